#include "editor/DocumentText.h"

#include <algorithm>

namespace editor {

QString DocumentText::raw(const QTextDocument& document) {
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

QString DocumentText::safe(QString text) {
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    // Read first: writing through the string would copy a note shared with
    // the host even when nothing in it needs replacing.
    const auto unsafe = [](QChar c) { return c.unicode() == 0x2029 || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1; };
    const QString& shared = text;
    const auto first = std::find_if(shared.cbegin(), shared.cend(), unsafe);
    if (first == shared.cend()) return text;
    for (auto it = text.begin() + (first - shared.cbegin()); it != text.end(); ++it) {
        const char16_t u = it->unicode();
        if (u == 0x2029)
            *it = QLatin1Char('\n');
        else if (u == 0xFDD0 || u == 0xFDD1)
            *it = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

}  // namespace editor
