#include "editor/TableImage.h"

#include "markdown/ExtensionRegistry.h"
#include "markdown/InlineParser.h"
#include "markdown/MarkdownAttributes.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>

namespace editor {

using markdown::InlineNode;
using markdown::TextRange;

namespace {

struct TableCellText {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    std::vector<TableImage::CellPicture> pictures;
};

// Appends a cell's parsed text with its formats: emphasis as font traits,
// code on its background, links and embeds as written, escapes without the
// backslash, formulas as pictures when the renderer draws them.
// What every cell of one rendering shares.
struct TableCellShared {
    explicit TableCellShared(const TableRenderInputs& in) {
        codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        codeFont.setPixelSize(std::max(1, in.baseFont.pixelSize()));
        body = in.theme.bodyText.resolve(in.appearance);
        codeExtra.setBackground(in.codeBackground);
        for (const auto& e : in.extensions)
            if (e) extensions.insert(e->id(), e.get());  // a repeated id: the last wins
    }
    // `font` with emphasis added, made once per table: the same font object
    // for every run lets the formats below be found by its address.
    const QFont& emphasized(const QFont& font, bool italic, bool bold) {
        for (const EmphasisFont& known : emphasisFonts)
            if (known.from == &font && known.italic == italic && known.bold == bold) return known.font;
        QFont next = font;
        if (italic) next.setItalic(true);
        if (bold) next.setBold(true);
        return emphasisFonts.push_back({&font, italic, bold, next}), emphasisFonts.back().font;
    }
    // The format of a run in `font` with `extra` merged. A table's runs use
    // a few fonts over and over; building each format once lets the cells
    // share its data, which Qt then hashes and resolves to a font once.
    // Fonts come from the cell, `codeFont` or `emphasized`, so their
    // addresses tell them apart.
    QTextCharFormat runFormat(const QFont& font, const QTextCharFormat& extra) {
        for (const RunFormat& known : runFormats)
            if (known.font == &font && known.extra == extra) return known.format;
        QTextCharFormat f;
        f.setFont(font, QTextCharFormat::FontPropertiesAll);
        f.setForeground(body);
        f.merge(extra);
        if (runFormats.size() < 16) runFormats.push_back({&font, extra, f});
        return f;
    }

    QFont codeFont;
    QColor body;
    QTextCharFormat codeExtra;  // code sits on its background
    QHash<QString, const markdown::MarkdownExtension*> extensions;

private:
    struct EmphasisFont {
        const QFont* from;
        bool italic;
        bool bold;
        QFont font;
    };
    struct RunFormat {
        const QFont* font;
        QTextCharFormat extra;
        QTextCharFormat format;
    };
    std::deque<EmphasisFont> emphasisFonts;  // stable addresses
    std::vector<RunFormat> runFormats;
};

class TableCellBuilder {
public:
    TableCellBuilder(const TableRenderInputs& in, TableCellShared& shared, QStringView source, const QFont& cellFont,
                     TableCellText& out)
        : in_(in),
          shared_(shared),
          source_(source),
          cellFont_(&cellFont),
          out_(out) {}

    void append(std::span<const InlineNode> nodes, const QFont& font) {
        for (const InlineNode& node : nodes) appendNode(node, font);
    }

private:
    void appendText(QStringView text, const QFont& font, const QTextCharFormat& extra = {}) {
        if (text.isEmpty()) return;
        // Text in the cell's own font and colour needs no format: the
        // layout has the font, the painter the colour.
        if (&font == cellFont_ && extra.isEmpty() && extensionDepth_ == 0) {
            out_.text += text;
            return;
        }
        out_.formats.append({int(out_.text.size()), int(text.size()), shared_.runFormat(font, extra)});
        out_.text += text;
    }
    QStringView slice(TextRange r) const { return source_.mid(r.location, r.length); }

    void appendNode(const InlineNode& node, const QFont& font) {
        switch (node.kind()) {
        case InlineNode::text: appendText(slice(node.range()), font); break;
        case InlineNode::code:
            appendText(slice(node.as<markdown::InlineCode>()->content), shared_.codeFont, shared_.codeExtra);
            break;
        case InlineNode::emphasis: {
            const auto* e = node.as<markdown::InlineEmphasis>();
            append(e->children.nodes(), shared_.emphasized(font, e->kind != markdown::EmphasisKind::bold,
                                                           e->kind != markdown::EmphasisKind::italic));
            break;
        }
        case InlineNode::inlineLatex:
            if (const auto r = in_.latex.render(slice(node.as<markdown::InlineLatex>()->content).toString(),
                                                double(in_.baseFont.pixelSize()), in_.theme);
                r && !r->image.isNull()) {
                // A no-break space as wide as the picture holds its place.
                QTextCharFormat place;
                place.setForeground(QColor(Qt::transparent));
                const double space = QFontMetricsF(font).horizontalAdvance(QChar(0x00A0));
                place.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                place.setFontLetterSpacing(r->size.width() - space);
                out_.pictures.push_back({int(out_.text.size()), r->image, r->size, r->baselineOffset});
                appendText(QStringView(u"\u00A0"), font, place);
            } else {
                appendText(slice(node.range()), font);
            }
            break;
        case InlineNode::escape: appendText(slice(node.as<markdown::InlineEscape>()->character), font); break;
        case InlineNode::ext: {
            const auto* x = node.as<markdown::ExtensionInlineNode>();
            const qsizetype firstFormat = out_.formats.size();
            ++extensionDepth_;
            if (!x->children.empty())
                append(x->children.nodes(), font);
            else
                appendText(slice(x->contentRange), font);
            --extensionDepth_;
            const markdown::MarkdownExtension* extension = shared_.extensions.value(x->extensionID);
            if (extension && out_.formats.size() > firstFormat) {
                QTextCharFormat attrs = extension->contentAttributes(in_.theme);
                const QVariant block = attrs.property(markdown::attributes::markdownBlockBackground);
                if (block.canConvert<QColor>()) {
                    attrs.clearProperty(markdown::attributes::markdownBlockBackground);
                    attrs.setBackground(block.value<QColor>());
                }
                for (qsizetype i = firstFormat; i < out_.formats.size(); ++i) out_.formats[i].format.merge(attrs);
            }
            break;
        }
        case InlineNode::link:
        case InlineNode::image:
        case InlineNode::wikiLink:
        case InlineNode::imageEmbed: appendText(slice(node.range()), font); break;
        }
    }

    const TableRenderInputs& in_;
    TableCellShared& shared_;
    QStringView source_;
    const QFont* cellFont_;
    int extensionDepth_ = 0;  // inside an extension span every run gets a format
    TableCellText& out_;
};

Qt::Alignment tableQtAlignment(markdown::MarkdownStyler::TableAlignment a) {
    switch (a) {
    case markdown::MarkdownStyler::TableAlignment::center: return Qt::AlignHCenter;
    case markdown::MarkdownStyler::TableAlignment::right: return Qt::AlignRight;
    case markdown::MarkdownStyler::TableAlignment::left: break;
    }
    return Qt::AlignLeft;
}

bool isTableCellBreak(QChar c) { return !c.isSurrogate() && c.isSpace(); }

// Whether x only grows with the text position on a cell's one line: no
// right-to-left or embedding characters, nothing outside the BMP.
bool runsLeftToRight(const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() < 0x0590) continue;
        if (ch.isSurrogate()) return false;
        switch (ch.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirLRI:
        case QChar::DirPDF:
        case QChar::DirPDI: return false;
        default: break;
        }
    }
    return true;
}

// `least`, the column's widest run without a break so far, widened by the
// runs of a cell measured on its one line. Each cursorToX walks the line,
// so runs that cannot be wider are not measured: no run is wider than the
// cell, and left to right a run is no wider than the stretch from the end
// of the run before it, nor than the rest of the cell.
double widestTableCellRun(const QTextLine& line, const QString& text, double naturalWidth, double least) {
    if (std::ceil(naturalWidth) <= least) return least;
    const bool leftToRight = runsLeftToRight(text);
    double previousEnd = 0;
    for (qsizetype i = 0; i < text.size();) {
        if (isTableCellBreak(text[i])) {
            ++i;
            continue;
        }
        if (leftToRight && std::ceil(naturalWidth - previousEnd) <= least) break;
        qsizetype e = i;
        while (e < text.size() && !isTableCellBreak(text[e])) ++e;
        if (leftToRight) {
            const double end = line.cursorToX(int(e));
            if (std::ceil(end - previousEnd) > least) least = std::max(least, std::ceil(end - line.cursorToX(int(i))));
            previousEnd = end;
        } else {
            least = std::max(least, std::ceil(line.cursorToX(int(e)) - line.cursorToX(int(i))));
        }
        i = e;
    }
    return least;
}

// Lays a measured cell out again at its column's width and returns its
// height. The measuring layout is still open: dropping its one line and
// making new ones reuses the shaped glyphs (cache enabled), where a second
// beginLayout would shape the whole cell again.
double layOutTableCellAgain(QTextLayout& layout, const QTextOption& option, double width) {
    layout.clearLayout();
    layout.setTextOption(option);
    double height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

}  // namespace

std::vector<double> TableImage::distributeWidths(const std::vector<double>& natural, const std::vector<double>& least,
                                                 double budget) {
    const double naturalSum = std::accumulate(natural.begin(), natural.end(), 0.0);
    const double leastSum = std::accumulate(least.begin(), least.end(), 0.0);
    if (budget <= 0 || budget >= naturalSum) return natural;
    if (budget <= leastSum) return least;
    std::vector<double> out(natural.size());
    for (std::size_t i = 0; i < natural.size(); ++i)
        out[i] = least[i] + std::floor((natural[i] - least[i]) / (naturalSum - leastSum) * (budget - leastSum));
    return out;
}

std::shared_ptr<const TableImage> TableImage::render(const markdown::MarkdownStyler::ParsedTable& table,
                                                     const TableRenderInputs& in) {
    auto image = std::make_shared<TableImage>();
    const std::size_t columns = table.alignments.size();
    const std::size_t rows = table.rows.size();
    const QColor muted = in.theme.mutedText.resolve(in.appearance);
    image->border_ = muted;
    image->border_.setAlphaF(0.5f);
    image->text_ = in.theme.bodyText.resolve(in.appearance);
    image->band_ = muted;
    image->band_.setAlphaF(0.08f);

    QFont headerFont = in.baseFont;
    headerFont.setBold(true);
    const auto registry = markdown::ExtensionRegistry::make(in.extensions);
    TableCellShared shared(in);

    // Cell texts, measured on one unwrapped line: the natural width and the
    // widest run without a break.
    std::vector<double> natural(columns, leastColumnWidth);
    std::vector<double> least(columns, leastColumnWidth);
    image->cells_.reserve((rows + 1) * columns);
    qint64 characters = 0;
    for (std::size_t r = 0; r <= rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const QString source = r == 0 ? table.header.value(qsizetype(c)) : table.rows[r - 1].value(qsizetype(c));
            const QFont& font = r == 0 ? headerFont : in.baseFont;
            TableCellText text;
            text.text.reserve(source.size());  // a cell shows at most its source
            TableCellBuilder builder(in, shared, source, font, text);
            markdown::InlineParser::parse(source, *registry, 0,
                                          [&](std::span<const InlineNode> nodes) { builder.append(nodes, font); });
            characters += text.text.size();

            Cell cell{std::make_unique<QTextLayout>(text.text, font), std::move(text.pictures), 0, 0};
            cell.layout->setFormats(text.formats);
            QTextOption option(Qt::AlignLeft);
            option.setWrapMode(QTextOption::NoWrap);
            cell.layout->setTextOption(option);
            // Shaped once: measured, laid out again and painted from the same
            // glyphs. The layout stays open until the cell has its width.
            cell.layout->setCacheEnabled(true);
            cell.layout->beginLayout();
            QTextLine line = cell.layout->createLine();
            if (line.isValid()) line.setLineWidth(1e6);
            if (line.isValid()) {
                cell.naturalWidth = line.naturalTextWidth();
                natural[c] = std::max(natural[c], std::ceil(line.naturalTextWidth()));
                least[c] = widestTableCellRun(line, text.text, cell.naturalWidth, least[c]);
            }
            image->cells_.push_back(std::move(cell));
        }
    }

    const double budget = in.availableWidth - cellInsetX * 2 * double(columns) - double(columns + 1) * rule;
    image->columnWidths_ = distributeWidths(natural, least, budget);

    // Row heights from each cell laid out at its column's width. A cell
    // that fits keeps the line it was measured on, shifted for its
    // alignment; only a cell wider than its column is laid out again.
    const QFontMetricsF metrics(in.baseFont);
    const double leastHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    image->rowHeights_.assign(rows + 1, leastHeight);
    std::vector<QTextOption> wrapping;
    wrapping.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        wrapping.emplace_back(tableQtAlignment(table.alignments[c]));
        wrapping.back().setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    for (std::size_t r = 0; r <= rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            Cell& cell = image->cells_[r * columns + c];
            QTextLayout& layout = *cell.layout;
            const double width = image->columnWidths_[c];
            double height = 0;
            if (layout.lineCount() == 1 && cell.naturalWidth <= width) {
                const double room = width - cell.naturalWidth;
                const Qt::Alignment a = tableQtAlignment(table.alignments[c]);
                cell.xOffset = a == Qt::AlignRight ? room : a == Qt::AlignHCenter ? std::floor(room / 2) : 0;
                height = layout.lineAt(0).height();
                layout.endLayout();
            } else {
                height = layOutTableCellAgain(layout, wrapping[c], width);
            }
            image->rowHeights_[r] = std::max(image->rowHeights_[r], std::ceil(height));
        }
    }

    image->columnEdges_ = {rule};
    for (double w : image->columnWidths_)
        image->columnEdges_.push_back(image->columnEdges_.back() + w + 2 * cellInsetX + rule);
    image->rowEdges_ = {rule};
    for (double h : image->rowHeights_) image->rowEdges_.push_back(image->rowEdges_.back() + h + 2 * cellInsetY + rule);
    image->size_ = QSizeF(image->columnEdges_.back(), image->rowEdges_.back());
    image->cost_ = qint64(image->cells_.size()) * 512 + characters * 64;
    return image;
}

void TableImage::paint(QPainter& painter, const QRectF& target) const {
    if (size_.isEmpty() || target.isEmpty()) return;
    const double w = size_.width();
    const double h = size_.height();
    painter.save();
    painter.translate(target.topLeft());
    painter.scale(target.width() / w, target.height() / h);
    const QRectF clip =
        painter.hasClipping() ? painter.clipBoundingRect().intersected(QRectF(0, 0, w, h)) : QRectF(0, 0, w, h);
    if (clip.isEmpty()) {
        painter.restore();
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.fillRect(QRectF(rule, rule, w - 2 * rule, rowHeights_[0] + 2 * cellInsetY), band_);
    painter.setPen(QPen(border_, rule));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));

    // The rows that meet the clip, and the rules beside them.
    const std::size_t columns = columnWidths_.size();
    const auto firstEdge = std::upper_bound(rowEdges_.begin(), rowEdges_.end(), clip.top());
    const std::size_t first = firstEdge == rowEdges_.begin() ? 0 : std::size_t(firstEdge - rowEdges_.begin()) - 1;
    const std::size_t last = std::min<std::size_t>(
        rowHeights_.size(),
        std::size_t(std::lower_bound(rowEdges_.begin(), rowEdges_.end(), clip.bottom()) - rowEdges_.begin()));
    const double top = rowEdges_[first];
    const double bottom = rowEdges_[std::min(last, rowEdges_.size() - 1)];
    for (std::size_t c = 1; c < columns; ++c)
        painter.drawLine(QPointF(columnEdges_[c] - 0.5, top), QPointF(columnEdges_[c] - 0.5, bottom));
    for (std::size_t r = std::max<std::size_t>(first, 1); r <= std::min(last, rowHeights_.size() - 1); ++r)
        painter.drawLine(QPointF(0, rowEdges_[r] - 0.5), QPointF(w, rowEdges_[r] - 0.5));

    painter.setPen(text_);
    for (std::size_t r = first; r < last; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const Cell& cell = cells_[r * columns + c];
            const QPointF at(columnEdges_[c] + cellInsetX + cell.xOffset, rowEdges_[r] + cellInsetY);
            cell.layout->draw(&painter, at);
            for (const CellPicture& p : cell.pictures) {
                const QTextLine line = cell.layout->lineForTextPosition(p.position);
                if (!line.isValid()) continue;
                const double x = line.cursorToX(p.position);
                const double baseline = line.y() + line.ascent();
                painter.drawImage(QRectF(at.x() + x, at.y() + baseline - p.baselineOffset - p.size.height(),
                                         p.size.width(), p.size.height()),
                                  p.image);
            }
        }
    }
    painter.restore();
}

}  // namespace editor
