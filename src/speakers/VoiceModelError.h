#pragma once
// Failures of the voice-embedding model: its download, a file's checksum, and
// files or outputs of the wrong shape. The description is one sentence: the
// case's prefix and the detail.
#include <QString>

#include <exception>
#include <string>

namespace speakers {

class VoiceModelError : public std::exception {
public:
    enum class Kind { download, checksum, shape };

    VoiceModelError(Kind kind, QString detail);
    static VoiceModelError download(const QString& detail) { return {Kind::download, detail}; }
    static VoiceModelError checksum(const QString& detail) { return {Kind::checksum, detail}; }
    static VoiceModelError shape(const QString& detail) { return {Kind::shape, detail}; }

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    // "voice model download failed: ", "voice model file failed its checksum: "
    // or "voice model output unexpected: ", then the detail.
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString detail_;
    std::string what_;
};

}  // namespace speakers
