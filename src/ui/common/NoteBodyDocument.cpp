#include "ui/common/NoteBodyDocument.h"

#include "ui/common/Look.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <cmath>

namespace ui::common {
namespace {

constexpr int kNoteBlockKindProperty = QTextFormat::UserProperty + 1;

// Characters QTextCursor::insertText would turn into a new block stay inside
// the line as a line break of their own.
QString withinOneNoteBlock(QString text) {
    for (QChar& c : text)
        if (c == u'\r' || c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
    return text;
}

QString noteMarkerGlyph(const llm::NoteBody::Block& block) {
    if (block.marker == u"\u2022") return QStringLiteral("\u25CF");
    if (block.marker == u"\u25E6") return QStringLiteral("\u25CB");
    return block.marker;
}

QFont noteMarkerFont(const llm::NoteBody::Block& block, double zoom) {
    if (block.marker == u"\u2022") return uiFont(notebody::kBulletGlyphSize * zoom);
    if (block.marker == u"\u25E6") return uiFont(notebody::kBulletGlyphSize * zoom, QFont::DemiBold);
    return uiFont(notebody::kTextSize * zoom);
}

}  // namespace

NoteBodyDocument::NoteBodyDocument(QTextDocument& document, markdown::InlineRunParse parse)
    : document_(document),
      parse_(std::move(parse)) {
    document_.setUndoRedoEnabled(false);
    document_.setDocumentMargin(0);
}

std::optional<llm::NoteBody::Block::Kind> NoteBodyDocument::kindOf(const QTextBlock& block) {
    const QTextBlockFormat format = block.blockFormat();
    if (!format.hasProperty(kNoteBlockKindProperty)) return std::nullopt;
    return llm::NoteBody::Block::Kind(format.intProperty(kNoteBlockKindProperty));
}

void NoteBodyDocument::setContent(const QString& text, double zoom) {
    std::vector<llm::NoteBody::Block> blocks = llm::NoteBody::blocks(text);
    std::size_t kept = 0;
    if (zoom == zoom_ && document_.blockCount() >= int(blocks_.size()))
        while (kept < blocks.size() && kept < blocks_.size() && blocks[kept] == blocks_[kept]) ++kept;
    if (kept == blocks.size() && kept == blocks_.size() && zoom == zoom_) return;

    QTextCursor cursor(&document_);
    cursor.beginEditBlock();
    if (kept == 0) {
        document_.clear();
        document_.setDocumentMargin(0);
        QTextFrameFormat root = document_.rootFrame()->frameFormat();
        // Whole pixels: the layout rounds the margin, and the "#" is placed from it.
        root.setLeftMargin(std::ceil(notebody::kHashOffset * zoom));
        // The line spacing after the last line is no part of the text's height.
        root.setBottomMargin(-notebody::kLineSpacing * zoom);
        document_.rootFrame()->setFrameFormat(root);
        cursor = QTextCursor(&document_);
    } else {
        // Everything after the last block kept goes, with the break before it.
        const QTextBlock last = document_.findBlockByNumber(int(kept) - 1);
        cursor.setPosition(last.position() + last.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    zoom_ = zoom;
    for (std::size_t i = kept; i < blocks.size(); ++i) appendBlock(cursor, blocks[i], i == 0);
    cursor.endEditBlock();
    blocks_ = std::move(blocks);
}

void NoteBodyDocument::appendBlock(QTextCursor& cursor, const llm::NoteBody::Block& block, bool first) {
    using Kind = llm::NoteBody::Block::Kind;
    const double z = zoom_;
    QTextBlockFormat format;
    format.setProperty(kNoteBlockKindProperty, int(block.kind));
    // The line spacing also follows a block's last line, so it is part of the gap.
    const double gap = block.kind == Kind::header ? notebody::kHeadingGap : notebody::kBlockGap;
    format.setTopMargin(first ? 0 : (gap - notebody::kLineSpacing) * z);
    format.setLineHeight(notebody::kLineSpacing * z, QTextBlockFormat::LineDistanceHeight);
    const QFont font = uiFont(notebody::kTextSize * z, block.kind == Kind::header ? QFont::DemiBold : QFont::Normal);
    QTextCharFormat base;
    base.setFont(font);

    if (block.kind == Kind::bullet) {
        // The marker sits in a slot at least 11 wide, and the item's text
        // wraps under its own first line, not under the marker.
        const QFont markerFont = noteMarkerFont(block, z);
        const QString glyph = noteMarkerGlyph(block);
        // A number wider than the slot keeps a space's width before its text.
        const double slot =
            std::max(notebody::kMarkerSlot * z, std::ceil(QFontMetricsF(markerFont).horizontalAdvance(glyph + u' ')));
        const double indent = z * (block.level * notebody::kLevelIndent + notebody::kBulletIndent);
        format.setLeftMargin(indent + slot);
        format.setTextIndent(-slot);
        // The tab stop counts from where the first line starts.
        format.setTabPositions({QTextOption::Tab(slot, QTextOption::LeftTab)});
        if (first) {
            cursor.setBlockFormat(format);
            cursor.setBlockCharFormat(base);
        } else {
            cursor.insertBlock(format, base);
        }
        QTextCharFormat marker;
        marker.setFont(markerFont);
        // A dot smaller than the text would sit on the baseline: it is raised
        // to the middle of the text's lowercase letters.
        if (glyph != block.marker) {
            const QFontMetricsF markerMetrics(markerFont);
            const QRectF ink = markerMetrics.tightBoundingRect(glyph);
            const double raise = QFontMetricsF(font).xHeight() / 2 + (ink.top() + ink.bottom()) / 2;
            if (raise > 0 && markerMetrics.height() > 0) marker.setBaselineOffset(100 * raise / markerMetrics.height());
        }
        cursor.insertText(glyph, marker);
        cursor.insertText(QStringLiteral("\t"), base);
    } else if (first) {
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(base);
    } else {
        cursor.insertBlock(format, base);
    }
    insertInline(cursor, block.text, font);
}

void NoteBodyDocument::insertInline(QTextCursor& cursor, const QString& line, const QFont& font) {
    QTextCharFormat plain;
    plain.setFont(font);
    const std::optional<std::vector<markdown::InlineRun>> runs = markdown::inlineRuns(line, parse_);
    if (!runs) {
        cursor.insertText(withinOneNoteBlock(line), plain);
        return;
    }
    static const QString monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    for (const markdown::InlineRun& run : *runs) {
        QTextCharFormat f = plain;
        if (run.styles & markdown::InlineRun::strong) f.setFontWeight(QFont::Bold);
        if (run.styles & markdown::InlineRun::emphasis) f.setFontItalic(true);
        if (run.styles & markdown::InlineRun::strikethrough) f.setFontStrikeOut(true);
        if (run.styles & markdown::InlineRun::code) {
            f.setFontFamilies({monospace});
            f.setFontFixedPitch(true);
        }
        if (!run.link.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(run.link);
        }
        cursor.insertText(withinOneNoteBlock(run.text), f);
    }
}

}  // namespace ui::common
