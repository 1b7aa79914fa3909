#pragma once
// File operations for a voice memory whose file cannot be removed ("busy")
// and cannot be written ("read-only") once `writable` turns false.
#include "speakers/VoiceMemoryStore.h"

namespace testsupport {

inline speakers::VoiceMemoryStore::FileOperations stuckVoiceFiles(const bool& writable) {
    speakers::VoiceMemoryStore::FileOperations files = speakers::VoiceMemoryStore::FileOperations::standard();
    files.remove = [](const QString&, QString* error) {
        *error = QStringLiteral("busy");
        return false;
    };
    files.write = [&writable, write = files.write](const QString& path, const QByteArray& data, QString* error) {
        if (writable) return write(path, data, error);
        *error = QStringLiteral("read-only");
        return false;
    };
    return files;
}

}  // namespace testsupport
