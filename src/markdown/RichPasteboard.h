#pragma once
// Copies a note to the clipboard as its HTML rendering ("text/html") and its
// Markdown ("text/plain") in one item, replacing whatever was there.
#include <QString>

class QClipboard;

namespace markdown {

class RichPasteboard {
public:
    RichPasteboard() = delete;

    // On the main thread.
    static void write(const QString& markdown, QClipboard& clipboard);
};

}  // namespace markdown
