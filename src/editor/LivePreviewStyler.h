#pragma once
// Live preview's stylers: from the document tree to format runs. Headings
// grow, emphasis, code and links take their look, and the markers of every
// construct the caret is not in shrink to nothing; list markers, task boxes,
// rules and quote markers are marked for the decoration painter, which draws
// them where the (invisible) source characters stand. Nothing here edits
// text or touches a document.
#include "editor/StyleTokens.h"
#include "editor/StyledRun.h"
#include "markdown/DocumentAST.h"
#include "markdown/MarkdownEditorConfiguration.h"

#include <QFont>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace editor {

// The stored identifier of the wiki link or embed whose whole display range
// is given; none for a link without one.
using LinkIDProvider = std::function<std::optional<QString>(markdown::TextRange)>;

// The read-only state of one styling pass.
struct StylingContext {
    const QString& text;
    const markdown::MarkdownEditorConfiguration& config;
    QFont baseFont;        // the body font, its size in pixels
    qsizetype caret = -1;  // -1 when the note is not editable
    core::theme::Appearance appearance = core::theme::Appearance::light;
    // Display numbers of ordered items, by the location of their marker.
    QHash<qsizetype, qsizetype> orderedDisplayNumbers = {};
    // What the picture, formula and table stylers read: the note's tokens,
    // their lists by kind when the parse kept them, and, in a partial
    // restyle, the stretch being restyled (those stylers skip the rest).
    std::span<const markdown::MarkdownToken> tokens = {};
    const ClassifiedStyleTokens* classified = nullptr;
    std::optional<ScopeBounds> scopeBounds = std::nullopt;
    // What a rendered table may be as wide as: the text column's width,
    // else the view's width less twice the inset (negative: unknown).
    double textColumnWidth = -1;
    double viewWidth = -1;
    double horizontalInset = 0;
    // Whether the view shows tables wider than the column in strips of
    // their own; without, such a table is drawn in the text, cut at the view.
    bool wideTableStrips = true;
    // Where the host keeps identifiers out of the display text.
    LinkIDProvider wikiLinkIDProvider = {};

    IndexedTokens imageLinkIndexed() const { return indexed(markdown::MarkdownTokenKind::imageLink); }
    IndexedTokens imageEmbedIndexed() const { return indexed(markdown::MarkdownTokenKind::imageEmbed); }
    IndexedTokens blockLatexIndexed() const { return indexed(markdown::MarkdownTokenKind::blockLatex); }
    IndexedTokens inlineLatexIndexed() const { return indexed(markdown::MarkdownTokenKind::inlineLatex); }
    IndexedTokens tableIndexed() const { return indexed(markdown::MarkdownTokenKind::table); }

    // The body face at the hidden-marker size: what a character hidden
    // under a picture is set in.
    QFont latexMarkerFont() const;

private:
    IndexedTokens indexed(markdown::MarkdownTokenKind::Case kind) const {
        return indexedTokens(tokens, classified, kind);
    }
};

class LivePreviewStyler {
public:
    LivePreviewStyler() = delete;

    // Whether the caret edits `range` of `text`: inside it, or just past its
    // end unless a line break stands just before it (the caret has moved on
    // to the next line).
    static bool isCaretActive(markdown::TextRange range, qsizetype caret, const QString& text) {
        if (caret < 0 || caret < range.location || caret > range.end()) return false;
        if (caret < range.end() || range.length == 0 || caret < 1 || caret > text.size()) return true;
        const QChar before = text.at(caret - 1);
        return before != QLatin1Char('\n') && before != QLatin1Char('\r');
    }

    // The runs of every block that meets one of `scope` (all blocks without
    // a scope), in the order: block looks, inline looks, hidden markers,
    // automatic links.
    static StyledRuns style(const std::vector<markdown::BlockNode>& blocks, const StylingContext& ctx,
                            const std::optional<std::vector<markdown::TextRange>>& scope = std::nullopt);

    // The number each ordered item shows, keyed by its marker's location: a
    // run of ordered items at one indent counts on from its first number (or
    // from the list lines above it); a bullet at that indent, or any text
    // between, ends the run; blank lines do not, nor do deeper items.
    static QHash<qsizetype, qsizetype> computeOrderedDisplayNumbers(const std::vector<markdown::BlockNode>& blocks,
                                                                    const QString& text);
    // The next number by indent, from the list lines above the line holding
    // `position` (up to the first line that is neither blank nor a list line).
    static std::map<qsizetype, qsizetype> seedOrderedCounters(qsizetype position, const QString& text);

    // The formats every styler shares.
    static QTextCharFormat hiddenMarkerFormat(const markdown::MarkdownEditorConfiguration& config);
    static QFont fontWithPixelSize(const QFont& font, double pixels);

    // Width of `text` in `font`, from one process-wide cache of at most 4096
    // entries keyed by family, pixel size and text.
    static double textWidth(const QString& text, const QFont& font);
};

}  // namespace editor
