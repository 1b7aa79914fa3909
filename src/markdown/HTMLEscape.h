#pragma once
// The one escaping of text and attribute values in the HTML the Markdown
// renderers write: "&", "<", ">" and the double quote become entities; the
// apostrophe stays.
#include <QString>
#include <QStringView>

namespace markdown {

void appendEscapedHTML(QString& out, QStringView text);
QString escapedHTML(QStringView text);

}  // namespace markdown
