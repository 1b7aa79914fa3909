#pragma once
// A pipe table drawn as a finished table: a bold header on a faint band, a
// one-pixel grid, cells wrapped within their column's width and aligned per
// column, with emphasis, code, formulas and extension spans formatted.
// Rendering prepares the cell layouts and the geometry once; the picture
// draws itself at any scale, only the rows that meet the clip.
#include "editor/EditorImage.h"
#include "markdown/MarkdownEditorServices.h"
#include "markdown/MarkdownEditorTheme.h"
#include "markdown/MarkdownExtension.h"
#include "markdown/MarkdownStyler.h"

#include <QFont>
#include <QImage>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace editor {

struct TableRenderInputs {
    QFont baseFont;  // the body font, its size in pixels
    const markdown::MarkdownEditorTheme& theme;
    QColor codeBackground;
    const markdown::LatexRenderer& latex;
    core::theme::Appearance appearance = core::theme::Appearance::light;
    double availableWidth = 500;
    const markdown::MarkdownExtensions& extensions;
};

class TableImage final : public EditorImage {
public:
    static constexpr double rule = 1;
    static constexpr double cellInsetX = 12;
    static constexpr double cellInsetY = 6;
    static constexpr double leastColumnWidth = 16;

    // A formula drawn at a character of a cell.
    struct CellPicture {
        int position = 0;
        QImage image;
        QSizeF size;
        double baselineOffset = 0;
    };
    struct Cell {
        std::unique_ptr<QTextLayout> layout;
        std::vector<CellPicture> pictures;
        double naturalWidth = 0;
        double xOffset = 0;  // the alignment of a cell kept on its one measured line
    };

    static std::shared_ptr<const TableImage> render(const markdown::MarkdownStyler::ParsedTable& table,
                                                    const TableRenderInputs& in);

    QSizeF size() const override { return size_; }
    void paint(QPainter& painter, const QRectF& target) const override;

    const std::vector<double>& columnWidths() const { return columnWidths_; }
    const std::vector<double>& rowHeights() const { return rowHeights_; }  // the header first
    const std::vector<double>& columnEdges() const { return columnEdges_; }
    const std::vector<double>& rowEdges() const { return rowEdges_; }
    // Row 0 is the header.
    const QTextLayout& cellLayout(std::size_t row, std::size_t column) const {
        return *cells_[row * columnWidths_.size() + column].layout;
    }
    QColor borderColor() const { return border_; }
    QColor headerBandColor() const { return band_; }
    // Roughly what the prepared layouts hold, in bytes.
    qint64 cost() const { return cost_; }

    // Column widths from the two measures and the room for content: natural
    // widths when they fit or there is no room, least widths when even they
    // do not fit, else the room above the least widths shared in proportion
    // to each column's wish, rounded down.
    static std::vector<double> distributeWidths(const std::vector<double>& natural, const std::vector<double>& least,
                                                double budget);

private:
    std::vector<Cell> cells_;  // row by row, the header first
    std::vector<double> columnWidths_;
    std::vector<double> rowHeights_;
    std::vector<double> columnEdges_;
    std::vector<double> rowEdges_;
    QColor border_;
    QColor band_;
    QColor text_;
    QSizeF size_;
    qint64 cost_ = 0;
};

}  // namespace editor
