#include "ui/common/NoteBodyDocument.h"

#include "markdown/ExtensionRegistry.h"
#include "markdown/InlineParser.h"
#include "markdown/MarkdownExtension.h"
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

const markdown::ExtensionRegistry& noteBodyRegistry() {
    static const auto registry =
        markdown::ExtensionRegistry::make({std::make_shared<markdown::StrikethroughExtension>()});
    return *registry;
}

markdown::InlineNodes parseNoteLine(QStringView line) {
    return markdown::InlineParser::parse(line, noteBodyRegistry());
}

// The parser's tree pointing outside the line: the line is refused.
struct NoteLineRefused {};

class NoteRunCollector {
public:
    explicit NoteRunCollector(QStringView line) : line_(line) {}

    void add(std::span<const markdown::InlineNode> nodes, unsigned styles, const QString& link) {
        for (const markdown::InlineNode& node : nodes) add(node, styles, link);
    }
    std::vector<NoteInlineRun> take() { return std::move(runs_); }

private:
    QStringView slice(markdown::TextRange r) const {
        if (r.location < 0 || r.length < 0 || r.location + r.length > line_.size()) throw NoteLineRefused{};
        return line_.sliced(r.location, r.length);
    }

    void append(QStringView piece, unsigned styles, const QString& link) {
        if (piece.isEmpty()) return;
        if (!runs_.empty() && runs_.back().styles == styles && runs_.back().link == link) {
            runs_.back().text += piece;
            return;
        }
        runs_.push_back({styles, link, piece.toString()});
    }

    void add(const markdown::InlineNode& node, unsigned styles, const QString& link) {
        using markdown::InlineNode;
        using Run = NoteInlineRun;
        switch (node.kind()) {
        case InlineNode::text: return append(slice(node.range()), styles, link);
        case InlineNode::code: return append(slice(node.as<markdown::InlineCode>()->content), styles | Run::code, link);
        case InlineNode::emphasis: {
            const auto* e = node.as<markdown::InlineEmphasis>();
            const unsigned added = e->kind == markdown::EmphasisKind::italic ? Run::emphasis
                                   : e->kind == markdown::EmphasisKind::bold ? Run::strong
                                                                             : Run::emphasis | Run::strong;
            return add(e->children.nodes(), styles | added, link);
        }
        case InlineNode::link: {
            const auto* l = node.as<markdown::InlineLink>();
            const QString url = slice(l->url).toString().trimmed();
            // Another scheme keeps its text and opens nothing.
            return add(l->children.nodes(), styles, isOpenableNoteLink(QUrl(url)) ? url : link);
        }
        case InlineNode::ext: {
            const auto* x = node.as<markdown::ExtensionInlineNode>();
            if (x->children.empty()) return append(slice(x->contentRange), styles | Run::strikethrough, link);
            return add(x->children.nodes(), styles | Run::strikethrough, link);
        }
        // Images, escapes, wiki links, embeds and formulas are not drawn here:
        // their source is the text.
        case InlineNode::image:
        case InlineNode::escape:
        case InlineNode::wikiLink:
        case InlineNode::imageEmbed:
        case InlineNode::inlineLatex: return append(slice(node.range()), styles, link);
        }
    }

    QStringView line_;
    std::vector<NoteInlineRun> runs_;
};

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

std::optional<std::vector<NoteInlineRun>> noteInlineRuns(QStringView line, const NoteInlineParse& parse) {
    try {
        NoteRunCollector collector(line);
        collector.add(parse ? parse(line) : parseNoteLine(line), 0, QString());
        return collector.take();
    } catch (const NoteLineRefused&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isOpenableNoteLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

NoteBodyDocument::NoteBodyDocument(QTextDocument& document, NoteInlineParse parse)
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
    const std::optional<std::vector<NoteInlineRun>> runs = noteInlineRuns(line, parse_);
    if (!runs) {
        cursor.insertText(withinOneNoteBlock(line), plain);
        return;
    }
    static const QString monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    for (const NoteInlineRun& run : *runs) {
        QTextCharFormat f = plain;
        if (run.styles & NoteInlineRun::strong) f.setFontWeight(QFont::Bold);
        if (run.styles & NoteInlineRun::emphasis) f.setFontItalic(true);
        if (run.styles & NoteInlineRun::strikethrough) f.setFontStrikeOut(true);
        if (run.styles & NoteInlineRun::code) {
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
