#pragma once
// Where the program keeps its own files.
#include <QString>

namespace core::paths {

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share; the temporary folder when there is no home either.
QString applicationSupportDirectory();

// "<applicationSupportDirectory>/Quillmere", created with mode 0700 on first use.
// Tests point it elsewhere with setProductDirectoryOverride.
QString productDirectory();
void setProductDirectoryOverride(const QString& path);  // empty clears

}  // namespace core::paths
