#pragma once
// Makes the voice-embedding model ready once per process. Its files live in
// "<product folder>/models/voice-embedder/<revision>"; a ".verified" marker
// there says both passed their digest checks. A missing or damaged file is
// taken from the copy shipped inside the program when that copy's digest
// matches, and otherwise downloaded from the hub (base / revision / path),
// streamed into a private temporary file there, at most 16 MiB, and checked
// before it replaces anything. The model is parsed strictly from the files;
// a file that fails then loses the marker, so the next load checks and
// fetches again.
//
// Lives on the main thread (the downloads need its event loop); concurrent
// load() calls share the one load in flight.
#include "core/Http.h"
#include "speakers/VoiceEmbeddingModel.h"
#include "speakers/VoiceModelFiles.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace speakers {

struct VoiceModelSources {
    QString root = VoiceModelFiles::defaultRoot();
    QUrl hubBase = VoiceModelFiles::defaultHubBase();            // empty: no downloads
    QString resourceFolder = VoiceModelFiles::resourceFolder();  // empty: no shipped copy
};

struct VoiceModelProviderState;

class VoiceModelProvider final : public VoiceEmbeddingModelProvider {
public:
    static constexpr qint64 kMaximumDownloadBytes = 16 * 1024 * 1024;
    using Options = VoiceModelSources;

    // Nothing is read, fetched or loaded here. `http` must outlive the provider.
    explicit VoiceModelProvider(Options options = {}, core::HttpClient& http = core::HttpClient::shared());
    ~VoiceModelProvider() override;
    VoiceModelProvider(const VoiceModelProvider&) = delete;
    VoiceModelProvider& operator=(const VoiceModelProvider&) = delete;

    const QString& root() const;

    // The loaded model (the same object on every later call). Throws
    // VoiceModelError, core::TransportError or a file error (std::runtime_error).
    QCoro::Task<std::shared_ptr<VoiceEmbeddingModel>> load() override;
    // Makes sure both files are in the model folder and verified.
    QCoro::Task<void> fetchIfNeeded();

private:
    std::shared_ptr<VoiceModelProviderState> state_;
};

}  // namespace speakers
