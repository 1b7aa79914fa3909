/*
 * Splits note text into lines and sorts each into a header, bullet or paragraph block. Each line
 * is judged by itself, with no state carried from one to the next, so the first matching rule in
 * classify() decides its kind.
 */
#include "llm/NoteBody.h"

#include "core/Text.h"

#include <QList>

#include <unicode/uchar.h>

namespace llm {
namespace {

// Leading spaces count 1 and tabs 2.
int indentationWidth(const QString& line) {
    int width = 0;
    for (const QChar c : line) {
        if (c == u' ')
            width += 1;
        else if (c == u'\t')
            width += 2;
        else
            break;
    }
    return width;
}

// True for empty text, so the caller checks that something stands before the dot. Works on whole
// code points, so a numeral stored as a surrogate pair is tested as one character.
bool isAllNumeric(QStringView text) {
    for (const char32_t c : text.toUcs4())
        if (u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    return true;
}

// Lines end at line feeds; a carriage return right before one belongs to the
// line end, so text with CR LF line ends splits as with bare line feeds.
std::vector<QString> noteLines(const QString& text) {
    std::vector<QString> lines;
    const auto take = [&](qsizetype start, qsizetype end) {
        if (end > start && text[end - 1] == u'\r') --end;
        // Drops empty lines, including those holding just a carriage return. A line of spaces has
        // length and still becomes a block.
        if (end > start) lines.push_back(text.mid(start, end - start));
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n') continue;
        take(start, i);
        start = i + 1;
    }
    take(start, text.size());
    return lines;
}

NoteBody::Block classify(const QString& line) {
    using Block = NoteBody::Block;
    // Measured on the untrimmed line, since trimming removes the indentation: one tab or two
    // spaces give level 1, one space level 0.
    const int level = indentationWidth(line) >= 2 ? 1 : 0;
    const QString trimmed = core::text::trimmedSpacesAndTabs(line);

    if (trimmed.startsWith(u'#')) {
        qsizetype hashes = 0;
        while (hashes < trimmed.size() && trimmed[hashes] == u'#') ++hashes;
        return Block::header(core::text::trimmedSpacesAndTabs(trimmed.mid(hashes)));
    }
    // Each prefix is two UTF-16 units long, which is what mid(2) cuts off. The marker shown
    // follows from the level, whichever character was typed.
    for (const char16_t* prefix : {u"- ", u"* ", u"\u2022 ", u"\u25E6 "})
        if (trimmed.startsWith(QStringView(prefix)))
            return Block::bullet(level, level == 0 ? QStringLiteral("\u2022") : QStringLiteral("\u25E6"),
                                 trimmed.mid(2));

    const qsizetype dot = trimmed.indexOf(u'.');
    // "12. Budget" gives the marker "12." and the text "Budget", while "3.5 percent" stays a
    // paragraph because no space follows the dot. The size test keeps the index after the dot in
    // range.
    if (dot > 0 && dot + 1 < trimmed.size() && trimmed[dot + 1] == u' ' && isAllNumeric(QStringView(trimmed).left(dot)))
        return Block::bullet(level, trimmed.left(dot + 1), core::text::trimmedSpacesAndTabs(trimmed.mid(dot + 1)));

    return Block::paragraph(trimmed);
}

}  // namespace

std::vector<NoteBody::Block> NoteBody::blocks(const QString& text) {
    std::vector<Block> blocks;
    for (const QString& line : noteLines(text)) blocks.push_back(classify(line));
    return blocks;
}

}  // namespace llm
