#pragma once
// Failures of the voice-embedding model: its download, a file's checksum, and
// files or outputs of the wrong shape. The description is one sentence: the
// case's prefix ("voice model download failed: ", "voice model file failed
// its checksum: " or "voice model output unexpected: "), then the detail.
#include "core/DescribedError.h"

#include <QString>

namespace speakers {

class VoiceModelError : public core::DescribedError {
public:
    enum class Kind { download, checksum, shape };

    VoiceModelError(Kind kind, QString detail);
    static VoiceModelError download(const QString& detail) { return {Kind::download, detail}; }
    static VoiceModelError checksum(const QString& detail) { return {Kind::checksum, detail}; }
    static VoiceModelError shape(const QString& detail) { return {Kind::shape, detail}; }

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }

private:
    Kind kind_;
    QString detail_;
};

}  // namespace speakers
