/*
 * Decides what becomes of a change the user makes in the editor, before it reaches the text.
 * shouldChangeText sorts the note's tokens in one pass, tries the wrap rule on formulas and then
 * on images, and hands whatever is left to the list rules. The wrap rule makes its edit itself
 * through the target, with the programmatic flag raised around it. A handled change has to be
 * reported as not to be applied, or the text would go in twice.
 */
#include "markdown/MarkdownInputHandler.h"

#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/MarkdownLists.h"
#include "markdown/MarkdownText.h"

#include <algorithm>
#include <vector>

namespace markdown {

namespace {

// The length of the line break that starts at `position`, or 0.
qsizetype lineBreakLengthAt(QStringView text, qsizetype position) {
    if (position < 0 || position >= text.size() || !text::isLineTerminator(text[position].unicode())) return 0;
    // CR LF counts as one break of length 2, so an insertion behind it cannot land between the two
    // units.
    return text[position] == u'\r' && position + 1 < text.size() && text[position + 1] == u'\n' ? 2 : 1;
}

// The length of the line break that ends at `position`, or 0.
qsizetype lineBreakLengthBefore(QStringView text, qsizetype position) {
    if (position <= 0 || position > text.size() || !text::isLineTerminator(text[position - 1].unicode())) return 0;
    return text[position - 1] == u'\n' && position >= 2 && text[position - 2] == u'\r' ? 2 : 1;
}

// The insertion goes through the view's own insert path, marked as ours so
// the change hook lets it through.
void insertAutoWrapped(MarkdownTextTarget& target, const QString& text, TextRange replacing, qsizetype caret) {
    // The flag must be up only for the insertion, or later keystrokes would pass the hook
    // unchecked. `caret` counts in the text as it stands after the insertion, so it is set last.
    target.setProgrammaticEdit(true);
    target.insertText(text, replacing);
    target.setProgrammaticEdit(false);
    target.setSelection({caret, 0});
}

}  // namespace

bool MarkdownInputHandler::handleBlockAutoWrap(MarkdownTextTarget& target, TextRange affectedCharRange,
                                               const std::optional<QString>& replacementString,
                                               std::span<const MarkdownToken> tokens) {
    // Changes without text, such as deletions, are left alone, and so is a lone line feed, which
    // already starts a new line.
    if (!replacementString || replacementString->isEmpty() || *replacementString == u"\n") return false;
    const QString& replacement = *replacementString;
    const qsizetype a = affectedCharRange.location;
    for (const MarkdownToken& token : tokens) {
        // The end is tested first, and the first token that touches the location decides. The text
        // is fetched only after such a token is found.
        const bool endsHere = token.range.end() == a;
        if (!endsHere && token.range.location != a) continue;
        const QString text = target.text();
        if (a < 0 || a > text.size()) return false;
        if (endsHere) {
            // Typing right after the block: on the next line.
            if (const qsizetype lineBreak = lineBreakLengthAt(text, a)) {
                // With a block ending at 5 and a line feed there, "x" goes in at 6 and the caret
                // to 7.
                insertAutoWrapped(target, replacement, {a + lineBreak, 0}, a + lineBreak + replacement.size());
            } else {
                // Here no line break follows, so one is added: "\nx" goes in at 5, and the caret
                // again ends at 7.
                insertAutoWrapped(target, u'\n' + replacement, affectedCharRange, a + 1 + replacement.size());
            }
        } else {
            // Typing right before it: at the end of the line above.
            if (const qsizetype lineBreak = lineBreakLengthBefore(text, a)) {
                // With a block starting at 7 after CR LF, "x" goes in at 5, before the break, and
                // the caret to 6.
                insertAutoWrapped(target, replacement, {a - lineBreak, 0}, a - lineBreak + replacement.size());
            } else {
                // The added line feed stays behind the caret, so further typing continues on the
                // new line.
                insertAutoWrapped(target, replacement + u'\n', affectedCharRange, a + replacement.size());
            }
        }
        return true;
    }
    return false;
}

bool MarkdownInputHandler::shouldChangeText(MarkdownTextTarget& target, TextRange affectedCharRange,
                                            const std::optional<QString>& replacementString,
                                            std::span<const MarkdownToken> noteTokens) {
    const MarkdownEditorConfiguration* configuration = target.configuration();
    if (configuration && configuration->rawSourceMode) return true;
    std::vector<MarkdownToken> formulas;
    std::vector<MarkdownToken> images;
    bool insideCode = false;
    const qsizetype at = affectedCharRange.location;
    for (const MarkdownToken& token : noteTokens) {
        switch (token.kind.kind) {
        case MarkdownTokenKind::blockLatex: formulas.push_back(token); break;
        case MarkdownTokenKind::imageEmbed: images.push_back(token); break;
        case MarkdownTokenKind::codeBlock:
        case MarkdownTokenKind::inlineCode:
            // Code spanning 3 to 8 counts for a caret at 8 but not at 9.
            insideCode = insideCode || (at >= token.range.location && at <= token.range.end());
            break;
        default: break;
        }
    }
    // The rules return in turn, so one change leads to one wrap at most.
    if (handleBlockAutoWrap(target, affectedCharRange, replacementString, formulas)) return false;
    if (handleBlockAutoWrap(target, affectedCharRange, replacementString, images)) return false;
    return MarkdownLists::handleInsertion(target, affectedCharRange, replacementString, insideCode);
}

}  // namespace markdown
