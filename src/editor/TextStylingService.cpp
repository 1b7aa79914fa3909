#include "editor/TextStylingService.h"

#include "editor/LivePreviewStyler.h"
#include "markdown/DocumentAST.h"
#include "markdown/ExtensionRegistry.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace editor {

using markdown::TextRange;

namespace {

// A block's characters, its separator included except the document's last.
TextRange paragraphOf(const QTextBlock& block) {
    const bool last = !block.next().isValid();
    return {block.position(), block.length() - (last ? 1 : 0)};
}

}  // namespace

QFont TextStylingService::makeBaseFont(const QString& family, double size) {
    QFont font(family);
    if (QFontInfo(font).family().compare(family, Qt::CaseInsensitive) != 0)
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return LivePreviewStyler::fontWithPixelSize(font, size);
}

BaseStyle TextStylingService::makeBaseFontAndStyle(const QString& family, double size,
                                                   const markdown::MarkdownEditorConfiguration& config,
                                                   core::theme::Appearance appearance) {
    BaseStyle base;
    base.font = makeBaseFont(family, size);
    const QFontMetricsF m(base.font);
    base.lineHeight = std::ceil(m.ascent() + m.descent() + m.leading());
    base.charFormat.setFont(base.font, QTextCharFormat::FontPropertiesAll);
    base.charFormat.setForeground(config.theme.bodyText.resolve(appearance));
    base.blockFormat.setLineHeight(base.lineHeight + config.paragraph.lineHeightExtraSpacing,
                                   QTextBlockFormat::MinimumHeight);
    base.blockFormat.setBottomMargin(std::ceil(base.lineHeight * config.paragraph.spacingFactor));
    base.blockFormat.setTopMargin(0);
    return base;
}

void TextStylingService::prepareDocument(QTextDocument& document, const BaseStyle& base) {
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(base.font);
}

std::vector<TextRange> TextStylingService::normalize(const QTextDocument& document,
                                                     const std::vector<TextRange>& candidates) {
    // Keyed by the (location, length) pair itself, so no two paragraphs can collide.
    std::vector<std::pair<qsizetype, qsizetype>> seen;
    for (const TextRange& c : candidates) {
        QTextBlock b = document.findBlock(int(std::max<qsizetype>(c.location, 0)));
        while (b.isValid()) {
            const TextRange p = paragraphOf(b);
            seen.emplace_back(p.location, p.length);
            if (b.position() + b.length() > c.end()) break;
            b = b.next();
        }
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    std::vector<TextRange> out;
    out.reserve(seen.size());
    for (auto [loc, len] : seen) out.push_back({loc, len});
    return out;
}

void TextStylingService::applyStyledRanges(QTextDocument& document, const std::vector<TextRange>& paragraphs,
                                           const StyledRuns& runs, const BaseStyle& base) {
    if (paragraphs.empty()) return;
    const StyledRuns flat = flattenedRuns(runs);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const TextRange& p : paragraphs) {
        cursor.setPosition(int(p.location));
        cursor.setPosition(int(p.end()), QTextCursor::KeepAnchor);
        cursor.setCharFormat(base.charFormat);

        // The pieces over this paragraph, found by binary search.
        auto it = std::lower_bound(flat.begin(), flat.end(), p.location,
                                   [](const StyledRun& r, qsizetype loc) { return r.range.end() <= loc; });
        for (; it != flat.end() && it->range.location < p.end(); ++it) {
            const qsizetype s = std::max(it->range.location, p.location);
            const qsizetype e = std::min(it->range.end(), p.end());
            if (s >= e) continue;
            QTextCharFormat f = base.charFormat;
            mergeRunFormat(f, it->format);
            cursor.setPosition(int(s));
            cursor.setPosition(int(e), QTextCursor::KeepAnchor);
            cursor.setCharFormat(f);
        }

        // Each paragraph is one block.
        const QTextBlock b = document.findBlock(int(p.location));
        QTextBlockFormat bf = base.blockFormat;
        for (const StyledRun& r : runs)
            if (r.block && (r.range.contains(b.position()) || r.range.location == b.position())) bf.merge(*r.block);
        QTextCursor(b).setBlockFormat(bf);
    }
    cursor.endEditBlock();
}

void TextStylingService::restyle(QTextDocument& document, const std::vector<TextRange>& candidates, qsizetype caret,
                                 const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                                 core::theme::Appearance appearance) {
    const QString text = document.toPlainText();
    const std::vector<TextRange> paragraphs = normalize(document, candidates);
    if (paragraphs.empty()) return;
    const auto registry = markdown::ExtensionRegistry::make(config.extensions);
    const std::vector<markdown::BlockNode> blocks =
        markdown::DocumentAST::parse(text, std::nullopt, nullptr, *registry);
    StylingContext ctx{text, config, base.font, caret, appearance};
    ctx.orderedDisplayNumbers = LivePreviewStyler::computeOrderedDisplayNumbers(blocks, text);
    const StyledRuns runs = LivePreviewStyler::style(blocks, ctx, paragraphs);
    applyStyledRanges(document, paragraphs, runs, base);
}

void TextStylingService::styleDocument(QTextDocument& document, const QString& text, qsizetype caret,
                                       const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                                       core::theme::Appearance appearance) {
    prepareDocument(document, base);
    document.setPlainText(text);
    restyle(document, {TextRange{0, document.characterCount()}}, caret, config, base, appearance);
}

}  // namespace editor
