/*
 * Brings the voice model from disk, the shipped copy or the hub to one parsed object that later
 * callers share. load() answers from `loaded`, joins the future in `inFlight`, or starts runLoad,
 * which has fetch put matching files in the root and then loadFiles check and parse them. The
 * marker is written only after both files matched, and loadFiles removes it on failure. The
 * coroutines hold the state through a shared pointer and nothing locks it, so calls must stay on
 * one thread.
 */
#include "speakers/VoiceModelProvider.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "speakers/DspVoiceEmbeddingModel.h"
#include "speakers/VoiceModelError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QTemporaryFile>
#include <qcoro/qcorofuture.h>

#include <optional>
#include <stdexcept>

namespace speakers {

using Model = std::shared_ptr<VoiceEmbeddingModel>;

namespace {

const core::Log::Area& modelLog() { return core::Log::voice(); }

const QString kMarker = QStringLiteral(".verified");

std::runtime_error fileError(const QString& text) { return std::runtime_error(text.toStdString()); }

std::optional<QByteArray> readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// A file that could not be opened counts as a mismatch, just like one with the wrong bytes.
bool matches(const std::optional<QByteArray>& bytes, const VoiceModelFiles::File& file) {
    return bytes && VoiceModelFiles::sha256(*bytes) == file.sha256;
}

}  // namespace

// Kept apart from the provider so that a load still suspended when the provider is destroyed keeps
// its options and results. `inFlight` is set only while a runLoad is under way, `loaded` only
// after one has succeeded; `http` is borrowed, not owned.
struct VoiceModelProviderState {
    using Options = VoiceModelSources;
    Options options;
    core::HttpClient* http = nullptr;
    Model loaded;
    std::optional<QFuture<Model>> inFlight;

    QString local(const VoiceModelFiles::File& file) const { return QDir(options.root).filePath(file.path); }
    QString marker() const { return QDir(options.root).filePath(kMarker); }
};

namespace {

using State = std::shared_ptr<VoiceModelProviderState>;

QCoro::Task<void> download(State state, VoiceModelFiles::File file) {
    const QUrl base = state->options.hubBase;
    if (base.isEmpty() || !base.isValid())
        throw VoiceModelError::download(file.path + QStringLiteral(": no download address"));

    // Private, beside the model files, and gone when this ends, whatever happens.
    QTemporaryFile temp(QDir(state->options.root).filePath(QStringLiteral(".download-XXXXXX")));
    if (!temp.open()) throw fileError(QStringLiteral("couldn't create a download file: ") + temp.errorString());

    bool tooLarge = false, writeFailed = false;
    qint64 received = 0;
    core::HttpRequest request;
    request.url = VoiceModelFiles::url(base, file);
    request.cancellation = std::make_shared<core::HttpCancellation>();
    // A missing or non-numeric Content-Length leaves `ok` false and passes here; the running count
    // in onData then enforces the limit.
    request.onHead = [&](const core::HttpResponse& head) {
        bool ok = false;
        const qint64 announced = head.header("Content-Length").toLongLong(&ok);
        if (ok && announced > VoiceModelProvider::kMaximumDownloadBytes) {
            tooLarge = true;
            request.cancellation->cancel();
        }
    };
    request.onData = [&](const QByteArray& chunk) {
        if (tooLarge || writeFailed) return;
        received += chunk.size();
        // Counted before writing, so the chunk that crosses the limit is not written: 16777216
        // bytes in total pass, 16777217 do not.
        if (received > VoiceModelProvider::kMaximumDownloadBytes) {
            tooLarge = true;
        } else if (temp.write(chunk) != chunk.size()) {
            writeFailed = true;
        }
        if (tooLarge || writeFailed) request.cancellation->cancel();
    };
    const core::HttpResult result = co_await state->http->send(request);

    // Both flags are tested before the result, because they also cancelled the request, and the
    // outcome of a cancelled transfer would hide the real cause.
    if (tooLarge) throw VoiceModelError::download(file.path + QStringLiteral(": larger than 16 MiB"));
    if (writeFailed) throw fileError(QStringLiteral("couldn't save the download: ") + temp.errorString());
    const core::HttpResponse& response = result.valueOrThrow();
    if (response.status != 200)
        throw VoiceModelError::download(file.path + QStringLiteral(": HTTP %1").arg(response.status));
    // The flush brings out a late write failure, and the seek is needed because readAll would
    // otherwise start at the end and give nothing.
    if (!temp.flush() || !temp.seek(0))
        throw fileError(QStringLiteral("couldn't read the download: ") + temp.errorString());
    const QByteArray bytes = temp.readAll();
    if (VoiceModelFiles::sha256(bytes) != file.sha256) throw VoiceModelError::checksum(file.path);

    QString error;
    if (!core::writeFileAtomically(state->local(file), bytes, &error))
        throw fileError(QStringLiteral("couldn't save %1: %2").arg(file.path, error));
}

QCoro::Task<void> fetch(State state) {
    // The marker alone ends the fetch; no digest is computed here. Files damaged after it was
    // written are caught by loadFiles, which drops the marker so that the following load can
    // replace them.
    if (QFileInfo::exists(state->marker())) co_return;
    if (!core::ensurePrivateDirectory(state->options.root))
        throw fileError(QStringLiteral("couldn't create the voice model folder ") + state->options.root);

    for (const VoiceModelFiles::File& file : VoiceModelFiles::files()) {
        const QString local = state->local(file);
        // A file that is already right is kept, so after a fetch that failed on the second file
        // only that one is obtained again.
        if (matches(readWhole(local), file)) continue;
        if (!state->options.resourceFolder.isEmpty()) {
            const std::optional<QByteArray> shipped =
                readWhole(QDir(state->options.resourceFolder).filePath(file.path));
            // A shipped copy with another digest is passed over and the download is tried; a
            // matching copy that cannot be saved is an error, not a reason to download.
            if (matches(shipped, file)) {
                QString error;
                if (!core::writeFileAtomically(local, *shipped, &error))
                    throw fileError(QStringLiteral("couldn't save %1: %2").arg(file.path, error));
                continue;
            }
        }
        co_await download(state, file);
    }

    // The marker is empty, since only its existence is tested. It must come last: an exception
    // above leaves no marker, and the next fetch checks both files again.
    QString error;
    if (!core::writeFileAtomically(state->marker(), QByteArray(), &error))
        throw fileError(QStringLiteral("couldn't mark the voice model verified: ") + error);
    modelLog().emit(QStringLiteral("voice model fetched (%1)").arg(VoiceModelFiles::revision().left(8)));
}

// Reads the verified files back and parses them; anything wrong with them
// drops the marker, so the next load checks and fetches them again.
Model loadFiles(const VoiceModelProviderState& state) {
    try {
        // The two slots match the two entries of files(), and fromFiles takes them in that order,
        // metadata then projection, so a change to that list must be carried through here.
        QByteArray contents[2];
        const auto& files = VoiceModelFiles::files();
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::optional<QByteArray> bytes = readWhole(state.local(files[i]));
            if (!matches(bytes, files[i])) throw VoiceModelError::checksum(files[i].path);
            contents[i] = std::move(*bytes);
        }
        return DspVoiceEmbeddingModel::fromFiles(contents[0], contents[1]);
    } catch (...) {
        QFile::remove(state.marker());
        throw;
    }
}

// Nobody awaits this task, so a failure travels through the promise to those waiting on its
// future.
QCoro::Task<void> runLoad(State state, std::shared_ptr<QPromise<Model>> promise) {
    try {
        co_await fetch(state);
        state->loaded = loadFiles(*state);
        promise->addResult(state->loaded);
    } catch (...) {
        promise->setException(std::current_exception());
    }
    // Cleared before finish, so a caller resumed by a failure can call load() again and start
    // afresh instead of joining the finished future.
    state->inFlight.reset();
    promise->finish();
}

}  // namespace

VoiceModelProvider::VoiceModelProvider(Options options, core::HttpClient& http)
    : state_(std::make_shared<VoiceModelProviderState>()) {
    state_->options = std::move(options);
    state_->http = &http;
}

VoiceModelProvider::~VoiceModelProvider() = default;

const QString& VoiceModelProvider::root() const { return state_->options.root; }

QCoro::Task<void> VoiceModelProvider::fetchIfNeeded() { return fetch(state_); }

QCoro::Task<std::shared_ptr<VoiceEmbeddingModel>> VoiceModelProvider::load() {
    // This copy keeps the state alive while load() is suspended, even if the provider goes away.
    const State state = state_;
    // A copy: QCoro moves from an lvalue it is given, and the model stays loaded.
    if (state->loaded) co_return Model(state->loaded);
    QFuture<Model> shared;
    if (state->inFlight) {
        shared = *state->inFlight;
    } else {
        auto promise = std::make_shared<QPromise<Model>>();
        promise->start();
        shared = promise->future();
        // Stored before runLoad starts: with the marker in place that coroutine can run to its end
        // at once and reset `inFlight`, and storing it afterwards would leave a finished future
        // behind.
        state->inFlight = shared;
        // Runs on by itself; every caller, this one included, waits on the future.
        [[maybe_unused]] auto running = runLoad(state, promise);
    }
    co_return co_await shared;
}

}  // namespace speakers
