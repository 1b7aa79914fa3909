/*
 * Ties each model file's relative path to its pinned digest and derives the local folder and the
 * download address from the same pinned revision. A new revision therefore gets a folder of its
 * own, and files kept for another one are not mistaken for it.
 */
#include "speakers/VoiceModelFiles.h"

#include "core/Http.h"
#include "core/Paths.h"
#include "speakers/VoiceModelPins.h"

#include <QCryptographicHash>
#include <QDir>

namespace speakers {

const QString& VoiceModelFiles::metadataPath() {
    static const QString path = QStringLiteral("voice-embedder/metadata.json");
    return path;
}

const QString& VoiceModelFiles::projectionPath() {
    static const QString path = QStringLiteral("voice-embedder/projection.f32");
    return path;
}

const std::vector<VoiceModelFiles::File>& VoiceModelFiles::files() {
    static const std::vector<File> list{
        {metadataPath(), QString::fromLatin1(voicemodelpins::kMetadataSha256)},
        {projectionPath(), QString::fromLatin1(voicemodelpins::kProjectionSha256)},
    };
    return list;
}

QString VoiceModelFiles::revision() { return QString::fromLatin1(voicemodelpins::kRevision); }

QString VoiceModelFiles::defaultRoot() {
    return QDir(core::paths::productDirectory()).filePath(QStringLiteral("models/voice-embedder/") + revision());
}

QString VoiceModelFiles::resourceFolder() { return QStringLiteral(":/voice-model"); }

QUrl VoiceModelFiles::defaultHubBase() { return QUrl(QStringLiteral(QUILLMERE_DEFAULT_VOICE_MODEL_HUB_URL)); }

// Splitting first makes "voice-embedder/metadata.json" two segments, appended in turn after the
// revision; passed whole, its slash would be handled as part of a single segment.
QUrl VoiceModelFiles::url(const QUrl& base, const File& file) {
    QUrl url = core::http::appendingPathSegment(base, revision());
    for (const QString& part : file.path.split(u'/', Qt::SkipEmptyParts))
        url = core::http::appendingPathSegment(url, part);
    return url;
}

// toHex gives lowercase digits, as the pins have, so digests can be compared as plain text.
QString VoiceModelFiles::sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace speakers
