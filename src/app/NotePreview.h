#pragma once
// The one line shown under a note's title in the list: the first line of the
// notes, else of the summary, that has more than Markdown markers; else the
// first thing said; else "No notes".
#include <QString>

namespace sessions {
struct Session;
}

namespace app {

QString notePreview(const sessions::Session& session);

}  // namespace app
