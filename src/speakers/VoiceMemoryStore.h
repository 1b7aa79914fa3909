#pragma once
// The voice memory: recent meetings' per-speaker voice vectors (pending, at
// most 30 days and 50 meetings), people learned from confirmed speakers (at
// most 5 exemplars, one per meeting), and retired meetings that may never feed
// it again. Kept in "voice-memory.json" in the product folder (0600, written
// whole and atomically after every change, keys sorted). One mutex guards
// everything; every operation holds it for its whole body, file write
// included, so a check and the change it guards are never split.
#include "core/Clock.h"
#include "core/Date.h"
#include "core/Json.h"
#include "speakers/VoiceVector.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace speakers {

class VoiceMemoryStore {
public:
    static constexpr double kPendingLifetimeSeconds = 2592000;  // 30 days
    static constexpr std::size_t kMaximumPendingSessions = 50;
    static constexpr std::size_t kMaximumExemplars = 5;
    static constexpr std::size_t kMaximumRetired = 1000;

    using Clusters = std::map<std::int64_t, VoiceVector>;

    struct Exemplar {
        QString sessionId;
        std::int64_t speakerId = 0;
        VoiceVector voice;
        core::Date learnedAt;
        friend bool operator==(const Exemplar&, const Exemplar&) = default;
    };

    struct Person {
        QString name;
        std::vector<Exemplar> exemplars;  // oldest first
        friend bool operator==(const Person&, const Person&) = default;

        // The normalised sum of the exemplar vectors as long as the first one;
        // nothing without exemplars or when the sum cannot be normalised.
        std::optional<std::vector<float>> centroid() const;
        // Distinct meetings among the exemplars.
        int meetings() const;
    };

    struct PendingSession {
        QString sessionId;
        core::Date recordedAt;
        Clusters clusters;
        friend bool operator==(const PendingSession&, const PendingSession&) = default;
    };

    using People = std::map<QString, Person>;  // by identity key

    struct Contents {
        std::int64_t version = 1;
        std::vector<PendingSession> pending;
        People people;
        std::optional<std::map<QString, core::Date>> retired;
        friend bool operator==(const Contents&, const Contents&) = default;

        core::Json toJson() const;
        // Every key but "retired" is required; throws core::JsonDecodeError.
        static Contents fromJson(const core::Json& json);
    };

    // How the store touches its files; tests replace it to make a step fail.
    struct FileOperations {
        std::function<bool(const QString& path, QString* error)> remove;
        std::function<bool(const QString& path, const QByteArray& data, QString* error)> write;  // atomic, 0600
        static FileOperations standard();
    };

    // Without a path the memory lives only in this object. A missing file
    // starts empty; an unreadable one is moved aside
    // ("voice-memory.json.unreadable-<yyyyMMdd-HHmmss>", bytes unchanged) and
    // the memory starts empty.
    explicit VoiceMemoryStore(std::optional<QString> filePath, core::Clock& clock = core::Clock::system(),
                              FileOperations files = FileOperations::standard());
    VoiceMemoryStore(const VoiceMemoryStore&) = delete;
    VoiceMemoryStore& operator=(const VoiceMemoryStore&) = delete;

    // "<product folder>/voice-memory.json".
    static QString defaultFilePath();
    const std::optional<QString>& filePath() const { return filePath_; }

    void recordPending(const QString& sessionId, const Clusters& clusters);
    Clusters pending(const QString& sessionId) const;
    bool isRetired(const QString& sessionId) const;
    // Learns the meeting's pending voice of that speaker under `identityKey`;
    // false when there is none (the speaker is unlearned from everyone else
    // all the same) or the meeting is retired.
    bool learn(const QString& sessionId, std::int64_t speakerId, const QString& identityKey, const QString& name);
    void unlearn(const QString& sessionId, std::int64_t speakerId);
    // Moves the person under `oldKey` to `newKey` when that is free.
    void adopt(const QString& oldKey, const QString& newKey);
    void retire(const QString& sessionId);
    void forgetPending(const QString& sessionId);

    // Forgets every voice (retired meetings stay retired) and bumps the epoch.
    // On disk the file and any copies moved aside are removed; a file that
    // cannot be removed is overwritten with the emptied memory. Gives the
    // reason when a copy of the voices could be neither removed nor
    // overwritten, and logs it; nothing when the voices are gone.
    std::optional<QString> deleteAll();
    // What the settings action shows when deleteAll gives a reason.
    static QString forgetFailureMessage(const QString& reason);

    // Changed only by deleteAll: work started before it compares and drops its result.
    std::int64_t epoch() const;
    People people() const;
    Contents contents() const;

private:
    void loadFile();
    void prune();
    bool save(bool force);
    bool writeContents(const QString& path, QString* error);
    std::optional<QString> removeOrEmpty(const QString& path);
    QStringList movedAsideCopies() const;
    static void unlearnFrom(Contents& contents, const QString& sessionId, std::int64_t speakerId,
                            const std::optional<QString>& except);

    const std::optional<QString> filePath_;
    core::Clock& clock_;
    const FileOperations files_;
    mutable std::mutex lock_;
    Contents contents_;
    std::int64_t epoch_ = 0;
    // An unreadable file that could not be moved aside stays untouched.
    bool keepFileAsIs_ = false;
};

}  // namespace speakers
