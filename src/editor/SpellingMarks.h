#pragma once
// Red wavy underlines under misspelled words of a text view. They are
// render-only: kept in each block's layout (`QTextLayout::setFormats`), never
// in the document's formats or its history. The visible blocks are checked
// once the view is idle, an edited block right after its edit, each block
// again only when its text changed. Main thread only.
#include "markdown/TextRange.h"

#include <QObject>
#include <QTextBlock>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTextEdit;

namespace editor {

class SpellChecker;

class SpellingMarks : public QObject {
    Q_OBJECT
public:
    // Where marks may not go within `span`: a word overlapping one of
    // `overlapping`, or starting inside one of `containingStart` (ends included).
    struct Exclusions {
        std::vector<markdown::TextRange> overlapping;
        std::vector<markdown::TextRange> containingStart;
    };
    using Policy = std::function<Exclusions(markdown::TextRange span)>;

    SpellingMarks(QTextEdit& view, std::shared_ptr<const SpellChecker> checker, Policy policy);
    ~SpellingMarks() override;

    // Off clears every mark.
    void setEnabled(bool on);
    bool isEnabled() const { return enabled_; }
    // Checks the visible blocks that need it now (the idle timer calls this).
    void checkVisibleBlocks();
    // Forgets what was checked, for a change of rules; the visible blocks are
    // checked again when idle.
    void invalidate();
    // Off while the document changes only its look (the styling of a newly
    // opened note's rest): those blocks are checked once they are in view.
    void setFollowsChanges(bool on) { followsChanges_ = on; }
    // An edit of several ranges (in text order, in the text after it): only
    // their blocks are checked. Qt reports such an edit as one change from
    // the first range to the last, so the caller holds that off with
    // setFollowsChanges(false) while it edits.
    void textEdited(const std::vector<markdown::TextRange>& ranges);
    // The marks, document positions in order.
    std::vector<markdown::TextRange> marks() const;
    std::optional<markdown::TextRange> markAt(qsizetype position) const;
    const SpellChecker& checker() const { return *checker_; }

    static QTextCharFormat markFormat();

private:
    void scheduleVisible();
    void documentChanged(int position, int removed, int added);
    void addPendingEdit(markdown::TextRange edit);
    void checkEdited();
    // `typingAt`: the caret after a typed edit, where a word ending there is
    // not marked yet (-1: none).
    void checkBlocks(const QTextBlock& first, const QTextBlock& last, bool onlyStale, qsizetype typingAt = -1);
    void setBlockMarks(const QTextBlock& block, const std::vector<markdown::TextRange>& local);

    QTextEdit& view_;
    std::shared_ptr<const SpellChecker> checker_;
    Policy policy_;
    bool enabled_ = true;
    int generation_ = 1;
    QTimer idle_;
    QTimer edited_;
    bool followsChanges_ = true;
    // Edited ranges not checked yet, in text order, apart from each other.
    std::vector<markdown::TextRange> pendingEdits_;
};

}  // namespace editor
