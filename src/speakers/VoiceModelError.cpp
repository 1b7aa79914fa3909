/*
 * Builds the error's one-sentence description once, at construction, from the kind's prefix and
 * the detail.
 */
#include "speakers/VoiceModelError.h"

namespace speakers {
namespace {

QString voiceModelSentence(VoiceModelError::Kind kind, const QString& detail) {
    switch (kind) {
    case VoiceModelError::Kind::download: return QStringLiteral("voice model download failed: ") + detail;
    case VoiceModelError::Kind::checksum: return QStringLiteral("voice model file failed its checksum: ") + detail;
    case VoiceModelError::Kind::shape: return QStringLiteral("voice model output unexpected: ") + detail;
    }
    return detail;
}

}  // namespace

// The base is initialised first and reads `detail` while it is still whole; only the last
// initialiser moves it away.
VoiceModelError::VoiceModelError(Kind kind, QString detail)
    : DescribedError(voiceModelSentence(kind, detail)),
      kind_(kind),
      detail_(std::move(detail)) {}

}  // namespace speakers
