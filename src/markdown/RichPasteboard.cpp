/*
 * Offers Markdown on the clipboard twice, as rendered HTML and as its plain source.
 */
#include "markdown/RichPasteboard.h"

#include "markdown/MarkdownHTML.h"

#include <QClipboard>
#include <QMimeData>

namespace markdown {

void RichPasteboard::write(const QString& markdown, QClipboard& clipboard) {
    auto* item = new QMimeData;
    item->setData(QStringLiteral("text/html"), MarkdownHTML::render(markdown).toUtf8());
    item->setData(QStringLiteral("text/plain"), markdown.toUtf8());
    clipboard.clear();
    // The clipboard takes ownership of the item, so it must not be deleted here.
    clipboard.setMimeData(item);
}

}  // namespace markdown
