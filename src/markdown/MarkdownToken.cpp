/*
 * Works out the parts of a styling token that are not stored in it: its extension identifier, its
 * markup characters and whether it has its lines to itself. Markers are computed on demand from
 * the two ranges and `markerDetail`, so they stay right after a token is shifted. The ranges must
 * therefore fit the layout their kind assumes, because the marker code never looks at the text.
 */
#include "markdown/MarkdownToken.h"

#include "markdown/InternedText.h"
#include "markdown/MarkdownText.h"

namespace markdown {

MarkdownTokenKind MarkdownTokenKind::withExtension(Case c, const QString& id) {
    MarkdownTokenKind k(c);
    // The default comparison of kinds compares this pointer, not the characters, so equal
    // identifiers must come from the same interned string.
    k.id_ = internedText(id);
    return k;
}

const QString& MarkdownTokenKind::extensionID() const {
    // Static because a reference is returned, which must outlive the call.
    static const QString none;
    return id_ ? *id_ : none;
}

MarkerRanges MarkdownToken::markerRanges() const {
    MarkerRanges m;
    const qsizetype start = range.location, end = range.end();
    const auto bounds = [&m](qsizetype from, qsizetype to) { m.push_back(TextRange::fromBounds(from, to)); };
    switch (kind.kind) {
    case MarkdownTokenKind::extensionSpan:
    case MarkdownTokenKind::italic:
    case MarkdownTokenKind::boldItalic:
    case MarkdownTokenKind::bold:
    case MarkdownTokenKind::inlineCode:
        bounds(start, contentRange.location);
        bounds(contentRange.end(), end);
        break;
    case MarkdownTokenKind::extensionBlock:
        bounds(start, contentRange.location);
        // The closing line starts where the content ends; without one, no empty marker is added.
        if (markerDetail > 0) m.push_back({contentRange.end(), markerDetail});
        break;
    case MarkdownTokenKind::link:
    case MarkdownTokenKind::imageLink:
        // For "[ab](u)" at 0 the markers are at 0, 3, 4 and 6, leaving the address out. These four
        // fill MarkerRanges, whose push_back does not check for room.
        m.push_back({start, kind.kind == MarkdownTokenKind::link ? 1 : 2});
        m.push_back({contentRange.end(), 1});
        m.push_back({contentRange.end() + 1, 1});
        m.push_back({end - 1, 1});
        break;
    case MarkdownTokenKind::wikiLink:
        m.push_back({start, 2});
        m.push_back({end - 2, 2});
        break;
    case MarkdownTokenKind::imageEmbed:
        m.push_back({start, 3});
        m.push_back({end - 2, 2});
        break;
    case MarkdownTokenKind::heading:
        // "## T" has a detail of 2: one marker for the two signs, another for the single unit
        // after them.
        m.push_back({start, markerDetail});
        m.push_back({start + markerDetail, 1});
        break;
    // Skips the indent: "  > a" with a detail of 2 and content at 4 gives a marker from 2 to 4.
    case MarkdownTokenKind::blockquote: bounds(start + markerDetail, contentRange.location); break;
    case MarkdownTokenKind::codeBlock:
        bounds(start, contentRange.location);
        m.push_back({end - 3, 3});
        break;
    case MarkdownTokenKind::blockLatex:
        m.push_back({start, 2});
        m.push_back({end - 2, 2});
        break;
    case MarkdownTokenKind::inlineLatex:
        m.push_back({start, 1});
        m.push_back({end - 1, 1});
        break;
    case MarkdownTokenKind::table: break;
    case MarkdownTokenKind::backslashEscape: m.push_back({start, 1}); break;
    }
    return m;
}

std::optional<TextRange> MarkdownToken::standaloneParagraphRange(QStringView text) const {
    // Checked before any slicing, which needs bounds inside the text.
    if (range.location < 0 || range.length < 0 || range.end() > text.size()) return std::nullopt;
    const TextRange paragraph = text::lineRangeCovering(text, range);
    const QStringView before = text.sliced(paragraph.location, range.location - paragraph.location);
    const QStringView after = text.sliced(range.end(), std::max<qsizetype>(paragraph.end() - range.end(), 0));
    // "  $$x$$\n" yields all eight units for a token at 2 of length 5; a letter before or after it
    // on the line yields nothing.
    if (!text::trimmed(before).isEmpty() || !text::trimmed(after).isEmpty()) return std::nullopt;
    return paragraph;
}

}  // namespace markdown
