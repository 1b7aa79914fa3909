#pragma once
// One pass of the live preview's stylers over the document tree: the state
// and the formats the block and the inline stylers share, and the runs they
// append. Only the stylers' own files use it.
#include "editor/LivePreviewStyler.h"
#include "editor/UnshapedText.h"
#include "markdown/MarkdownAttributes.h"

#include <QFontMetricsF>
#include <QHash>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <span>

namespace editor::livepreview {

using markdown::BlockNode;
using markdown::InlineNode;
using markdown::TextRange;
namespace attrs = markdown::attributes;

// One pass over the tree, appending runs.
class StylerPass {
public:
    StylerPass(const StylingContext& ctx, StyledRuns& out)
        : ctx_(ctx),
          out_(out),
          hidden_(LivePreviewStyler::hiddenMarkerFormat(ctx.config)),
          extensions_(ctx.config.extensionsByID()) {
        muted_.setForeground(color(ctx.config.theme.mutedText));
    }

    void block(const BlockNode& node);
    void autoLinks(TextRange paragraph);
    void incompleteLinks(TextRange searchRange);

private:
    QColor color(const markdown::ThemeColor& c) const { return c.resolve(ctx_.appearance); }
    bool active(TextRange range) const { return LivePreviewStyler::isCaretActive(range, ctx_.caret, ctx_.text); }
    void add(TextRange range, QTextCharFormat format, std::optional<QTextBlockFormat> block = std::nullopt) {
        if (range.length > 0) out_.push_back({range, std::move(format), std::move(block)});
    }
    // The formats most runs share are built once a pass; copies share them.
    void hide(TextRange range) { add(range, hidden_); }
    void muted(TextRange range, double alpha = 1.0) {
        if (alpha == 1.0) {
            add(range, muted_);
            return;
        }
        QTextCharFormat f;
        QColor c = color(ctx_.config.theme.mutedText);
        c.setAlphaF(float(alpha));
        f.setForeground(c);
        add(range, f);
    }
    // Clear text in the body font that the decoration painter draws over.
    void transparent(TextRange range, int key, const QVariant& value) {
        QTextCharFormat f;
        if (sameUnshaped(range)) f.setFontStyleStrategy(QFont::PreferNoShaping);
        f.setForeground(QColor(Qt::transparent));
        f.setProperty(attrs::spellingSuppressed, true);
        if (key) f.setProperty(key, value);
        add(range, f);
    }
    // Clear characters in the hidden-marker size: they take next to no room.
    QTextCharFormat tinyClear() const {
        QTextCharFormat f;
        f.setFontPointSize(ctx_.config.markers.hiddenMarkerFontSize);
        f.setForeground(QColor(Qt::transparent));
        f.setFontStyleStrategy(QFont::PreferNoShaping);
        f.setProperty(attrs::spellingSuppressed, true);
        return f;
    }
    double tinyWidth(qsizetype from, qsizetype to) const {
        return to > from ? LivePreviewStyler::textWidth(ctx_.text.mid(from, to - from), ctx_.latexMarkerFont()) : 0.0;
    }
    // Struck through in the theme's colour: Qt strikes in the text colour, so
    // a line of another colour is left to the decoration painter.
    void strikeThrough(TextRange range) {
        QTextCharFormat f;
        const QColor line = color(ctx_.config.theme.strikethroughColor);
        f.setFontStrikeOut(line == color(ctx_.config.theme.bodyText));
        f.setProperty(attrs::strikethroughColor, line);
        add(range, f);
    }
    double baseSize() const { return ctx_.baseFont.pixelSize() > 0 ? ctx_.baseFont.pixelSize() : 13; }
    double lineHeight() const {
        const QFontMetricsF m(ctx_.baseFont);
        return std::ceil(m.ascent() + m.descent() + m.leading());
    }
    QFont codeFont(double size) const {
        return LivePreviewStyler::fontWithPixelSize(ctx_.config.services.syntaxHighlighter->codeFont(size), size);
    }
    QColor codeBackground() const { return ctx_.config.services.syntaxHighlighter->backgroundColor(); }

    void inlines(const markdown::InlineChildren& nodes, bool forceReveal);
    void inlineNode(const InlineNode& node, bool forceReveal);
    void markers(std::span<const TextRange> ranges, bool shown, double shownAlpha = 1.0) {
        for (const TextRange& r : ranges) {
            if (shown)
                muted(r, shownAlpha);
            else
                hide(r);
        }
    }
    void heading(const markdown::HeadingNode& h);
    void blockquote(const markdown::BlockquoteNode& q);
    void list(const markdown::ListNode& l);
    void codeBlock(TextRange range);
    // A fenced block's fences and the language its opening fence names.
    struct CodeFences {
        std::optional<TextRange> open;   // the whole first line
        std::optional<TextRange> close;  // the fence characters the last line starts with
        std::optional<QString> language;
    };
    CodeFences codeFences(const std::vector<TextRange>& lines) const;
    void highlightCode(const std::vector<TextRange>& lines, const CodeFences& fences);
    void thematicBreak(TextRange range);

    // Each line of `range` without its terminator.
    std::vector<TextRange> lines(TextRange range) const {
        std::vector<TextRange> out;
        qsizetype start = range.location;
        while (start < range.end()) {
            qsizetype nl = ctx_.text.indexOf(QLatin1Char('\n'), start);
            if (nl < 0 || nl >= range.end()) nl = range.end();
            out.push_back(TextRange::fromBounds(start, nl));
            start = nl + 1;
        }
        return out;
    }

    const StylingContext& ctx_;
    StyledRuns& out_;
    QTextCharFormat hidden_;
    QTextCharFormat muted_;
    QHash<QString, std::shared_ptr<const markdown::MarkdownExtension>> extensions_;
    // Widths in the body font by text, for this pass: list markers repeat.
    QHash<QString, double> bodyWidths_;
    // List looks, built once a pass and shared by every item that has them.
    std::array<QTextCharFormat, 2> checkboxFormats_;                   // open, done
    QHash<int, QTextCharFormat> bulletFormats_;                        // by level and marker
    std::map<std::pair<double, double>, QTextBlockFormat> itemLooks_;  // by first line and text offset
    // Inline looks, built at their first use in a pass: equal runs that share
    // one format are told equal by a pointer check wherever they are compared.
    QTextCharFormat inlineCode_;
    std::array<QTextCharFormat, 3> emphasis_;  // by kind

    // Whether `range`'s text looks the same unshaped in the body font (see
    // `UnshapedText`); asked once a pass per text, as markers repeat.
    bool sameUnshaped(TextRange range) {
        const QString key = ctx_.text.mid(range.location, range.length);
        auto it = sameUnshaped_.find(key);
        if (it == sameUnshaped_.end()) it = sameUnshaped_.insert(key, UnshapedText::looksTheSame(key, ctx_.baseFont));
        return *it;
    }
    QHash<QString, bool> sameUnshaped_;

    double bodyWidth(QStringView text) {
        const QString key = text.toString();
        auto it = bodyWidths_.find(key);
        if (it == bodyWidths_.end()) it = bodyWidths_.insert(key, LivePreviewStyler::textWidth(key, ctx_.baseFont));
        return *it;
    }

    // The look an extension gives its content. Qt strikes out in the text
    // colour, so a line of another colour is left to the decoration painter.
    void extensionContent(const QString& id, TextRange content) {
        auto look = extensionLooks_.find(id);
        if (look == extensionLooks_.end()) {
            const auto ext = extensions_.value(id);
            if (!ext) return;
            QTextCharFormat f = ext->contentAttributes(ctx_.config.theme);
            if (f.fontStrikeOut() && f.hasProperty(attrs::strikethroughColor) &&
                f.colorProperty(attrs::strikethroughColor) != color(ctx_.config.theme.bodyText))
                f.setFontStrikeOut(false);
            look = extensionLooks_.insert(id, f);
        }
        add(content, *look);
    }
    QHash<QString, QTextCharFormat> extensionLooks_;  // by extension, built at first use in a pass

public:
    std::vector<TextRange> codeOrLinkRanges;
    std::vector<TextRange> codeRanges;
    std::vector<TextRange> checkboxRanges;
    // A complete wiki link is no unfinished link: its colour says whether its target exists.
    std::vector<TextRange> wikiLinkRanges;
};

}  // namespace editor::livepreview
