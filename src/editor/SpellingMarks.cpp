#include "editor/SpellingMarks.h"

#include "editor/EditorDocumentLayout.h"
#include "editor/LayoutBridge.h"
#include "editor/SpellChecker.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>

namespace editor {

namespace {

// What a block was checked against: its text (as a hash; the document
// keeps no revisions without its undo) and the rules' generation.
class SpellingBlockState : public QTextBlockUserData {
public:
    SpellingBlockState(size_t textHash, int generation) : textHash(textHash), generation(generation) {}
    size_t textHash;
    int generation;
};

bool isSpellingMarkFormat(const QTextLayout::FormatRange& r) {
    return r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline;
}

// Words worth a look: letters (an apostrophe inside is fine), no digits.
bool isCheckableWord(QStringView word) {
    bool letter = false;
    for (const QChar c : word) {
        if (c.isDigit()) return false;
        if (c.isLetter()) letter = true;
    }
    return letter && word.size() > 1;
}

// An edit over more blocks than this (a note opened or replaced) is left to
// the check of the blocks in view: checking and marking all of a long note
// at once would lay it all out and hold the window.
constexpr int kEditedBlocksCheckedAtOnce = 200;

}  // namespace

SpellingMarks::SpellingMarks(QTextEdit& view, std::shared_ptr<const SpellChecker> checker, Policy policy)
    : QObject(&view),
      view_(view),
      checker_(std::move(checker)),
      policy_(std::move(policy)) {
    idle_.setSingleShot(true);
    idle_.setInterval(120);
    connect(&idle_, &QTimer::timeout, this, &SpellingMarks::checkVisibleBlocks);
    edited_.setSingleShot(true);
    edited_.setInterval(0);
    connect(&edited_, &QTimer::timeout, this, &SpellingMarks::checkEdited);
    connect(view_.verticalScrollBar(), &QScrollBar::valueChanged, this, &SpellingMarks::scheduleVisible);
    // A word left at the caret is checked once the caret leaves it.
    connect(&view_, &QTextEdit::cursorPositionChanged, this, &SpellingMarks::scheduleVisible);
    connect(view_.document(), &QTextDocument::contentsChange, this, &SpellingMarks::documentChanged);
    scheduleVisible();
}

SpellingMarks::~SpellingMarks() = default;

QTextCharFormat SpellingMarks::markFormat() {
    QTextCharFormat f;
    f.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    f.setUnderlineColor(Qt::red);
    return f;
}

void SpellingMarks::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    ++generation_;
    if (on) {
        scheduleVisible();
        return;
    }
    const EditorDocumentLayout::Gathering gathering(EditorDocumentLayout::of(*view_.document()));
    for (QTextBlock b = view_.document()->begin(); b.isValid(); b = b.next()) setBlockMarks(b, {});
}

void SpellingMarks::invalidate() {
    ++generation_;
    scheduleVisible();
}

void SpellingMarks::scheduleVisible() {
    if (enabled_) idle_.start();
}

void SpellingMarks::documentChanged(int position, int removed, int added) {
    if (!enabled_ || !followsChanges_) return;
    // A change of formats looks the same as a same-length edit; the blocks'
    // revisions tell them apart when they are checked.
    Q_UNUSED(removed);
    addPendingEdit({position, added});
}

void SpellingMarks::textEdited(const std::vector<markdown::TextRange>& ranges) {
    if (!enabled_) return;
    for (const markdown::TextRange& r : ranges) addPendingEdit(r);
}

void SpellingMarks::addPendingEdit(markdown::TextRange edit) {
    // Kept apart, so that edits far from each other do not make every block
    // between them checked; ranges that meet become one.
    auto it = std::lower_bound(pendingEdits_.begin(), pendingEdits_.end(), edit.location,
                               [](const markdown::TextRange& r, qsizetype at) { return r.end() < at; });
    auto last = it;
    while (last != pendingEdits_.end() && last->location <= edit.end()) {
        edit =
            markdown::TextRange::fromBounds(std::min(edit.location, last->location), std::max(edit.end(), last->end()));
        ++last;
    }
    it = pendingEdits_.erase(it, last);
    pendingEdits_.insert(it, edit);
    edited_.start();
    scheduleVisible();
}

void SpellingMarks::checkEdited() {
    if (pendingEdits_.empty()) return;
    const std::vector<markdown::TextRange> edits = std::move(pendingEdits_);
    pendingEdits_.clear();
    QTextDocument* doc = view_.document();
    const int last = std::max(doc->characterCount() - 1, 0);
    // The edited blocks, runs of them that touch joined.
    std::vector<std::pair<QTextBlock, QTextBlock>> runs;
    int blocks = 0;
    for (const markdown::TextRange& edit : edits) {
        const QTextBlock first = doc->findBlock(int(std::min<qsizetype>(edit.location, last)));
        QTextBlock end = doc->findBlock(int(std::min<qsizetype>(edit.end(), last)));
        if (!first.isValid()) continue;
        if (!end.isValid()) end = first;
        if (!runs.empty() && first.blockNumber() <= runs.back().second.blockNumber() + 1) {
            if (end.blockNumber() > runs.back().second.blockNumber()) {
                blocks += end.blockNumber() - runs.back().second.blockNumber();
                runs.back().second = end;
            }
            continue;
        }
        runs.emplace_back(first, end);
        blocks += end.blockNumber() - first.blockNumber() + 1;
    }
    if (blocks > kEditedBlocksCheckedAtOnce) {
        checkVisibleBlocks();
        return;
    }
    // The word being typed at the caret is left alone until it is finished.
    const QTextCursor caret = view_.textCursor();
    const qsizetype typingAt = caret.hasSelection() ? -1 : caret.position();
    for (const auto& [first, end] : runs) checkBlocks(first, end, true, typingAt);
}

void SpellingMarks::checkVisibleBlocks() {
    if (!enabled_) return;
    QTextDocument* doc = view_.document();
    const QPointF offset(view_.horizontalScrollBar()->value(), view_.verticalScrollBar()->value());
    // The blocks under the viewport (in a page the view may be taller than
    // the window; its visible part is what its parent shows).
    QRect visible = view_.viewport()->rect();
    if (const QRegion shown = view_.viewport()->visibleRegion(); !shown.isEmpty())
        visible = shown.boundingRect();
    else  // not on screen at this moment (a page being laid out): its first window's worth, not all of a long note
        visible.setHeight(std::min(visible.height(), view_.window()->height()));
    const LayoutBridge bridge(*doc);
    const QTextBlock first = bridge.blockAtY(visible.top() + offset.y());
    const QTextBlock last = bridge.blockAtY(visible.bottom() + offset.y());
    const QTextCursor caret = view_.textCursor();
    const qsizetype typingAt = view_.hasFocus() && !caret.hasSelection() ? caret.position() : -1;
    if (first.isValid()) checkBlocks(first, last.isValid() ? last : first, true, typingAt);
}

void SpellingMarks::checkBlocks(const QTextBlock& first, const QTextBlock& last, bool onlyStale, qsizetype typingAt) {
    const markdown::TextRange span = markdown::TextRange::fromBounds(first.position(), last.position() + last.length());
    const Exclusions excluded = policy_ ? policy_(span) : Exclusions{};
    const auto allowed = [&](markdown::TextRange word) {
        for (const markdown::TextRange& r : excluded.overlapping)
            if (r.intersects(word)) return false;
        for (const markdown::TextRange& r : excluded.containingStart)
            if (r.location <= word.location && word.location <= r.end()) return false;
        return true;
    };
    // Each block whose marks change is laid out again; the blocks after
    // them are placed once, not once per block.
    const EditorDocumentLayout::Gathering gathering(EditorDocumentLayout::of(*view_.document()));
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        auto* state = static_cast<SpellingBlockState*>(b.userData());
        const QString text = b.text();
        const size_t hash = qHash(text);
        const bool fresh = state && state->textHash == hash && state->generation == generation_;
        if (!onlyStale || !fresh) {
            std::vector<markdown::TextRange> local;
            bool skipped = false;
            QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
            qsizetype start = -1;
            for (qsizetype at = words.toNextBoundary(); at >= 0; at = words.toNextBoundary()) {
                const auto reasons = words.boundaryReasons();
                if (start >= 0 && (reasons & QTextBoundaryFinder::EndOfItem)) {
                    const QStringView word = QStringView(text).sliced(start, at - start);
                    const markdown::TextRange range{b.position() + start, at - start};
                    if (range.end() == typingAt)
                        skipped = true;
                    else if (isCheckableWord(word) && allowed(range) && !checker_->isCorrect(word))
                        local.push_back({start, at - start});
                    start = -1;
                }
                if (reasons & QTextBoundaryFinder::StartOfItem) start = at;
            }
            setBlockMarks(b, local);
            // A block with a word left for later is looked at again.
            b.setUserData(new SpellingBlockState(skipped ? 0 : hash, generation_));
        }
        if (b == last) break;
    }
}

void SpellingMarks::setBlockMarks(const QTextBlock& block, const std::vector<markdown::TextRange>& local) {
    QTextLayout* layout = block.layout();
    if (!layout) return;
    // An input method's preedit formats live in the same place: leave them be.
    if (!layout->preeditAreaText().isEmpty()) return;
    const QList<QTextLayout::FormatRange> old = layout->formats();
    QList<QTextLayout::FormatRange> formats = old;
    formats.removeIf(isSpellingMarkFormat);
    const QTextCharFormat mark = markFormat();
    for (const markdown::TextRange& r : local) formats.push_back({int(r.location), int(r.length), mark});
    // The same marks again relay out nothing.
    if (formats == old) return;
    // A render-only change: no document format, no history step, no report.
    const QSignalBlocker quiet(view_.document());
    layout->setFormats(formats);
    view_.document()->markContentsDirty(block.position(), block.length());
    view_.viewport()->update();
}

std::vector<markdown::TextRange> SpellingMarks::marks() const {
    std::vector<markdown::TextRange> out;
    for (QTextBlock b = view_.document()->begin(); b.isValid(); b = b.next()) {
        if (!b.layout()) continue;
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            if (isSpellingMarkFormat(r)) out.push_back({b.position() + r.start, r.length});
    }
    return out;
}

std::optional<markdown::TextRange> SpellingMarks::markAt(qsizetype position) const {
    const QTextBlock b = view_.document()->findBlock(int(position));
    if (!b.isValid() || !b.layout()) return std::nullopt;
    for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
        const markdown::TextRange range{b.position() + r.start, r.length};
        if (isSpellingMarkFormat(r) && range.location <= position && position <= range.end()) return range;
    }
    return std::nullopt;
}

}  // namespace editor

#include "moc_SpellingMarks.cpp"
