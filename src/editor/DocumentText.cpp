#include "editor/DocumentText.h"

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
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == 0x2029)
            c = QLatin1Char('\n');
        else if (u == 0xFDD0 || u == 0xFDD1)
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

}  // namespace editor
