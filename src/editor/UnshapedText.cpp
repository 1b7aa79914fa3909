/*
 * Answers whether a text looks the same without shaping by laying it out twice on one line, once
 * with shaping and once without, and comparing glyph runs and widths. Answers are kept in one
 * process-wide hash. A single mutex guards that hash and the answer tests can force, and it is
 * released while the two layouts run.
 */
#include "editor/UnshapedText.h"

#include <QGlyphRun>
#include <QHash>
#include <QMutex>
#include <QRawFont>
#include <QTextLayout>

namespace editor {

namespace {

// `text` on one line in `font`: its glyph runs and its width.
struct TextOnOneLine {
    QList<QGlyphRun> runs;
    qreal width = 0;
};

TextOnOneLine layOutOnOneLine(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return {layout.glyphRuns(), line.naturalTextWidth()};
}

bool sameGlyphsAndWidth(const TextOnOneLine& a, const TextOnOneLine& b) {
    if (a.width != b.width || a.runs.size() != b.runs.size()) return false;
    for (qsizetype i = 0; i < a.runs.size(); ++i) {
        const QGlyphRun& x = a.runs[i];
        const QGlyphRun& y = b.runs[i];
        // A glyph index only has meaning within its own font, so the raw fonts have to agree as
        // well as the indexes.
        if (x.glyphIndexes() != y.glyphIndexes() || x.positions() != y.positions() ||
            x.rawFont().familyName() != y.rawFont().familyName() || x.rawFont().pixelSize() != y.rawFont().pixelSize())
            return false;
    }
    return true;
}

QMutex unshapedAnswersMutex;
QHash<QString, bool> unshapedAnswers;
std::optional<bool> unshapedAnswerForTesting;

}  // namespace

void UnshapedText::setAnswerForTesting(std::optional<bool> answer) {
    QMutexLocker lock(&unshapedAnswersMutex);
    unshapedAnswerForTesting = answer;
}

bool UnshapedText::looksTheSame(const QString& text, const QFont& font) {
    if (text.isEmpty()) return false;
    QFont shaped = font;
    // The incoming font may already prefer no shaping; clearing the flag first makes the two
    // layouts really differ.
    shaped.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() & ~QFont::PreferNoShaping));
    QFont unshaped = shaped;
    unshaped.setStyleStrategy(QFont::StyleStrategy(shaped.styleStrategy() | QFont::PreferNoShaping));

    const QString key = shaped.key() + QChar(0x1f) + text;
    {
        QMutexLocker lock(&unshapedAnswersMutex);
        if (unshapedAnswerForTesting) return *unshapedAnswerForTesting;
        if (auto it = unshapedAnswers.constFind(key); it != unshapedAnswers.constEnd()) return *it;
    }
    // Two threads may both work out the same key here; the second insert just replaces an equal
    // answer.
    const bool same = sameGlyphsAndWidth(layOutOnOneLine(text, shaped), layOutOnOneLine(text, unshaped));
    QMutexLocker lock(&unshapedAnswersMutex);
    if (unshapedAnswers.size() >= 4096) unshapedAnswers.clear();
    unshapedAnswers.insert(key, same);
    return same;
}

}  // namespace editor
