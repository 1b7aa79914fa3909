#pragma once
// Whole-file writes that either fully replace the old content or leave it.
#include <QByteArray>
#include <QString>

namespace core {

// Creates missing parent folders with mode 0700 and writes the file with mode
// 0600 through a temporary file renamed into place. Returns false on failure
// (the old content, if any, is left as it was); `error` gets a short reason.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Creates a folder (and parents) with mode 0700; true when it exists afterwards.
bool ensurePrivateDirectory(const QString& path);

}  // namespace core
