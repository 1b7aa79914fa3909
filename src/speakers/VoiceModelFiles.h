#pragma once
// The voice-model files: their paths, pinned digests and revision, the folder
// they are kept in, the copy shipped inside the program, and where a missing
// one is downloaded from.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <vector>

namespace speakers {

struct VoiceModelFiles {
    VoiceModelFiles() = delete;

    struct File {
        QString path;    // relative to the model folder, "/"-separated
        QString sha256;  // 64 lowercase hexadecimal digits
    };

    static const QString& metadataPath();    // "voice-embedder/metadata.json"
    static const QString& projectionPath();  // "voice-embedder/projection.f32"
    // Both files, metadata first.
    static const std::vector<File>& files();
    // 40 lowercase hexadecimal digits; names the model folder and the hub's copy.
    static QString revision();

    // "<product folder>/models/voice-embedder/<revision>".
    static QString defaultRoot();
    // ":/voice-model": the copy shipped inside the program.
    static QString resourceFolder();
    // The hub of this build (a build setting; empty: none).
    static QUrl defaultHubBase();
    // base / revision / each part of the path, each encoded as one segment.
    static QUrl url(const QUrl& base, const File& file);

    static QString sha256(const QByteArray& bytes);
};

}  // namespace speakers
