// The text view's spelling: marks kept off code, formulas, links, wiki
// links, embeds, tables and whatever the stylers mark as not for spelling;
// the three switches, reported to the host; suggestions in the context menu.
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/SpellChecker.h"
#include "editor/SpellingMarks.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownToken.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTextBlock>

namespace editor {

namespace {

// Where spelling marks may not go within `span`.
SpellingMarks::Exclusions spellingExclusionsFor(NativeTextView& view, NativeTextViewCoordinator* coordinator,
                                                markdown::TextRange span) {
    // Collects exclusions from two sources: character formats already in the document, and tokens
    // of the parsed text. Formula ranges go into a list of their own, apart from the ranges that
    // count on overlap.
    SpellingMarks::Exclusions out;
    QTextDocument* doc = view.document();
    // Starts at the block holding the span's start and takes whole blocks until one begins at or
    // past its end, so a collected range may reach outside the span.
    for (QTextBlock b = doc->findBlock(int(span.location)); b.isValid() && b.position() < span.end(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().boolProperty(markdown::attributes::spellingSuppressed))
                out.overlapping.push_back({f.position(), f.length()});
        }
    // The parse comes from the coordinator; without one, the formats above are the whole answer.
    if (!coordinator) return out;
    const QString text = coordinator->text();
    const auto& parsed = coordinator->parsedDocument(text, std::nullopt);
    // Both comparisons include equality, so a token that merely touches the span counts: for a
    // span 10 to 20, a token 20 to 25 meets it.
    const auto meets = [&](markdown::TextRange r) { return r.location <= span.end() && span.location <= r.end(); };
    // The two character tests spare the token lists for most notes.
    if (text.contains(QLatin1Char('`')))
        for (const markdown::MarkdownToken& t : parsed.codeTokens)
            if (meets(t.range)) out.overlapping.push_back(t.range);
    if (text.contains(QLatin1Char('$')))
        for (const auto* list : {&parsed.latexTokens, &parsed.blockLatexTokens})
            for (const markdown::MarkdownToken& t : *list)
                if (meets(t.range)) out.containingStart.push_back(t.range);
    using Kind = markdown::MarkdownTokenKind;
    for (const markdown::MarkdownToken& t : parsed.tokenList()) {
        const auto k = t.kind.kind;
        if ((k == Kind::link || k == Kind::wikiLink || k == Kind::imageEmbed || k == Kind::table) && meets(t.range))
            out.overlapping.push_back(t.range);
    }
    return out;
}

}  // namespace

// Creates the marks on first need. Existing marks are returned even while checking is switched
// off; null means that checking is off with none made yet, or that there is no shared checker.
SpellingMarks* NativeTextView::ensureSpellingMarks() {
    if (spelling_ || !spellingPolicy_.continuousSpellChecking) return spelling_;
    std::shared_ptr<const SpellChecker> checker = SpellChecker::shared();
    if (!checker) return nullptr;
    // The callback reads coordinator_ each time it runs, so a coordinator set after the marks were
    // made is used too.
    spelling_ = new SpellingMarks(*this, std::move(checker), [this](markdown::TextRange span) {
        return spellingExclusionsFor(*this, coordinator_, span);
    });
    return spelling_;
}

// The policy is stored before anything else because ensureSpellingMarks() reads it. Creation waits
// for the event loop: if checking is off again by then nothing is made, and a second queued call
// finds the marks of the first.
void NativeTextView::setSpellCheckingPolicy(const markdown::SpellCheckingPolicy& policy) {
    spellingPolicy_ = policy;
    if (spelling_)
        spelling_->setEnabled(policy.continuousSpellChecking);
    else if (policy.continuousSpellChecking)
        QTimer::singleShot(0, this, [this] { ensureSpellingMarks(); });
}

// Shared end of the three toggles, which have already flipped their field: first the view takes
// the policy, then the coordinator is told.
void NativeTextView::didToggleSpelling() {
    setSpellCheckingPolicy(spellingPolicy_);
    if (coordinator_) coordinator_->didToggleSpellCheckingPolicy(spellingPolicy_);
}

void NativeTextView::toggleContinuousSpellChecking() {
    spellingPolicy_.continuousSpellChecking = !spellingPolicy_.continuousSpellChecking;
    didToggleSpelling();
}

void NativeTextView::toggleGrammarChecking() {
    spellingPolicy_.grammarChecking = !spellingPolicy_.grammarChecking;
    didToggleSpelling();
}

void NativeTextView::toggleAutomaticSpellingCorrection() {
    spellingPolicy_.automaticSpellingCorrection = !spellingPolicy_.automaticSpellingCorrection;
    didToggleSpelling();
}

QMenu* NativeTextView::buildContextMenu(const QPoint& viewportPoint) {
    QMenu* menu = buildEditingMenu();
    // Null for an empty menu, in which case insertAction() appends. Inserting each entry before
    // this same action keeps the suggestions in the checker's order.
    QAction* first = menu->actions().value(0);
    // Suggestions for the marked word under the pointer, at the top.
    const QTextCursor at = cursorForPosition(viewportPoint);
    // A suggestion edits the text, so a read-only view offers none.
    if (spelling_ && coordinator_ && !isReadOnly())
        if (const std::optional<markdown::TextRange> mark = spelling_->markAt(at.position())) {
            const QString word = coordinator_->text().mid(mark->location, mark->length);
            const QStringList suggestions = spelling_->checker().suggestions(word, 5);
            for (const QString& suggestion : suggestions) {
                auto* action = new QAction(suggestion, menu);
                // The guarded pointer turns null if the coordinator is destroyed before the action
                // fires. Range and suggestion are copied, so they outlast this loop.
                const QPointer<NativeTextViewCoordinator> coordinator = coordinator_;
                const markdown::TextRange range = *mark;
                connect(action, &QAction::triggered, this, [coordinator, range, suggestion] {
                    if (!coordinator) return;
                    // Breaking before and after the edit keeps the replacement from merging with
                    // neighbouring typing into one undo step.
                    coordinator->breakUndoCoalescing();
                    coordinator->proposeEdit(range, suggestion, NativeTextViewCoordinator::EditOrigin::command,
                                             QStringLiteral("Spelling Change"));
                    coordinator->breakUndoCoalescing();
                });
                menu->insertAction(first, action);
            }
            if (suggestions.isEmpty()) {
                auto* none = new QAction(QStringLiteral("No Guesses Found"), menu);
                none->setEnabled(false);
                menu->insertAction(first, none);
            }
            if (first) menu->insertSeparator(first);
        }
    menu->addSeparator();
    QAction* check = menu->addAction(QStringLiteral("Check Spelling While Typing"));
    check->setCheckable(true);
    check->setChecked(spellingPolicy_.continuousSpellChecking);
    check->setEnabled(bool(SpellChecker::shared()));
    // triggered comes from the user's activation and not from setChecked(), so showing the current
    // state does not toggle it.
    connect(check, &QAction::triggered, this, [this] { toggleContinuousSpellChecking(); });
    return menu;
}

}  // namespace editor
