// The formatting commands: inline markers toggled around the selection or the
// word at the caret, line prefixes, and inserted blocks. Every command edits
// the Markdown source through the gate as one history step, like typing, so
// the typing rules and the restyle see it.
#include "editor/FormattingCommands.h"

#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"

#include <QAction>
#include <QWidget>

#include <algorithm>

namespace editor {

using markdown::MarkdownToken;
using markdown::MarkdownTokenKind;
using markdown::TextRange;

namespace {

// Judges one UTF-16 unit, not a whole character, so a letter made of two surrogates is no part of
// a word. Combining marks count, which keeps an accent written as its own unit with the letter
// before it.
bool commandIsWordUnit(QChar c) {
    if (c.isSurrogate()) return false;
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

bool commandIsBlank(QChar c) { return c.isSpace(); }

// The whole lines the range touches, the last one's line break included.
TextRange commandLineRange(const QString& text, TextRange range) {
    // Clamping first keeps every index below inside the text, even for a range that lies past its
    // end or starts below zero.
    qsizetype start = std::clamp<qsizetype>(range.location, 0, text.size());
    while (start > 0 && text[start - 1] != QLatin1Char('\n')) --start;
    // For "ab\ncd\n" and the range {1, 2}, the end is 3, just after the first break. The step back
    // makes it 2, the scan stops there at once, and the result is {0, 3}. Without that step the
    // scan would run on and take in "cd" as well.
    qsizetype end = std::clamp<qsizetype>(range.end(), start, text.size());
    // A selection that ends just after a line break stays on its line.
    if (range.length > 0 && end > start && text[end - 1] == QLatin1Char('\n')) --end;
    while (end < text.size() && text[end] != QLatin1Char('\n')) ++end;
    // The last line of a text may have no break. The range then ends at the text's end, so callers
    // look at the line's last unit before they write a break back.
    if (end < text.size()) ++end;
    return {start, end - start};
}

// The heading's content: the line without blanks, "#"s and line breaks at
// its ends.
QString commandHeadingContent(const QString& line) {
    // This also drops the line break, which applyHeading puts back from the untrimmed line. "  ##
    // Title \n" becomes "## Title" here, then " Title" without its two "#", and "Title" at the
    // end.
    QString content = line.trimmed();
    qsizetype hashes = 0;
    while (hashes < content.size() && content[hashes] == QLatin1Char('#')) ++hashes;
    content.remove(0, hashes);
    qsizetype a = 0, b = content.size();
    while (a < b && (content[a] == QLatin1Char(' ') || content[a] == QLatin1Char('\t'))) ++a;
    while (b > a && (content[b - 1] == QLatin1Char(' ') || content[b - 1] == QLatin1Char('\t'))) --b;
    return content.mid(a, b - a);
}

// Takes off line breaks alone. Leading and trailing blanks stay, unlike in commandHeadingContent,
// so a list item keeps the spacing its line had.
QString commandTrimLineBreaks(const QString& line) {
    qsizetype a = 0, b = line.size();
    auto isBreak = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    while (a < b && isBreak(line[a])) ++a;
    while (b > a && isBreak(line[b - 1])) --b;
    return line.mid(a, b - a);
}

}  // namespace

// ---- Entry points ----

void FormattingCommands::didMarkdownBold() { toggleInlineMarker(InlineMarker::bold); }
void FormattingCommands::didMarkdownItalic() { toggleInlineMarker(InlineMarker::italic); }
void FormattingCommands::didMarkdownHighlight() { toggleInlineMarker(InlineMarker::highlight); }
void FormattingCommands::didMarkdownStrikethrough() { toggleInlineMarker(InlineMarker::strikethrough); }
void FormattingCommands::didMarkdownInlineCode() { toggleInlineMarker(InlineMarker::inlineCode); }
// The slot depends on sender(): called directly, or by an object that is no QAction, it does
// nothing. Code that already knows the level calls applyHeading instead.
void FormattingCommands::didMarkdownHeading() {
    // A menu item's level is its action's data.
    if (const auto* action = qobject_cast<const QAction*>(sender())) applyHeading(action->data().toInt());
}
void FormattingCommands::didMarkdownUnorderedList() { applyList(QStringLiteral("- ")); }
void FormattingCommands::didMarkdownOrderedList() { applyList(QStringLiteral("1. ")); }
void FormattingCommands::didMarkdownBlockquote() { applyBlockquote(); }
// The caret offset 4 counts three backticks and a line break, which lands on the empty line
// between the fences. It has to change together with the block's text.
void FormattingCommands::didMarkdownCodeBlock() { insertBlock(QStringLiteral("```\n\n```\n"), 4); }
// A negative offset asks insertBlock to leave the caret after the whole block.
void FormattingCommands::didMarkdownHorizontalRule() { insertBlock(QStringLiteral("---\n"), -1); }
void FormattingCommands::didMarkdownLink() { applyLink({}); }
void FormattingCommands::didMarkdownImage() { applyImage({}); }

// The result says whether the channel is a formatting one, not whether the text changed. A request
// that a read-only note refuses, or one with an unusable level, still returns true.
bool FormattingCommands::handleFormattingRequest(markdown::MarkdownEditorBus::Channel channel,
                                                 const QVariantMap& info) {
    using Channel = markdown::MarkdownEditorBus::Channel;
    // Only a string is an address; anything else gives an empty one.
    const QVariant url = info.value(markdown::busKeys::url);
    const QString address = url.typeId() == QMetaType::QString ? url.toString() : QString();
    switch (channel) {
    case Channel::applyBoldRequest: didMarkdownBold(); return true;
    case Channel::applyItalicRequest: didMarkdownItalic(); return true;
    case Channel::applyHighlightRequest: didMarkdownHighlight(); return true;
    case Channel::applyStrikethroughRequest: didMarkdownStrikethrough(); return true;
    case Channel::applyInlineCodeRequest: didMarkdownInlineCode(); return true;
    case Channel::applyHeadingRequest: {
        const QVariant level = info.value(markdown::busKeys::level);
        // The type is checked before the conversion, because toLongLong() turns a missing or
        // unreadable value into 0, which would then be applied as a real level.
        if (level.typeId() != QMetaType::Int && level.typeId() != QMetaType::LongLong) return true;
        applyHeading(level.toLongLong());
        return true;
    }
    case Channel::applyBlockquoteRequest: didMarkdownBlockquote(); return true;
    case Channel::applyUnorderedListRequest: didMarkdownUnorderedList(); return true;
    case Channel::applyOrderedListRequest: didMarkdownOrderedList(); return true;
    case Channel::applyLinkRequest: applyLink(address); return true;
    case Channel::applyCodeBlockRequest: didMarkdownCodeBlock(); return true;
    case Channel::applyHorizontalRuleRequest: didMarkdownHorizontalRule(); return true;
    case Channel::applyImageRequest: applyImage(address); return true;
    default: return false;
    }
}

// ---- Helpers ----

bool FormattingCommands::commandEdit(TextRange range, const QString& text, TextRange selectionAfter) {
    // A read-only note refuses every command.
    if (!coordinator_.isEditable()) return false;
    // Undo coalescing is broken on both sides of the edit: before it, so the command does not join
    // the typing that came earlier, and after it, so the next typing does not join the command.
    coordinator_.breakUndoCoalescing();
    if (!coordinator_.proposeEdit(range, text, NativeTextViewCoordinator::EditOrigin::command)) return false;
    coordinator_.breakUndoCoalescing();
    // The selection is given in positions of the text after the edit, so it can only be set once
    // the edit has been accepted. After a refusal the old selection is left alone.
    coordinator_.setSelection(selectionAfter);
    return true;
}

// Grows outwards from the caret in both directions, so a caret that only touches a word finds it.
// In "ab cd", position 2 gives {0, 2} and position 3 gives {3, 2}. A caret with no word unit on
// either side gives nothing, and the text's end is a valid position.
std::optional<TextRange> FormattingCommands::wordRange(qsizetype location, const QString& text) {
    if (location < 0 || location > text.size()) return std::nullopt;
    qsizetype start = location, end = location;
    while (start > 0 && commandIsWordUnit(text[start - 1])) --start;
    while (end < text.size() && commandIsWordUnit(text[end])) ++end;
    if (end == start) return std::nullopt;
    return TextRange{start, end - start};
}

// Finds the first token, in the parser's order, that has the marker's kind and holds the whole
// selection. It is returned as a copy, so the caller can go on using it after an edit has replaced
// the parse.
std::optional<MarkdownToken> FormattingCommands::enclosingToken(InlineMarker marker, TextRange selection) {
    const ParsedDocument& parsed = coordinator_.parsedDocument(coordinator_.text(), std::nullopt);
    for (const MarkdownToken& token : parsed.tokenList()) {
        bool kindMatches = false;
        switch (marker) {
        case InlineMarker::bold:
            // A bold-italic run answers to both bold and italic; toggleInlineMarker then removes
            // only the half that was asked for.
            kindMatches = token.kind == MarkdownTokenKind::bold || token.kind == MarkdownTokenKind::boldItalic;
            break;
        case InlineMarker::italic:
            kindMatches = token.kind == MarkdownTokenKind::italic || token.kind == MarkdownTokenKind::boldItalic;
            break;
        case InlineMarker::highlight:
            kindMatches = token.kind.kind == MarkdownTokenKind::extensionSpan &&
                          token.kind.extensionID() == QLatin1String("highlight");
            break;
        case InlineMarker::strikethrough:
            kindMatches = token.kind.kind == MarkdownTokenKind::extensionSpan &&
                          token.kind.extensionID() == QLatin1String("strikethrough");
            break;
        case InlineMarker::inlineCode: kindMatches = token.kind == MarkdownTokenKind::inlineCode; break;
        }
        // Both ends are inclusive, so a caret right before the opening marker or right after the
        // closing one still counts as inside, and toggling there removes the markers.
        if (kindMatches && token.range.location <= selection.location && token.range.end() >= selection.end())
            return token;
    }
    return std::nullopt;
}

// Tries four cases in order: unwrap an enclosing token, wrap the selection, wrap the word at the
// caret, insert an empty pair. Unwrapping has to come first, or a second use of the command would
// add markers where it should remove them.
void FormattingCommands::toggleInlineMarker(InlineMarker marker) {
    if (!coordinator_.textView()) return;
    QString markerText;
    switch (marker) {
    case InlineMarker::bold: markerText = QStringLiteral("**"); break;
    case InlineMarker::italic: markerText = QStringLiteral("*"); break;
    case InlineMarker::highlight: markerText = QStringLiteral("=="); break;
    case InlineMarker::strikethrough: markerText = QStringLiteral("~~"); break;
    case InlineMarker::inlineCode: markerText = QStringLiteral("`"); break;
    }
    const QString text = coordinator_.text();
    const TextRange selection = coordinator_.selectedRange();

    if (const std::optional<MarkdownToken> token = enclosingToken(marker, selection)) {
        // Bold and italic of a bold-italic run keep the other half.
        QString side;
        // With "***ab***" around the content "ab", toggling bold leaves "*ab*" and toggling italic
        // leaves "**ab**". For the other kinds the side is empty and the bare content remains.
        if (token->kind == MarkdownTokenKind::boldItalic)
            side = marker == InlineMarker::bold ? QStringLiteral("*") : QStringLiteral("**");
        const QString content = text.mid(token->contentRange.location, token->contentRange.length);
        commandEdit(token->range, side + content + side,
                    TextRange{token->range.location + side.size(), content.size()});
        return;
    }
    if (selection.length > 0) {
        const QString selected = text.mid(selection.location, selection.length);
        // Blanks at the selection's ends stay outside the markers, since Markdown does not read
        // "** ab **" as bold. Selecting " ab " gives " **ab** ", with the new selection on "ab",
        // three units after the old start.
        qsizetype a = 0, b = selected.size();
        while (a < b && commandIsBlank(selected[a])) ++a;
        while (b > a && commandIsBlank(selected[b - 1])) --b;
        const QString inner = selected.mid(a, b - a);
        commandEdit(selection, selected.left(a) + markerText + inner + markerText + selected.mid(b),
                    TextRange{selection.location + a + markerText.size(), inner.size()});
        return;
    }
    // Highlight skips the word rule: with only a caret it goes straight to the empty pair below,
    // even in the middle of a word.
    if (marker != InlineMarker::highlight) {
        if (const std::optional<TextRange> word = wordRange(selection.location, text)) {
            // Keeps the caret at the same letter. For a word at 10 with the caret at 12 and the
            // marker "**", it ends at 10 + 2 + 2 = 14.
            const qsizetype offset = selection.location - word->location;
            commandEdit(*word, markerText + text.mid(word->location, word->length) + markerText,
                        TextRange{word->location + markerText.size() + offset, 0});
            return;
        }
    }
    // With nothing to wrap, the caret goes between the two markers, so the next typed text lands
    // inside them.
    commandEdit(selection, markerText + markerText, TextRange{selection.location + markerText.size(), 0});
}

void FormattingCommands::applyHeading(qint64 requestedLevel) {
    if (!coordinator_.textView()) return;
    // A level from a menu or the bus is clamped: a huge one would write as
    // many "#".
    const int level = int(std::clamp<qint64>(requestedLevel, 0, 6));
    const QString text = coordinator_.text();
    const TextRange line = commandLineRange(text, coordinator_.selectedRange());
    const QString lineText = text.mid(line.location, line.length);
    // The old "#" run is stripped before the new one is written, so a change of level replaces it.
    // "## Title\n" at level 3 becomes "### Title\n", with "Title" selected from the fourth unit of
    // the line on.
    const QString content = commandHeadingContent(lineText);
    const QString prefix = QString(level, QLatin1Char('#')) + QLatin1Char(' ');
    // The break was trimmed away with the blanks. If it were not put back, the next line would
    // join the heading.
    const QString tail = lineText.endsWith(QLatin1Char('\n')) ? QStringLiteral("\n") : QString();
    commandEdit(line, prefix + content + tail, TextRange{line.location + prefix.size(), content.size()});
}

void FormattingCommands::applyList(const QString& prefix) {
    if (!coordinator_.textView()) return;
    const QString text = coordinator_.text();
    const TextRange line = commandLineRange(text, coordinator_.selectedRange());
    const QString lineText = text.mid(line.location, line.length);
    const QString trimmed = commandTrimLineBreaks(lineText);
    // A prefix that is already there is taken off and written again below, so applying the same
    // list twice leaves the line as it was. This command does not toggle, unlike applyBlockquote.
    const QString content = trimmed.startsWith(prefix) ? trimmed.mid(prefix.size()) : trimmed;
    const QString tail = lineText.endsWith(QLatin1Char('\n')) ? QStringLiteral("\n") : QString();
    commandEdit(line, prefix + content + tail, TextRange{line.location + prefix.size(), content.size()});
}

void FormattingCommands::applyBlockquote() {
    if (!coordinator_.textView()) return;
    const QString text = coordinator_.text();
    const TextRange selection = coordinator_.selectedRange();
    const TextRange line = commandLineRange(text, selection);
    const QString marker = QStringLiteral("> ");
    // sliced() needs a range inside the text, which commandLineRange guarantees by clamping.
    if (QStringView(text).sliced(line.location, line.length).startsWith(marker)) {
        // Removing the marker collapses the selection to a caret two units back, but not before
        // the line's start: on a line at 10, a caret at 11 goes to 10 and not to 9.
        commandEdit(TextRange{line.location, 2}, {}, TextRange{std::max(line.location, selection.location - 2), 0});
        return;
    }
    // A pure insertion at the line's start. The selection moves by the marker's two units, so it
    // still covers the same text.
    commandEdit(TextRange{line.location, 0}, marker, selection.shifted(2));
}

void FormattingCommands::insertBlock(const QString& block, qsizetype caretInBlock) {
    if (!coordinator_.textView()) return;
    const QString text = coordinator_.text();
    const TextRange selection = coordinator_.selectedRange();
    // A block starts on its own line.
    const bool midLine = selection.location > 0 && selection.location <= text.size() &&
                         text[selection.location - 1] != QLatin1Char('\n');
    // The block replaces the selection. Its own last line break pushes whatever followed onto a
    // new line, so only the start needs a check.
    const QString inserted = (midLine ? QStringLiteral("\n") : QString()) + block;
    // The difference of the sizes is 1 when a break was put in front and 0 otherwise. A code block
    // inserted in mid-line has 10 units, so its caret offset is 10 - 9 + 4 = 5, still on the empty
    // line.
    const qsizetype caret = caretInBlock < 0 ? inserted.size() : inserted.size() - block.size() + caretInBlock;
    commandEdit(selection, inserted, TextRange{selection.location + caret, 0});
}

void FormattingCommands::applyLink(const QString& url) {
    if (!coordinator_.textView()) return;
    // The address is only text here; nothing fetches it.
    const TextRange selection = coordinator_.selectedRange();
    // The selected text becomes the link's label, and the caret goes past the closing bracket.
    if (selection.length > 0) {
        const QString inserted = QLatin1Char('[') + coordinator_.text().mid(selection.location, selection.length) +
                                 QStringLiteral("](") + url + QLatin1Char(')');
        commandEdit(selection, inserted, TextRange{selection.location + inserted.size(), 0});
        return;
    }
    // Without a selection the caret goes between the square brackets, where the label is typed
    // next.
    commandEdit(selection, QStringLiteral("[](") + url + QLatin1Char(')'), TextRange{selection.location + 1, 0});
}

void FormattingCommands::applyImage(const QString& url) {
    if (!coordinator_.textView()) return;
    const TextRange selection = coordinator_.selectedRange();
    // Unlike applyLink, this does not keep selected text as the label; the embed takes its place.
    const QString inserted = QStringLiteral("![](") + url + QLatin1Char(')');
    commandEdit(selection, inserted, TextRange{selection.location + inserted.size(), 0});
}

}  // namespace editor

#include "moc_FormattingCommands.cpp"
