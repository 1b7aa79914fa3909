/*
 * Turns key presses, input method events and link clicks into edits, caret moves and callbacks on
 * the coordinator. A key press runs through a fixed order of cases: undo and redo, then Backtab
 * and the inline preview outside raw source, then deletions and cut, and last typed text. The
 * first match wins, and a result of true means the key is used up. An input method event is split:
 * its committed text becomes an edit, while its preedit goes to the view. A link click either
 * places the caret at the link's edge or follows the link.
 */
#include "editor/KeyHandler.h"

#include "core/Regex.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/TextLines.h"
#include "markdown/MarkdownLists.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace editor {

using markdown::MarkdownToken;
using markdown::TextRange;

namespace {

// handleBacktab reads the groups by number: 1 is the indent, 2 the marker. A change to the pattern
// has to keep that order. The whole match also takes one whitespace unit after the marker.
const core::text::Regex& backtabItemRegex() {
    static const core::text::Regex regex(u"^([\\t ]*)((\\d+)\\.|[-\u2022*+])\\s");
    return regex;
}

// Matched against the rest of the line after the list marker, so "^" means the start of that rest
// and not of the line.
const core::text::Regex& backtabTaskBoxRegex() {
    static const core::text::Regex regex(u"^\\[[ xX]\\][\\t ]+");
    return regex;
}

}  // namespace

bool KeyHandler::handleBacktab() {
    NativeTextView* const view = coordinator_.textView();
    if (!view) return false;
    const QString text = coordinator_.text();
    const qsizetype caret = coordinator_.selectedRange().location;
    const TextRange line = lines::lineContentAt(text, caret);
    const QString lineText = text.mid(line.location, line.length);
    if (const auto m = backtabItemRegex().match(lineText)) {
        const QStringView indent = m->text(lineText, 1);
        const int level = markdown::MarkdownLists::indentLevel(indent);
        // A "•" item needs level 2 to count as nested, the other markers only level 1. An item
        // below its minimum loses its marker instead of moving out.
        const int minimum = m->text(lineText, 2).startsWith(QChar(0x2022)) ? 2 : 1;
        if (level < minimum) {
            // Counts the indent, the marker, its whitespace and a task box if there is one. For "-
            // [ ] a" that is 2 + 4 = 6, which leaves "a".
            qsizetype n = m->whole().length;
            if (const auto box = backtabTaskBoxRegex().match(QStringView(lineText).sliced(n))) n += box->whole().length;
            markdown::MarkdownLists::performEdit(coordinator_, {line.location, n}, QString());
            // A caret that stood inside the removed part stops at the line's start and does not
            // slip into the line above.
            coordinator_.setSelection({std::max(line.location, caret - n), 0});
            return true;
        }
        // There is no indent to take away, but the key still counts as handled.
        if (indent.isEmpty()) return true;
        qsizetype removed = 0;
        // One step out is a tab or up to two spaces: three spaces lose two, and a space followed
        // by a tab loses only the space.
        if (indent.startsWith(QLatin1Char('\t')))
            removed = 1;
        else
            removed = indent.size() >= 2 && indent.at(1) == QLatin1Char(' ') ? 2 : 1;
        markdown::MarkdownLists::performEdit(coordinator_, {line.location + m->group(1).start, removed}, QString());
        coordinator_.setSelection({std::max<qsizetype>(0, caret - removed), 0});
        return true;
    }
    // Outside a list only a leading tab is removed. With no tab there the result is false, and
    // handleKeyPress hands that on to its caller.
    if (lineText.startsWith(QLatin1Char('\t'))) {
        markdown::MarkdownLists::performEdit(coordinator_, {line.location, 1}, QString());
        coordinator_.setSelection({std::max<qsizetype>(0, caret - 1), 0});
        return true;
    }
    return false;
}

// Gives back the text to insert: a curly quote for a lone straight one, and any other input
// unchanged.
QString KeyHandler::substitutedQuote(const QString& typed, qsizetype location) const {
    const bool doubleQuote = typed == QLatin1String("\""), singleQuote = typed == QLatin1String("'");
    // Not in raw source, nor where spelling is off (code, formulas, links).
    if ((!doubleQuote && !singleQuote) || coordinator_.currentConfiguration().rawSourceMode ||
        coordinator_.spellingSuppressed())
        return typed;
    // At the text's start this stays a null QChar, which the next test treats like a space, so a
    // quote typed there opens.
    const QChar before =
        location > 0 && location <= coordinator_.text().size() ? coordinator_.text()[location - 1] : QChar();
    // The character before decides alone. After the space in "say " a double quote opens, and
    // after the "n" in "don" a single one closes, which also gives the right apostrophe for
    // "don't".
    const bool opening = before.isNull() || before.isSpace() || before == QLatin1Char('(') ||
                         before == QLatin1Char('[') || before == QLatin1Char('{');
    if (doubleQuote) return QString(QChar(opening ? 0x201C : 0x201D));
    return QString(QChar(opening ? 0x2018 : 0x2019));
}

bool KeyHandler::handleKeyPress(QKeyEvent* event) {
    using EditOrigin = NativeTextViewCoordinator::EditOrigin;
    NativeTextView* const view = coordinator_.textView();
    // Without an editable text every key is left to the caller, undo and redo included.
    if (!view || !coordinator_.isEditable()) return false;
    if (event->matches(QKeySequence::Undo)) {
        coordinator_.undo();
        return true;
    }
    // Ctrl+Shift+Z and Ctrl+Y both redo, whatever the desktop's key scheme.
    const Qt::KeyboardModifiers redoMods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->matches(QKeySequence::Redo) || (event->key() == Qt::Key_Y && redoMods == Qt::ControlModifier) ||
        (event->key() == Qt::Key_Z && redoMods == (Qt::ControlModifier | Qt::ShiftModifier))) {
        coordinator_.redo();
        return true;
    }
    // The keypad flag is dropped, so Enter on the keypad passes the tests for a key without
    // modifiers.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();

    if (!coordinator_.currentConfiguration().rawSourceMode) {
        if (key == Qt::Key_Backtab) return handleBacktab();
        // This has to come before the Return case below, or confirming a choice would insert a
        // line break. If the callback returns false, the key goes on as an ordinary one.
        if ((coordinator_.isWikiLinkActive || coordinator_.isImageEmbedActive) && coordinator_.onInlinePreviewKey &&
            mods == Qt::NoModifier) {
            std::optional<InlinePreviewKey> k;
            if (key == Qt::Key_Up)
                k = InlinePreviewKey::moveUp;
            else if (key == Qt::Key_Down)
                k = InlinePreviewKey::moveDown;
            else if (key == Qt::Key_Return || key == Qt::Key_Enter)
                k = InlinePreviewKey::confirm;
            else if (key == Qt::Key_Escape)
                k = InlinePreviewKey::cancel;
            if (k && coordinator_.onInlinePreviewKey(*k)) return true;
        }
    }

    const TextRange sel = coordinator_.selectedRange();
    const qsizetype n = coordinator_.text().size();
    // A deletion's range, as the text view itself would find it.
    const auto deletion = [&](QTextCursor::MoveOperation move, EditOrigin origin) {
        // A selection is deleted as it is; the move only counts for a bare caret.
        TextRange range = sel;
        if (range.length == 0) {
            // textCursor() gives a copy, so moving it finds the range without touching the caret
            // on screen.
            QTextCursor c = view->textCursor();
            c.movePosition(move, QTextCursor::KeepAnchor);
            range = {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
        }
        if (range.length > 0) coordinator_.proposeEdit(range, QString(), origin);
        return true;
    };
    if (event->matches(QKeySequence::DeleteStartOfWord))
        return deletion(QTextCursor::PreviousWord, EditOrigin::deleteBackward);
    if (event->matches(QKeySequence::DeleteEndOfWord))
        return deletion(QTextCursor::NextWord, EditOrigin::deleteForward);
    if (event->matches(QKeySequence::DeleteEndOfLine))
        return deletion(QTextCursor::EndOfLine, EditOrigin::deleteForward);
    if (event->matches(QKeySequence::DeleteCompleteLine)) {
        // Clears the text of the caret's block but keeps the break after it. On an empty line
        // nothing is proposed, and the key still counts as handled.
        QTextCursor c = view->textCursor();
        c.movePosition(QTextCursor::StartOfBlock);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        if (c.hasSelection())
            coordinator_.proposeEdit({c.selectionStart(), c.selectionEnd() - c.selectionStart()}, {},
                                     EditOrigin::deleteBackward);
        return true;
    }
    if (key == Qt::Key_Backspace && !(mods & ~Qt::ShiftModifier)) {
        if (sel.length > 0) return coordinator_.proposeEdit(sel, {}, EditOrigin::deleteBackward), true;
        if (sel.location == 0) return true;
        // One code point, as the text view's Backspace removes.
        qsizetype from = sel.location - 1;
        // A character outside the basic plane takes two units. With such a pair at 4 and 5 and the
        // caret at 6, the start moves from 5 to 4 and both go; removing one alone would leave half
        // a character.
        if (from > 0 && coordinator_.text().at(from).isLowSurrogate() &&
            coordinator_.text().at(from - 1).isHighSurrogate())
            --from;
        coordinator_.proposeEdit({from, sel.location - from}, {}, EditOrigin::deleteBackward);
        return true;
    }
    if (event->matches(QKeySequence::Delete) || (key == Qt::Key_Delete && mods == Qt::NoModifier))
        return deletion(QTextCursor::NextCharacter, EditOrigin::deleteForward);
    if (event->matches(QKeySequence::Cut)) {
        if (sel.length > 0) {
            // Copying comes first, because the edit takes the selected text away. With nothing
            // selected the clipboard is left alone.
            view->copy();
            coordinator_.breakUndoCoalescing();
            coordinator_.proposeEdit(sel, {}, EditOrigin::command, QStringLiteral("Cut"));
        }
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(mods & ~(Qt::ShiftModifier))) {
        // Shift is ignored here, so Shift+Return inserts the same line break as Return. Any
        // selection is replaced by it.
        coordinator_.proposeEdit(sel, QStringLiteral("\n"), EditOrigin::typing);
        return true;
    }
    if (key == Qt::Key_Tab && mods == Qt::NoModifier) {
        coordinator_.proposeEdit(sel, QStringLiteral("\t"), EditOrigin::typing);
        return true;
    }
    const QString typed = event->text();
    // isPrint() is false for surrogates and for the zero-width joiner U+200D. Both occur in emoji,
    // so they are let through by name.
    const bool printable = !typed.isEmpty() && std::all_of(typed.begin(), typed.end(), [](QChar c) {
        return c.isPrint() || c.isSurrogate() || c == QChar(0x200D);
    });
    // Control and Meta combinations are left to the caller, while text that comes with Shift or
    // Alt is still typed.
    if (printable && !(mods & (Qt::ControlModifier | Qt::MetaModifier))) {
        coordinator_.proposeEdit(sel, substitutedQuote(typed, sel.location), EditOrigin::typing);
        return true;
    }
    Q_UNUSED(n);
    return false;
}

void KeyHandler::handleInputMethodEvent(QInputMethodEvent* event) {
    using EditOrigin = NativeTextViewCoordinator::EditOrigin;
    NativeTextView* const view = coordinator_.textView();
    if (!view) return;
    if (!coordinator_.isEditable()) {
        view->passInputMethodEvent(event);
        return;
    }
    const TextRange sel = coordinator_.selectedRange();
    // A composition that starts over a selection first removes it, as one edit.
    if (!event->preeditString().isEmpty() && sel.length > 0 && !view->isComposing())
        coordinator_.proposeEdit(sel, QString(), EditOrigin::typing);
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        // Read again, because the removal above may have changed the selection taken at the start.
        const TextRange now = coordinator_.selectedRange();
        // The event's replacement start counts from the caret: with the caret at 10, a start of -3
        // and a length of 3 give {7, 3}.
        TextRange range = now;
        if (event->replacementLength() > 0 || event->replacementStart() != 0)
            range = {now.location + event->replacementStart(), event->replacementLength()};
        // The composition ends with the commit: the preedit goes before the edit.
        QInputMethodEvent clear;
        view->passInputMethodEvent(&clear);
        coordinator_.proposeEdit(range, event->commitString(), EditOrigin::typing);
    }
    // The preedit looks like the text it joins: the character before the
    // caret's format (a heading's font at the end of a heading), under the
    // input method's own marks.
    QList<QInputMethodEvent::Attribute> attributes = event->attributes();
    if (!event->preeditString().isEmpty()) {
        // A cursor of its own: the view's carries the typing format.
        QTextCursor caret(view->document());
        caret.setPosition(view->textCursor().position());
        // At a block's start there is no character before the caret in that block, so the base
        // style is used.
        const QTextCharFormat joined = caret.atBlockStart() ? coordinator_.baseStyle().charFormat : caret.charFormat();
        bool covered = false;
        for (QInputMethodEvent::Attribute& a : attributes) {
            if (a.type != QInputMethodEvent::TextFormat) continue;
            QTextCharFormat f = joined;
            // The input method's own properties are merged last and win, so its underline or
            // background stays visible over the joined format.
            f.merge(a.value.value<QTextFormat>().toCharFormat());
            a.value = QVariant::fromValue(QTextFormat(f));
            covered = true;
        }
        // An input method that sends no format at all still gets the joined one, laid over the
        // whole preedit.
        if (!covered)
            attributes.append({QInputMethodEvent::TextFormat, 0, int(event->preeditString().size()),
                               QVariant::fromValue(QTextFormat(joined))});
    }
    // The event is built anew without the commit string and the replacement, since both already
    // went through proposeEdit; passed on, they would be applied a second time.
    QInputMethodEvent preedit(event->preeditString(), attributes);
    view->passInputMethodEvent(&preedit);
}

bool KeyHandler::handleLinkClick(qsizetype index, std::optional<double> fraction) {
    using Kind = markdown::MarkdownTokenKind::Case;
    NativeTextView* const view = coordinator_.textView();
    if (!view || index < 0 || index >= coordinator_.text().size()) return false;
    // Set for every click on a valid position, even if no link is found below. The second flag is
    // set only on the paths that go on to follow the link.
    view->linkClickDidFire = true;
    const ParsedDocument& parsed = coordinator_.parsedDocument(coordinator_.text(), std::nullopt);
    const MarkdownToken* token = nullptr;
    for (const MarkdownToken& t : parsed.tokenList())
        if ((t.kind.kind == Kind::link || t.kind.kind == Kind::wikiLink) && t.range.location <= index &&
            index < t.range.end()) {
            token = &t;
            break;
        }
    const std::optional<std::pair<TextRange, QString>> anchor = view->anchorRangeAt(index);
    // The link's clickable stretch: the anchor run, or the wiki link's name.
    std::optional<TextRange> linkRange;
    if (anchor)
        linkRange = anchor->first;
    else if (token && token->kind.kind == Kind::wikiLink)
        linkRange = token->contentRange;
    if (!linkRange) return false;

    // In a link of one or two characters every position would be an edge, leaving nowhere to click
    // to follow it. In a longer one, say at 10 with 5 characters, 10 and 14 can place the caret
    // and 12 follows the link. Without editing, each click follows.
    if (coordinator_.isEditable() && linkRange->length > 2) {
        if (index == linkRange->location && (!fraction || *fraction <= 0.3)) {
            // With a token at hand the caret goes outside its markers, not just to the edge of the
            // visible text.
            coordinator_.setSelection({token ? token->range.location : index, 0});
            return true;
        }
        if (index == linkRange->end() - 1 && (!fraction || *fraction >= 0.7)) {
            coordinator_.setSelection({token ? token->range.end() : linkRange->end(), 0});
            return true;
        }
    }
    // The location -1 stands for no token, and the lookup below then gives no identifier.
    const TextRange wikiRange = token ? token->range : TextRange{-1, 0};
    const auto idAt = [this, wikiRange](qsizetype) -> std::optional<QString> {
        if (wikiRange.location < 0) return std::nullopt;
        return coordinator_.wikiLinkMetadata().value({wikiRange.location, wikiRange.length}).id;
    };
    const QVariant value = anchor ? QVariant(QUrl(anchor->second)) : QVariant();
    if (const std::optional<QString> id = markdown::WikiLinkService::resolveIdentifier(value, idAt, index)) {
        view->linkClickDidNavigate = true;
        coordinator_.isWikiLinkActive = false;
        const QPointer<NativeTextViewCoordinator> self(&coordinator_);
        const QString linkID = *id;
        // The callback waits until control is back in the event loop, so it does not run in the
        // middle of this click. The identifier is captured by value and the coordinator through a
        // QPointer, as both must hold until then.
        QTimer::singleShot(0, &coordinator_, [self, linkID] {
            if (self && self->onLinkClick) self->onLinkClick(linkID);
        });
        return true;
    }
    view->linkClickDidNavigate = true;
    // Reached when no identifier was found. A wiki link without an anchor opens nothing here, but
    // its click is still used up.
    if (anchor) NativeTextView::openLink(anchor->second);
    return true;
}

}  // namespace editor
