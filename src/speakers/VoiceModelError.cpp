#include "speakers/VoiceModelError.h"

namespace speakers {

VoiceModelError::VoiceModelError(Kind kind, QString detail) : kind_(kind), detail_(std::move(detail)) {
    what_ = description().toStdString();
}

QString VoiceModelError::description() const {
    switch (kind_) {
    case Kind::download: return QStringLiteral("voice model download failed: ") + detail_;
    case Kind::checksum: return QStringLiteral("voice model file failed its checksum: ") + detail_;
    case Kind::shape: return QStringLiteral("voice model output unexpected: ") + detail_;
    }
    return detail_;
}

}  // namespace speakers
