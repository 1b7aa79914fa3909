#pragma once
// The editor document's layout: Qt's own, except that it can gather a run of
// small changes spread over the note (Replace All and its undo, spelling
// marks on many blocks) and then lay out only the blocks they touched. Qt
// lays out again every block from the first change of an edit block to its
// last, and after each edit block places every later block again; for a
// thousand words replaced across a long note either way costs about as much
// as laying the whole note out.
#include <QTextCursor>
#include <QtGui/private/qtextdocumentlayout_p.h>

#include <optional>
#include <vector>

namespace editor {

class EditorDocumentLayout : public QTextDocumentLayout {
public:
    explicit EditorDocumentLayout(QTextDocument* document);

    // The layout of `document` when it is one of these.
    static EditorDocumentLayout* of(const QTextDocument& document);

    // While one lives, the document's changes are only noted; when the last
    // ends, the blocks they touched are laid out again and every later block
    // is placed once. Each change should be an edit block of its own: one
    // edit block over many places reaches the layout as one wide change.
    class Gathering {
    public:
        explicit Gathering(EditorDocumentLayout* layout);
        ~Gathering();
        Gathering(const Gathering&) = delete;
        Gathering& operator=(const Gathering&) = delete;

    private:
        EditorDocumentLayout* layout_;
    };

    bool isGathering() const { return gathering_ > 0; }

    // While one lives, a change of look only has the lines of the blocks it
    // touched laid out again where they stand; the blocks below are placed
    // later, in one walk, by `placeRestyled()`. Styling a long note in many
    // slices so walks the note once instead of once a slice. Unplaced blocks
    // are placed before anything at or below them is drawn or hit, and
    // before any other change is laid out.
    class Restyling {
    public:
        explicit Restyling(EditorDocumentLayout* layout);
        ~Restyling();
        Restyling(const Restyling&) = delete;
        Restyling& operator=(const Restyling&) = delete;

    private:
        EditorDocumentLayout* layout_;
    };

    bool hasUnplacedBlocks() const { return hasUnplaced_; }
    // Places every block from the first one restyled in place on.
    void placeRestyled();

    // While held, Qt's layout of a newly shown note stops after the lines it
    // has (the first screen, or as far as something asked for), and a change
    // of look under a `Restyling` to blocks it has not reached leaves them
    // for it: a long note's rest is styled first and laid out once, styled.
    // Anything asking for a place further down still lays out down to it.
    void holdSteps(bool held) { stepsHeld_ = held; }
    bool holdsSteps() const { return stepsHeld_; }
    // True while held steps have not reached the end of the note.
    bool isHoldingSteps() const { return stepsHeld_ && !document()->pageSize().isNull() && layoutStatus() != 100; }
    // Lays the whole note out again, in Qt's steps from the top.
    void layOutAgain();

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;

protected:
    void documentChanged(int from, int oldLength, int length) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void begin();
    void end();
    // Qt's own layout of a change.
    void layOut(int from, int oldLength, int length);
    // The blocks a change of look touched, their lines laid out again where
    // they stand; false (nothing done) where Qt's own layout is needed.
    bool restyleInPlace(int from, int oldLength, int length);
    // The last block laid out whose top is at or above `y`, while Qt lays
    // the note out in steps.
    QTextBlock laidOutBlockAbove(qreal y) const;
    // Whether anything from `y` down depends on blocks not placed yet.
    bool reachesUnplaced(qreal y) const;
    // Whether each gathered block can be laid out alone: the note's plain
    // flow (no frames, tables or floats, no paging, no lists or indents).
    bool canLayOutAlone(const std::vector<QTextBlock>& blocks) const;
    // The block's lines, broken and placed within the block as Qt's own
    // layout places them; the block itself is placed afterwards.
    void layOutLines(const QTextBlock& block) const;

    int gathering_ = 0;
    int blockCountAtStart_ = 0;
    bool laidOutAtStart_ = false;
    std::vector<int> blockNumbers_;
    // The span of all gathered changes, in the document as it is now.
    int spanFrom_ = -1;
    int spanEnd_ = -1;
    int restyling_ = 0;
    // At the first block whose lines were laid out again but not placed,
    // while `hasUnplaced_`. The cursor lives as long as the layout: the end
    // of an edit still reports the cursors the edit moved, so none may die
    // inside the layout's handling of a change.
    QTextCursor unplaced_;
    bool hasUnplaced_ = false;
    bool stepsHeld_ = false;
};

}  // namespace editor
