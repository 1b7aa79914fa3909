#pragma once
// Keeps the server's plaintext copy of this computer's meetings in step with
// the session store, one request at a time: it reads the server's status,
// adopts what another device already uploaded, uploads each changed note and
// deletes the records of notes that are gone. It decides what is due and what
// each answer means; the coordinator decides when it works.
//
// Its state lives on the main thread and is touched only between awaits, so
// its operations interleave only where they wait. Store reads, mapping,
// encoding and state-file writes run on the mirror's queue, one for the
// process; requests go out and are answered on a network thread of the
// uploader's own.
#include "agents/AgentApprovals.h"
#include "agents/AgentMirrorState.h"
#include "core/Date.h"
#include "core/DescribedError.h"
#include "server/SyncTransport.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace core {
class SerialQueue;
}
namespace platform::script {
class ActorThread;
}
namespace sessions {
class SessionStore;
}

namespace agents {

class AgentMirrorUploader : public std::enable_shared_from_this<AgentMirrorUploader> {
public:
    static constexpr const char* kQueueLabel = "ai.quillmere.mirror";
    static constexpr const char* kNetworkThreadName = "ai.quillmere.mirror.network";

    struct ServerStatus {
        std::int64_t recordCount = 0;
        friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
    };

    struct Progress {
        int done = 0;   // notes the server now holds (entries of state().uploaded)
        int total = 0;  // notes of this computer that qualify
        friend bool operator==(const Progress&, const Progress&) = default;
    };

    // What one answer to a PUT or DELETE means.
    struct Outcome {
        enum class Kind { applied, notApplied, mirrorOff, rejected, notPermitted, retryLater };
        Kind kind = Kind::applied;
        QString text;  // rejected: reason; notPermitted: code; retryLater: reason
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // How one pass ended.
    struct RunResult {
        enum class Kind { upToDate, finished, blocked, failed, cancelled };
        Kind kind = Kind::upToDate;
        int count = 0;     // upToDate: records held; finished: uploaded this pass
        int rejected = 0;  // finished: refused this pass
        QString text;      // blocked: code; failed: message

        static RunResult upToDate(int count) { return {Kind::upToDate, count, 0, {}}; }
        static RunResult finished(int uploaded, int rejected) { return {Kind::finished, uploaded, rejected, {}}; }
        static RunResult blocked(QString code) { return {Kind::blocked, 0, 0, std::move(code)}; }
        static RunResult failed(QString message) { return {Kind::failed, 0, 0, std::move(message)}; }
        static RunResult cancelled() { return {Kind::cancelled, 0, 0, {}}; }
        friend bool operator==(const RunResult&, const RunResult&) = default;
    };

    class MirrorError : public core::DescribedError {
    public:
        enum class Kind { statusUnavailable, switchFailed, notPermitted };
        static MirrorError statusUnavailable(int status);
        static MirrorError switchFailed(int status, const std::optional<QString>& serverMessage);
        static MirrorError notPermitted(const QString& code);
        Kind kind() const { return kind_; }
        int status() const { return status_; }

    private:
        MirrorError(Kind kind, int status, QString description);
        Kind kind_;
        int status_ = 0;
    };

    using ProgressHandler = std::function<void(Progress)>;

    // Nothing is read or sent yet: the state is loaded on the queue and is in
    // place before the first operation goes on. `approvals` holds the agents
    // the user allowed on this computer; without it none is.
    AgentMirrorUploader(std::shared_ptr<sessions::SessionStore> store,
                        std::shared_ptr<AgentMirrorStateStore> stateStore,
                        std::shared_ptr<const server::SyncTransport> transport, QString deviceId,
                        std::shared_ptr<const AgentApprovalStore> approvals = {});
    ~AgentMirrorUploader();
    AgentMirrorUploader(const AgentMirrorUploader&) = delete;
    AgentMirrorUploader& operator=(const AgentMirrorUploader&) = delete;

    // The server's record count. Throws MirrorError::statusUnavailable, or the
    // transport's failure.
    QCoro::Task<ServerStatus> refresh();
    // Whether the server still lists a grant the user allowed on this
    // computer: plaintext leaves only for such an agent, and a grant listed
    // by the server alone counts for nothing. Throws the transport's failure,
    // or MirrorError::statusUnavailable for an answer other than 2xx.
    QCoro::Task<bool> agentsConnected();
    // One upload pass; never throws. `onProgress` runs on the main thread after
    // each note the server took.
    QCoro::Task<RunResult> run(ProgressHandler onProgress = {});
    // Queues the note's record for deletion, whether or not it was uploaded.
    QCoro::Task<> recordDeleted(QString id);
    // Drops everything about the account and saves the default state; a
    // request in flight is cancelled and its answer recorded nowhere.
    QCoro::Task<> forgetAccount();
    // Ends the pass in progress (it reports `cancelled`) and its request.
    void cancel();
    // For good, as its owner goes: the pass in progress is cancelled, the
    // requests in flight fail as cancelled, and what is on the queue runs now,
    // so every caller waiting on either has its resumption posted before this
    // returns (the program may deliver nothing after its owner is gone).
    // Later saves are queued without waiting; nothing else is read or sent.
    void end();

    const AgentMirrorState& state() const { return state_; }

    // Whether a request can name the id below the records' path
    // (core::http::encodedPathSegment refuses "", "." and "..").
    static bool addressable(const QString& id);
    static Outcome outcome(int status, const QString& body);
    // Whether a failure only says the work was cancelled.
    static bool isCancellation(const std::exception_ptr& error);

    // What a pass needs of each stored note, from the store's listing.
    struct Listed {
        QString id;
        bool call = false;
        bool incognito = false;
        core::Date createdAt;
        QString stamp;
    };

private:
    struct Pass;
    struct Loaded;
    struct Listing;   // the light listing, or why it could not be read
    struct Prepared;  // one note's record text and the stamp it carries
    struct Sent;      // the answer to one upload and the stamp it sent

    QCoro::Task<RunResult> runPass(std::shared_ptr<Pass> pass, ProgressHandler onProgress);
    QCoro::Task<> ensureLoaded();
    // Saves the whole state.
    QCoro::Task<> saveState();
    // Makes `change` here and saves it: the queue applies it to its own copy,
    // so no save copies every entry.
    QCoro::Task<> saveChange(std::function<void(AgentMirrorState&)> change);
    // The same without waiting for the save: the queue runs jobs in order, so
    // the next job a pass awaits there runs after it. A pass waits for the
    // last such save before it ends (`settleSaves`).
    void saveChangeLater(std::function<void(AgentMirrorState&)> change);
    QCoro::Task<> settleSaves();
    void cancelPass(Pass& pass) const;
    // Cancels the request on its own thread.
    void abortThere(std::shared_ptr<core::HttpCancellation> http) const;
    QCoro::Task<> forgetPhoneCalls(const std::vector<Listed>& all);
    static std::vector<Listed> mirrorable(const std::vector<Listed>& all);
    QCoro::Task<> reconcileDeletions(const std::vector<Listed>& qualifying);
    QCoro::Task<std::optional<RunResult>> flushDeletes(std::shared_ptr<Pass> pass);
    std::vector<Listed> pending(const std::vector<Listed>& qualifying) const;
    QCoro::Task<> seedFromManifest(const std::vector<Listed>& qualifying, std::shared_ptr<Pass> pass);
    // The upload of one note: its outcome with the stamp sent, nothing when it
    // is no longer stored. Throws the encoder's or the transport's failure.
    QCoro::Task<std::optional<std::pair<Outcome, QString>>> put(const QString& id, std::shared_ptr<Pass> pass);
    QCoro::Task<server::SyncResponse> send(server::SyncRequest request, std::shared_ptr<Pass> pass);
    // A request of the pass's own, tracked so that cancelling or forgetting
    // the account aborts it.
    std::shared_ptr<core::HttpCancellation> track(const std::shared_ptr<Pass>& pass);

    std::shared_ptr<sessions::SessionStore> store_;
    std::shared_ptr<AgentMirrorStateStore> stateStore_;
    std::shared_ptr<const server::SyncTransport> transport_;
    QString deviceId_;
    std::shared_ptr<const AgentApprovalStore> approvals_;
    AgentMirrorState state_;
    std::uint64_t accountEpoch_ = 0;
    std::shared_ptr<core::SerialQueue> queue_;
    std::shared_ptr<platform::script::ActorThread> network_;
    std::shared_ptr<Loaded> loaded_;  // filled on the queue at construction
    bool stateLoaded_ = false;
    bool ended_ = false;
    bool savesUnsettled_ = false;  // saved later and not yet waited for
    std::shared_ptr<Pass> pass_;   // the pass in progress
    // Every request in flight, cancelled when the account is forgotten.
    std::vector<std::weak_ptr<core::HttpCancellation>> inFlight_;
};

}  // namespace agents
