#pragma once
// Where each block of a laid-out document and each of its lines stands, to
// compare a layout with the one laying the whole document out again gives.
#include <QAbstractTextDocumentLayout>
#include <QDebug>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <string>
#include <vector>

namespace editortest {

// Where each block and each of its lines stands, to compare two layouts.
struct LayoutGeometry {
    struct Line {
        int start = 0;
        int length = 0;
        QRectF rect;
        double naturalWidth = 0;
        friend bool operator==(const Line&, const Line&) = default;
    };
    std::vector<QRectF> blocks;
    std::vector<std::vector<Line>> lines;
    QSizeF size;
    friend bool operator==(const LayoutGeometry&, const LayoutGeometry&) = default;
};

inline LayoutGeometry geometryOf(const QTextDocument& document) {
    LayoutGeometry g;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        g.blocks.push_back(document.documentLayout()->blockBoundingRect(b));
        std::vector<LayoutGeometry::Line>& lines = g.lines.emplace_back();
        const QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines.push_back({line.textStart(), line.textLength(), line.rect(), line.naturalTextWidth()});
        }
    }
    g.size = document.documentLayout()->documentSize();
    return g;
}

// The first block where two layouts differ, for the failure message.
inline std::string firstDifference(const LayoutGeometry& a, const LayoutGeometry& b) {
    for (std::size_t i = 0; i < std::min(a.blocks.size(), b.blocks.size()); ++i) {
        if (a.blocks[i] == b.blocks[i] && a.lines[i] == b.lines[i]) continue;
        QString out;
        QDebug(&out) << "block" << i << a.blocks[i] << "against" << b.blocks[i] << "lines" << a.lines[i].size()
                     << "against" << b.lines[i].size();
        return out.toStdString();
    }
    return a.size == b.size ? std::string() : "the document's size";
}

// Whether `document` stands as laying it all out again puts it; the first
// block that does not, for the failure message.
inline std::string differenceFromWholeLayout(QTextDocument& document) {
    const LayoutGeometry now = geometryOf(document);
    document.markContentsDirty(0, document.characterCount());
    return now == geometryOf(document) ? std::string() : firstDifference(now, geometryOf(document));
}

}  // namespace editortest
