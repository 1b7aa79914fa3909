#pragma once
// The find bar's marks over a text view: the current match and the others
// as extra selections, outside the document, so marking never makes a
// history step, a reparse or a restyle. Only the marks near the visible part
// are handed to Qt, refreshed as the text or its page scrolls, so a hundred
// thousand matches still paint fast.
#include "markdown/TextRange.h"

#include <QColor>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <optional>
#include <utility>
#include <vector>

class QTextEdit;

namespace editor {

class FindHighlights : public QObject {
    Q_OBJECT
public:
    // The format property that tells find's selections from any other.
    static constexpr int kFindHighlightProperty = 0x100000 + 56;

    explicit FindHighlights(QTextEdit* view);

    // Marks `ranges` (in text order, without overlaps); a range past the end
    // of the text is skipped.
    void show(std::vector<markdown::TextRange> ranges, qsizetype current, const QColor& currentColor,
              const QColor& otherColor);
    // Removes find's marks, and only those.
    void clear();
    // An edit replaced `edited` with `added` units: later marks move with the
    // text, a mark the edit touched goes.
    void textEdited(markdown::TextRange edited, qsizetype added);
    // The same for several edited ranges at once, each with the units that
    // replaced it: in text order, without overlaps, in the text before.
    void textEdited(const std::vector<std::pair<markdown::TextRange, qsizetype>>& edits);
    const std::vector<markdown::TextRange>& ranges() const { return ranges_; }
    qsizetype currentIndex() const { return current_; }
    // How many marks Qt holds now (the visible ones and a screen around them).
    qsizetype handedToView() const { return handed_; }

private:
    void refresh();
    void watchScrolling();

    QPointer<QTextEdit> view_;
    std::vector<markdown::TextRange> ranges_;
    qsizetype current_ = -1;
    QColor currentColor_;
    QColor otherColor_;
    qsizetype handed_ = 0;
    std::vector<QMetaObject::Connection> scrollConnections_;
};

}  // namespace editor
