#pragma once
// The voice memory's side of a meeting: each far-end voice of a stored
// recording is embedded, kept as the note's pending cluster, learned from the
// names the user confirms, and matched against the people remembered, which
// names or suggests speakers. Only while the voice memory is switched on
// (voiceMemoryEnabled, kept in the settings). Main thread; the model's work runs on a pool
// thread and is stopped when the state object goes.
#include "capture/TrackTimeline.h"
#include "speakers/SpeakerOverlap.h"
#include "speakers/VoiceVector.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace core {
class Settings;
}
namespace sessions {
struct Session;
struct SpeakerAttribution;
}  // namespace sessions
namespace speakers {
class VoiceEmbeddingModel;
class VoiceEmbeddingModelProvider;
class VoiceMemoryStore;
}  // namespace speakers

namespace app {

class Library;
class LiveMeeting;
class NoteUpdates;

class Voices final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool voiceMemoryEnabled READ voiceMemoryEnabled NOTIFY voiceMemoryEnabledChanged)

public:
    // One voice vector per speaker number.
    using Embeddings = std::map<std::int64_t, speakers::VoiceVector>;

    struct Services {
        core::Settings& settings;
        speakers::VoiceMemoryStore* memory;                            // none: voice memory absent
        std::shared_ptr<speakers::VoiceEmbeddingModelProvider> model;  // none: no voices embedded
        NoteUpdates& notes;
        LiveMeeting& live;
        Library& library;
    };
    explicit Voices(Services services);
    ~Voices() override;  // stops an embedding under way

    // The switch, read from the settings at construction; switching it on
    // loads the voice model in the background.
    bool voiceMemoryEnabled() const { return voiceMemoryEnabled_; }
    void setVoiceMemoryEnabled(bool on);
    speakers::VoiceMemoryStore* memory() const { return services_.memory; }
    const std::shared_ptr<speakers::VoiceEmbeddingModelProvider>& voiceModel() const { return services_.model; }

    // Signalled when the state object goes (at quit): an embedding stops at its next window.
    std::stop_token quitToken() const { return quitting_.get_token(); }

    // The voices of the retained far-end file `file` over `spans` (positions in
    // the file): none when no span has a speaker (no model is loaded), when
    // the model cannot be had, or when the embedding fails or is stopped.
    // Logs "embedded <n> voice(s)" or "voice embedding failed: <description>".
    static QCoro::Task<std::optional<Embeddings>>
    embedVoices(QString file, std::vector<speakers::Span> spans,
                std::shared_ptr<speakers::VoiceEmbeddingModelProvider> provider, std::stop_token stop);
    // Where in the retained file the far-end lines the cloud service numbered
    // were heard, through the timeline's anchors; lines wholly before the
    // audio give none.
    static std::vector<speakers::Span> museVoiceSpans(const sessions::Session& session,
                                                      const capture::TrackTimeline& timeline);
    // The same for the live or listed note `sessionID`; none when there is no such note.
    std::vector<speakers::Span> museVoiceSpans(const QString& sessionID, const capture::TrackTimeline& timeline) const;

    // A stored note's voices: kept as its pending clusters, learned for every
    // speaker whose name the user confirmed, then matched. Dropped when the
    // memory is off, was forgotten since `epoch`, or the note is live again,
    // retired or gone.
    void voiceEmbeddingsArrived(const Embeddings& embeddings, const QString& sessionID,
                                std::optional<std::int64_t> epoch);
    // Names or suggests the note's unconfirmed speakers from the people the
    // memory knows, with a "[end] Voices:" line when there was a proposal.
    void matchVoices(const QString& sessionID);
    // After a rename: learns the speaker's voice under the name the user
    // confirmed, or forgets what that speaker taught when none is confirmed
    // (also for a note that no longer exists).
    void learnVoice(const QString& sessionID, std::int64_t speakerId);
    // Forgets every remembered voice; the sentence for the user when a copy
    // could not be removed.
    std::optional<QString> forgetAllVoices();

Q_SIGNALS:
    void voiceMemoryEnabledChanged();

private:
    struct EmbeddingOutcome;
    static EmbeddingOutcome embedOnPool(const std::shared_ptr<speakers::VoiceEmbeddingModel>& model,
                                        const QString& file, const std::vector<speakers::Span>& spans,
                                        std::stop_token stop);
    // The person a confirmed speaker's voice is learned under; a person first
    // remembered by name moves to an e-mail key first.
    QString voiceLearningKey(const sessions::SpeakerAttribution& confirmed, const QString& sessionID);
    Services services_;
    bool voiceMemoryEnabled_ = false;
    std::stop_source quitting_;
};

}  // namespace app
