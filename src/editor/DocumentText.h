#pragma once
// The note's characters as a QTextDocument holds them, and text made safe
// before it enters one. toPlainText() is not used: it turns no-break spaces
// into spaces and U+2028 into line feeds.
#include <QString>
#include <QTextDocument>

namespace editor {

class DocumentText {
public:
    DocumentText() = delete;

    // The document's characters, block separators as "\n".
    static QString raw(const QTextDocument& document);
    // Line ends as "\n" (CR LF, CR and U+2029 included); U+FDD0 and U+FDD1,
    // which the document uses for its own structure, as U+FFFD.
    static QString safe(QString text);
};

}  // namespace editor
