/*
 * Gives styling tokens two string forms. describeToken shows the text behind the ranges and suits
 * expectations written by hand; tokenPositions prints bare numbers and needs no text, which suits
 * comparing two token lists. Both name the kind through tokenKindName.
 */
#pragma once
// Readable forms of styling tokens for the token tests.
#include "MarkdownTestSupport.h"
#include "markdown/MarkdownToken.h"

#include <QStringList>

#include <ostream>

namespace markdowntest {

inline QString tokenKindName(const MarkdownTokenKind& kind) {
    // Indexed by the numeric value of the kind, so the order here must follow the enumeration; a
    // kind added there needs its name at the same place.
    static const char* const names[] = {"extensionSpan", "extensionBlock", "italic",      "boldItalic", "bold",
                                        "link",          "wikiLink",       "heading",     "blockquote", "codeBlock",
                                        "inlineCode",    "blockLatex",     "inlineLatex", "imageEmbed", "imageLink",
                                        "table",         "backslashEscape"};
    const QString name = QLatin1String(names[kind.kind]);
    return kind.extensionID().isEmpty() ? name : QStringLiteral("%1(%2)").arg(name, kind.extensionID());
}

// heading "# Title" = "Title" [#][ ]: kind, whole text, content, markers.
inline QString describeToken(const QString& text, const MarkdownToken& t) {
    const auto q = [&](TextRange r) { return QString::fromStdString(visibleText(sliceOf(text, r))); };
    QString out = QStringLiteral("%1 \"%2\" = \"%3\" ").arg(tokenKindName(t.kind), q(t.range), q(t.contentRange));
    for (const TextRange& m : t.markerRanges()) out += u'[' + q(m) + u']';
    // Without markers the format leaves a space at the end, which is removed here.
    return out.trimmed();
}

inline QString describeTokens(const QString& text, const MarkdownTokens& tokens) {
    QStringList parts;
    for (const MarkdownToken& t : tokens) parts << describeToken(text, t);
    return parts.join(QStringLiteral("; "));
}

// Positions as numbers, for lists that should be equal.
inline QString tokenPositions(const MarkdownTokens& tokens) {
    // The marker detail is included, so tokens with equal ranges but different details still
    // compare as different.
    QStringList parts;
    for (const MarkdownToken& t : tokens)
        parts << QStringLiteral("%1 %2+%3 %4+%5 %6")
                     .arg(tokenKindName(t.kind))
                     .arg(t.range.location)
                     .arg(t.range.length)
                     .arg(t.contentRange.location)
                     .arg(t.contentRange.length)
                     .arg(t.markerDetail);
    return parts.join(QStringLiteral("\n"));
}

}  // namespace markdowntest
