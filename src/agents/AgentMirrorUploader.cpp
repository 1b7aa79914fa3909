#include "agents/AgentMirrorUploader.h"

#include "agents/AgentMirrorCoordinator.h"
#include "agents/AgentMirrorMapper.h"
#include "core/Http.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "platform/script/ActorThread.h"
#include "sessions/EditStamp.h"
#include "sessions/SessionStore.h"

#include <QSet>

#include <algorithm>

#include <pthread.h>
#include <sched.h>

namespace agents {

namespace {

const QString kMirrorRecordsPath = QStringLiteral("/agent-mirror/records/");
const QString kMirrorUnreadableHistory = QStringLiteral("this computer's history could not be read");

bool mirrorSucceeded(int status) { return status >= 200 && status <= 299; }

// For the mirror's own threads, which the main thread wakes for every note:
// one that woke would otherwise take the main thread's core and keep it for a
// whole time slice (a few ms) while it encodes or sends a record. Batch
// threads wait for a free core instead. Linux applies it to this thread alone.
void yieldToTheMainThread() {
    const sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

// One queue for every uploader of the process: the default state an uploader
// saves when its account is forgotten is written before the next account's
// uploader reads the file.
std::shared_ptr<core::SerialQueue> mirrorQueue() {
    static const std::shared_ptr<core::SerialQueue> queue = [] {
        auto made = std::make_shared<core::SerialQueue>(QString::fromLatin1(AgentMirrorUploader::kQueueLabel));
        made->async(&yieldToTheMainThread);
        return made;
    }();
    return queue;
}

// Runs `job` on the mirror's network thread; nothing when that thread has
// ended (and its requests with it).
QCoro::Task<> runOn(std::shared_ptr<platform::script::ActorThread> network, std::function<void()> job) {
    try {
        co_await network->call<void>(std::move(job));
    } catch (...) {}
}

// Aborts a request on the thread it lives on, the mirror's network thread.
QCoro::Task<> abortOn(std::shared_ptr<platform::script::ActorThread> network,
                      std::shared_ptr<core::HttpCancellation> http) {
    co_await runOn(std::move(network), [http] { http->cancel(); });
}

// The reply's JSON object, or a discarded value.
core::Json mirrorReplyObject(const QString& body) {
    if (body.isEmpty()) return core::Json(core::Json::value_t::discarded);
    const QByteArray utf8 = body.toUtf8();
    core::Json json = core::json::parseOrDiscarded(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!json.is_object()) return core::Json(core::Json::value_t::discarded);
    return json;
}

std::optional<QString> mirrorReplyText(const core::Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return core::toQString(it->get_ref<const std::string&>());
}

}  // namespace

struct AgentMirrorUploader::Pass {
    bool cancelled = false;
    std::shared_ptr<core::HttpCancellation> http;
};

// The state as the queue last saved it (first as it was read): a save hands
// the queue only what changed, so the main thread never copies every entry.
struct AgentMirrorUploader::Loaded {
    AgentMirrorState state;
};

struct AgentMirrorUploader::Listing {
    std::optional<std::vector<Listed>> listed;
    QString error;
};

struct AgentMirrorUploader::Prepared {
    QByteArray body;  // UTF-8
    QString stamp;
};

struct AgentMirrorUploader::Sent {
    int status = 0;
    QString body;
    QString stamp;
};

// ---- errors

AgentMirrorUploader::MirrorError::MirrorError(Kind kind, int status, QString description)
    : core::DescribedError(std::move(description)),
      kind_(kind),
      status_(status) {}

AgentMirrorUploader::MirrorError AgentMirrorUploader::MirrorError::statusUnavailable(int status) {
    return MirrorError(Kind::statusUnavailable, status,
                       QStringLiteral("Couldn't check whether AI connections are on (") + QString::number(status) +
                           QStringLiteral(")."));
}

AgentMirrorUploader::MirrorError
AgentMirrorUploader::MirrorError::switchFailed(int status, const std::optional<QString>& serverMessage) {
    if (serverMessage && !serverMessage->isEmpty()) return MirrorError(Kind::switchFailed, status, *serverMessage);
    return MirrorError(Kind::switchFailed, status,
                       QStringLiteral("Couldn't change that setting (") + QString::number(status) +
                           QStringLiteral(")."));
}

AgentMirrorUploader::MirrorError AgentMirrorUploader::MirrorError::notPermitted(const QString& code) {
    return MirrorError(Kind::notPermitted, 403, AgentMirrorCoordinator::explain(code));
}

// ---- construction

AgentMirrorUploader::AgentMirrorUploader(std::shared_ptr<sessions::SessionStore> store,
                                         std::shared_ptr<AgentMirrorStateStore> stateStore,
                                         std::shared_ptr<const server::SyncTransport> transport, QString deviceId,
                                         std::shared_ptr<const AgentApprovalStore> approvals)
    : store_(std::move(store)),
      stateStore_(std::move(stateStore)),
      transport_(std::move(transport)),
      deviceId_(std::move(deviceId)),
      approvals_(std::move(approvals)),
      queue_(mirrorQueue()),
      network_(std::make_shared<platform::script::ActorThread>(kNetworkThreadName)),
      loaded_(std::make_shared<Loaded>()) {
    // Read on the queue, ahead of every job an operation queues later.
    queue_->async([loaded = loaded_, stateStore = stateStore_] { loaded->state = stateStore->load(); });
    runOn(network_, &yieldToTheMainThread);
}

AgentMirrorUploader::~AgentMirrorUploader() {
    for (const auto& weak : inFlight_) abortThere(weak.lock());
}

void AgentMirrorUploader::abortThere(std::shared_ptr<core::HttpCancellation> http) const {
    if (http) abortOn(network_, std::move(http));
}

void AgentMirrorUploader::cancelPass(Pass& pass) const {
    pass.cancelled = true;
    abortThere(pass.http);
}

QCoro::Task<> AgentMirrorUploader::ensureLoaded() {
    if (stateLoaded_ || ended_) co_return;
    // Awaited apart from the job, whose type may not live in the coroutine.
    core::SerialQueue::Call<AgentMirrorState> reading = queue_->run([loaded = loaded_] { return loaded->state; });
    AgentMirrorState loaded = co_await reading;
    if (stateLoaded_) co_return;  // another operation (or forgetting the account) came first
    stateLoaded_ = true;
    state_ = std::move(loaded);
    if (!state_.enabled) {
        state_.enabled = true;
        co_await saveState();
    }
}

QCoro::Task<> AgentMirrorUploader::saveState() {
    // A std::function: a lambda's type may not live in the coroutine's frame.
    std::function<void()> save = [stateStore = stateStore_, saved = loaded_, copy = state_] {
        saved->state = copy;
        stateStore->save(saved->state);
    };
    if (ended_) {
        // Still saved, in order, but nobody waits: the wake-up might come
        // after the program's last delivery. A state never read is not written.
        if (stateLoaded_) queue_->async(std::move(save));
        co_return;
    }
    core::SerialQueue::Call<void> saving = queue_->run(std::move(save));
    co_await saving;
}

QCoro::Task<> AgentMirrorUploader::saveChange(std::function<void(AgentMirrorState&)> change) {
    change(state_);
    std::function<void()> save = [stateStore = stateStore_, saved = loaded_, change] {
        change(saved->state);
        stateStore->save(saved->state);
    };
    if (ended_) {
        if (stateLoaded_) queue_->async(std::move(save));
        co_return;
    }
    core::SerialQueue::Call<void> saving = queue_->run(std::move(save));
    co_await saving;
}

void AgentMirrorUploader::saveChangeLater(std::function<void(AgentMirrorState&)> change) {
    change(state_);
    if (!stateLoaded_) return;  // ended before its state was read: nothing is written
    queue_->async([stateStore = stateStore_, saved = loaded_, change = std::move(change)] {
        change(saved->state);
        stateStore->save(saved->state);
    });
    savesUnsettled_ = !ended_;
}

QCoro::Task<> AgentMirrorUploader::settleSaves() {
    if (!savesUnsettled_ || ended_) co_return;
    savesUnsettled_ = false;
    core::SerialQueue::Call<void> settling = queue_->run([] {});
    co_await settling;
}

// ---- requests

std::shared_ptr<core::HttpCancellation> AgentMirrorUploader::track(const std::shared_ptr<Pass>& pass) {
    if (pass && pass->cancelled) throw core::TransportError(core::TransportErrorKind::cancelled);
    auto http = std::make_shared<core::HttpCancellation>();
    if (pass) pass->http = http;
    std::erase_if(inFlight_, [](const std::weak_ptr<core::HttpCancellation>& w) { return w.expired(); });
    inFlight_.push_back(http);
    return http;
}

QCoro::Task<server::SyncResponse> AgentMirrorUploader::send(server::SyncRequest request, std::shared_ptr<Pass> pass) {
    const std::shared_ptr<core::HttpCancellation> http = track(pass);
    // Sent, and answered, on the network thread: setting up a request and
    // taking in its upload and its answer cost the main thread about 2 ms
    // each. The request moves there whole, so its body is freed there too
    // (freeing it here took the allocator's consolidation onto this thread).
    auto held = std::make_shared<server::SyncRequest>(std::move(request));
    const std::function<QCoro::Task<server::SyncResponse>()> sending = [transport = transport_, held, http] {
        return transport->send(std::move(*held), http);
    };
    co_return co_await network_->run<server::SyncResponse>(sending);
}

bool AgentMirrorUploader::isCancellation(const std::exception_ptr& error) { return core::isCancelledRequest(error); }

bool AgentMirrorUploader::addressable(const QString& id) { return core::http::isPathSegmentName(id); }

AgentMirrorUploader::Outcome AgentMirrorUploader::outcome(int status, const QString& body) {
    const core::Json object = mirrorReplyObject(body);
    const std::optional<QString> error = mirrorReplyText(object, "error");
    const std::optional<QString> code = mirrorReplyText(object, "code");
    if (mirrorSucceeded(status)) {
        if (object.is_object()) {
            const auto applied = object.find("applied");
            if (applied != object.end() && applied->is_boolean() && !applied->get<bool>())
                return {Outcome::Kind::notApplied, {}};
        }
        return {Outcome::Kind::applied, {}};
    }
    if (status == 403)
        return {Outcome::Kind::notPermitted, code ? *code : error ? *error : QStringLiteral("forbidden")};
    if (status == 409) return {Outcome::Kind::mirrorOff, {}};
    if (status == 400 || status == 413)
        return {Outcome::Kind::rejected, error ? *error
                                               : QStringLiteral("the server refused this record (") +
                                                     QString::number(status) + QStringLiteral(")")};
    return {Outcome::Kind::retryLater, error ? *error : QStringLiteral("HTTP ") + QString::number(status)};
}

// ---- operations

QCoro::Task<AgentMirrorUploader::ServerStatus> AgentMirrorUploader::refresh() {
    const std::shared_ptr<AgentMirrorUploader> keep = shared_from_this();
    co_await ensureLoaded();
    server::SyncRequest request;
    request.path = QStringLiteral("/agent-mirror/status");
    const server::SyncResponse reply = co_await send(std::move(request), nullptr);
    const core::Json object = mirrorReplyObject(reply.body);
    if (!mirrorSucceeded(reply.status) || !object.is_object()) throw MirrorError::statusUnavailable(reply.status);
    ServerStatus status;
    const auto count = object.find("recordCount");
    if (count != object.end() && count->is_number_integer()) status.recordCount = count->get<std::int64_t>();
    co_return status;
}

QCoro::Task<bool> AgentMirrorUploader::agentsConnected() {
    const std::shared_ptr<AgentMirrorUploader> keep = shared_from_this();
    server::SyncRequest request;
    request.path = QStringLiteral("/oauth/grants");
    const server::SyncResponse reply = co_await send(std::move(request), nullptr);
    if (!mirrorSucceeded(reply.status)) throw MirrorError::statusUnavailable(reply.status);
    const core::Json object = mirrorReplyObject(reply.body);
    const auto grants = object.is_object() ? object.find("grants") : object.end();
    if (!object.is_object() || grants == object.end() || !grants->is_array()) co_return false;
    QSet<QString> listed;
    for (const core::Json& grant : *grants)
        if (std::optional<QString> id = mirrorReplyText(grant, "grantId")) listed.insert(*id);
    if (listed.isEmpty() || !approvals_) co_return false;
    core::SerialQueue::Call<QSet<QString>> reading =
        queue_->run([approvals = approvals_] { return approvals->load(); });
    const QSet<QString> allowed = co_await reading;
    co_return allowed.intersects(listed);
}

QCoro::Task<> AgentMirrorUploader::recordDeleted(QString id) {
    const std::shared_ptr<AgentMirrorUploader> keep = shared_from_this();
    co_await ensureLoaded();
    if (!stateLoaded_) co_return;  // ended before its state was read
    state_.pendingDeletes.insert(id);
    state_.uploaded.remove(id);
    state_.rejected.remove(id);
    co_await saveState();
}

QCoro::Task<> AgentMirrorUploader::forgetAccount() {
    const std::shared_ptr<AgentMirrorUploader> keep = shared_from_this();
    ++accountEpoch_;
    stateLoaded_ = true;
    state_ = AgentMirrorState{};
    if (pass_) cancelPass(*pass_);
    for (const auto& weak : inFlight_) abortThere(weak.lock());
    inFlight_.clear();
    co_await saveState();
}

void AgentMirrorUploader::cancel() {
    if (pass_) cancelPass(*pass_);
}

void AgentMirrorUploader::end() {
    if (ended_) return;
    ended_ = true;
    if (pass_) pass_->cancelled = true;
    // The thread's own requests fail as cancelled as it ends; it joins.
    inFlight_.clear();
    network_->end();
    queue_->sync([] {});
}

QCoro::Task<AgentMirrorUploader::RunResult> AgentMirrorUploader::run(ProgressHandler onProgress) {
    const std::shared_ptr<AgentMirrorUploader> keep = shared_from_this();
    auto pass = std::make_shared<Pass>();
    if (pass_) cancelPass(*pass_);  // passes never overlap; a stray one gives way
    pass_ = pass;
    RunResult result = co_await runPass(pass, std::move(onProgress));
    // Whoever hears of the pass's end finds what it uploaded saved.
    co_await settleSaves();
    if (pass_ == pass) pass_.reset();
    co_return result;
}

QCoro::Task<AgentMirrorUploader::RunResult> AgentMirrorUploader::runPass(std::shared_ptr<Pass> pass,
                                                                         ProgressHandler onProgress) {
    const std::uint64_t epoch = accountEpoch_;
    co_await ensureLoaded();
    if (epoch != accountEpoch_ || pass->cancelled) co_return RunResult::cancelled();

    // Only what decides what is due: the whole note is read when it is uploaded.
    core::SerialQueue::Call<Listing> listingCall = queue_->run([store = store_]() -> Listing {
        try {
            std::vector<Listed> listed;
            for (const sessions::SessionListing& h : store->listingThrowing())
                listed.push_back({h.id, h.sourceType == sessions::Session::SourceType::quillmereCall, h.incognito,
                                  h.createdAt, sessions::editStamp(h.editedAt)});
            return {std::move(listed), {}};
        } catch (const sessions::SessionStoreError& e) {
            return {std::nullopt, e.description()};
        } catch (const std::exception& e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    });
    Listing listing = co_await listingCall;
    if (epoch != accountEpoch_ || pass->cancelled) co_return RunResult::cancelled();

    std::vector<Listed> qualifying;
    if (listing.listed) {
        co_await forgetPhoneCalls(*listing.listed);
        qualifying = mirrorable(*listing.listed);
        co_await reconcileDeletions(qualifying);
    } else {
        core::Log::mirror().error(kMirrorUnreadableHistory + QStringLiteral(" — reconciling nothing this cycle: ") +
                                  listing.error);
    }
    if (epoch != accountEpoch_ || pass->cancelled) co_return RunResult::cancelled();

    if (std::optional<RunResult> ended = co_await flushDeletes(pass)) co_return *ended;
    if (!listing.listed) co_return RunResult::failed(kMirrorUnreadableHistory);

    std::vector<Listed> due = pending(qualifying);
    if (!due.empty() && state_.uploaded.isEmpty()) {
        co_await seedFromManifest(qualifying, pass);
        due = pending(qualifying);
    }
    if (due.empty()) co_return RunResult::upToDate(int(state_.uploaded.size()));

    int uploads = 0;
    int refusals = 0;
    for (const Listed& session : due) {
        if (pass->cancelled || epoch != accountEpoch_) co_return RunResult::cancelled();
        std::optional<std::pair<Outcome, QString>> answer;
        std::exception_ptr failure;
        try {
            answer = co_await put(session.id, pass);
        } catch (...) {
            failure = std::current_exception();
        }
        if (epoch != accountEpoch_) co_return RunResult::cancelled();
        if (failure)
            co_return isCancellation(failure) ? RunResult::cancelled() : RunResult::failed(core::describe(failure));
        if (!answer) continue;  // gone or changed since the listing: the next pass sees it as it is
        const auto& [outcome, stamp] = *answer;
        switch (outcome.kind) {
        case Outcome::Kind::applied:
        case Outcome::Kind::notApplied: {
            const std::function<void(AgentMirrorState&)> held = [id = session.id, stamp = stamp](AgentMirrorState& s) {
                s.uploaded.insert(id, stamp);
                s.rejected.remove(id);
            };
            // Not waited for: waking the main thread once more per note for
            // it cost as much as the note's own hand-backs. The next note's
            // read is queued behind it.
            saveChangeLater(held);
            ++uploads;
            if (onProgress) onProgress(Progress{int(state_.uploaded.size()), int(qualifying.size())});
            break;
        }
        case Outcome::Kind::rejected: {
            const std::function<void(AgentMirrorState&)> refused =
                [id = session.id, stamp = stamp](AgentMirrorState& s) { s.rejected.insert(id, stamp); };
            saveChangeLater(refused);
            core::Log::mirror().error(QStringLiteral("session ") + session.id + QStringLiteral(" refused — ") +
                                      outcome.text);
            ++refusals;
            break;
        }
        case Outcome::Kind::notPermitted:
            core::Log::mirror().error(QStringLiteral("this device may not upload — ") + outcome.text);
            co_return RunResult::blocked(outcome.text);
        case Outcome::Kind::mirrorOff:
            core::Log::mirror().error(QStringLiteral("the server keeps the mirror switched off for this account"));
            co_return RunResult::blocked(QStringLiteral("mirror_disabled"));
        case Outcome::Kind::retryLater: co_return RunResult::failed(outcome.text);
        }
    }
    co_return RunResult::finished(uploads, refusals);
}

// ---- the steps of a pass

QCoro::Task<> AgentMirrorUploader::forgetPhoneCalls(const std::vector<Listed>& all) {
    int dropped = 0;
    for (const Listed& s : all) {
        if (!s.call || (!state_.uploaded.contains(s.id) && !state_.rejected.contains(s.id))) continue;
        state_.uploaded.remove(s.id);
        state_.rejected.remove(s.id);
        ++dropped;
    }
    if (dropped == 0) co_return;
    co_await saveState();
    core::Log::mirror().emit(QStringLiteral("stopped tracking ") + QString::number(dropped) +
                             QStringLiteral(" phone call(s); the phone decides those"));
}

std::vector<AgentMirrorUploader::Listed> AgentMirrorUploader::mirrorable(const std::vector<Listed>& all) {
    std::vector<Listed> out;
    out.reserve(all.size());
    for (const Listed& s : all)
        if (!s.incognito && !s.call && addressable(s.id)) out.push_back(s);
    return out;
}

QCoro::Task<> AgentMirrorUploader::reconcileDeletions(const std::vector<Listed>& qualifying) {
    QSet<QString> present;
    present.reserve(qsizetype(qualifying.size()));
    for (const Listed& s : qualifying) present.insert(s.id);
    QStringList gone;
    for (auto it = state_.uploaded.cbegin(); it != state_.uploaded.cend(); ++it)
        if (!present.contains(it.key())) gone.append(it.key());
    if (gone.isEmpty()) co_return;
    for (const QString& id : gone) {
        state_.pendingDeletes.insert(id);
        state_.uploaded.remove(id);
        state_.rejected.remove(id);
    }
    co_await saveState();
    core::Log::mirror().emit(QString::number(gone.size()) +
                             QStringLiteral(" mirrored session(s) no longer exist here — removing"));
}

QCoro::Task<std::optional<AgentMirrorUploader::RunResult>>
AgentMirrorUploader::flushDeletes(std::shared_ptr<Pass> pass) {
    const std::uint64_t epoch = accountEpoch_;
    QStringList queued(state_.pendingDeletes.cbegin(), state_.pendingDeletes.cend());
    std::sort(queued.begin(), queued.end());
    for (const QString& id : queued) {
        if (!state_.pendingDeletes.contains(id)) continue;
        if (!addressable(id)) {
            // No request could name it; it was never uploaded either.
            state_.pendingDeletes.remove(id);
            co_await saveState();
            core::Log::mirror().error(QStringLiteral("dropped the deletion of \"") + id +
                                      QStringLiteral("\" — no record can have that identifier"));
            continue;
        }
        server::SyncRequest request;
        request.method = QStringLiteral("DELETE");
        request.path = kMirrorRecordsPath + core::http::encodedPathSegment(id);
        std::optional<server::SyncResponse> reply;
        std::exception_ptr failure;
        try {
            reply = co_await send(std::move(request), pass);
        } catch (...) {
            failure = std::current_exception();
        }
        if (epoch != accountEpoch_) co_return RunResult::cancelled();
        if (failure)
            co_return isCancellation(failure) ? RunResult::cancelled() : RunResult::failed(core::describe(failure));
        // A record the server does not have is as gone as a deleted one; a note
        // deleted before its first upload has none.
        if (reply->status != 404 && reply->status != 410) {
            const Outcome answer = outcome(reply->status, reply->body);
            if (answer.kind == Outcome::Kind::notPermitted) co_return RunResult::blocked(answer.text);
            if (answer.kind == Outcome::Kind::retryLater) co_return RunResult::failed(answer.text);
        }
        const std::function<void(AgentMirrorState&)> deleted = [id](AgentMirrorState& s) {
            s.pendingDeletes.remove(id);
        };
        co_await saveChange(deleted);
    }
    co_return std::nullopt;
}

std::vector<AgentMirrorUploader::Listed> AgentMirrorUploader::pending(const std::vector<Listed>& qualifying) const {
    std::vector<Listed> ordered = qualifying;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Listed& a, const Listed& b) { return a.createdAt < b.createdAt; });
    std::vector<Listed> due;
    for (Listed& s : ordered) {
        const auto up = state_.uploaded.constFind(s.id);
        const auto refused = state_.rejected.constFind(s.id);
        if ((up == state_.uploaded.cend() || *up != s.stamp) &&
            (refused == state_.rejected.cend() || *refused != s.stamp))
            due.push_back(std::move(s));
    }
    return due;
}

QCoro::Task<> AgentMirrorUploader::seedFromManifest(const std::vector<Listed>& qualifying, std::shared_ptr<Pass> pass) {
    const std::uint64_t epoch = accountEpoch_;
    server::SyncRequest request;
    request.path = QStringLiteral("/agent-mirror/manifest");
    std::optional<server::SyncResponse> reply;
    std::exception_ptr failure;
    try {
        reply = co_await send(std::move(request), pass);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        core::Log::mirror().emit(QStringLiteral("could not read the mirror manifest — backfilling in full: ") +
                                 core::describe(failure));
        co_return;
    }
    if (epoch != accountEpoch_ || !state_.uploaded.isEmpty()) {
        core::Log::mirror().emit(QStringLiteral(
            "the mirror changed while its manifest was in flight — discarding it rather than seeding a stale cursor"));
        co_return;
    }
    if (!mirrorSucceeded(reply->status)) co_return;
    const core::Json object = mirrorReplyObject(reply->body);
    if (!object.is_object()) co_return;
    const auto records = object.find("records");
    if (records == object.end() || !records->is_object() || records->empty()) co_return;
    QMap<QString, QString> listed;
    for (auto it = records->begin(); it != records->end(); ++it) {
        if (!it->is_string()) co_return;
        listed.insert(core::toQString(it.key()), core::toQString(it->get_ref<const std::string&>()));
    }
    int adopted = 0;
    for (const Listed& s : qualifying) {
        const auto held = listed.constFind(s.id);
        if (held == listed.cend() || *held != s.stamp) continue;
        state_.uploaded.insert(s.id, s.stamp);
        ++adopted;
    }
    if (adopted == 0) co_return;
    co_await saveState();
    core::Log::mirror().emit(QStringLiteral("adopted ") + QString::number(adopted) +
                             QStringLiteral(" record(s) another device had already mirrored"));
}

namespace {

// On the network thread: the note read, mapped and encoded on the queue, then
// sent from here. Nothing when it is no longer stored (or turned incognito or
// into a call since the listing).
template <class Prepared, class Sent>
QCoro::Task<std::optional<Sent>>
prepareAndSend(std::shared_ptr<core::SerialQueue> queue, std::shared_ptr<sessions::SessionStore> store, QString id,
               QString deviceId, std::shared_ptr<const server::SyncTransport> transport,
               std::shared_ptr<core::HttpCancellation> http) {
    const std::function<std::optional<Prepared>()> prepare = [store, id, deviceId]() -> std::optional<Prepared> {
        const std::optional<sessions::Session> session = store->load(id);
        if (!session || session->incognito || session->sourceType == sessions::Session::SourceType::quillmereCall)
            return std::nullopt;
        return Prepared{AgentMirrorMapper::encode(AgentMirrorMapper::record(*session, deviceId)),
                        sessions::editStamp(session->editedAt)};
    };
    core::SerialQueue::Call<std::optional<Prepared>> preparing = queue->run(prepare);
    std::optional<Prepared> prepared = co_await preparing;
    if (!prepared) co_return std::nullopt;
    server::SyncRequest request;
    request.method = QStringLiteral("PUT");
    request.path = kMirrorRecordsPath + core::http::encodedPathSegment(id);
    request.utf8Body = std::move(prepared->body);
    server::SyncResponse reply = co_await transport->send(std::move(request), http);
    co_return Sent{reply.status, std::move(reply.body), std::move(prepared->stamp)};
}

}  // namespace

QCoro::Task<std::optional<std::pair<AgentMirrorUploader::Outcome, QString>>>
AgentMirrorUploader::put(const QString& id, std::shared_ptr<Pass> pass) {
    const std::shared_ptr<core::HttpCancellation> http = track(pass);
    // The record goes from the queue to the network thread without coming
    // back here: the main thread hears only the answer, once a note. A
    // request the pass cancelled while its record was made fails at once.
    const std::function<QCoro::Task<std::optional<Sent>>()> job = [queue = queue_, store = store_, id,
                                                                   deviceId = deviceId_, transport = transport_, http] {
        return prepareAndSend<Prepared, Sent>(queue, store, id, deviceId, transport, http);
    };
    std::optional<Sent> sent = co_await network_->run<std::optional<Sent>>(job);
    if (!sent) co_return std::nullopt;
    co_return std::make_pair(outcome(sent->status, sent->body), std::move(sent->stamp));
}

}  // namespace agents
