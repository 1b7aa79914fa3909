#pragma once
// Which tokens the caret or selection is in (their markers then show in
// full), and the position questions of the typing rules and the editor:
// inside code, inside a formula, how many runs of three backticks.
#include "markdown/ExtensionRegistry.h"
#include "markdown/InlineSelectionState.h"
#include "markdown/MarkdownToken.h"

#include <QString>
#include <QStringView>

#include <span>
#include <vector>

namespace markdown {

class MarkdownDetection {
public:
    MarkdownDetection() = delete;

    // The indexes of the active tokens, ascending. Nothing when `suppressed`
    // (a view that is not editable never shows markers in full).
    static std::vector<qsizetype> computeActiveTokenIndices(TextRange selectionRange,
                                                            std::span<const MarkdownToken> tokens, QStringView text,
                                                            bool suppressed);

    // A selection overlaps a code token; a caret lies in one, its end included.
    static bool isInsideCodeBlock(TextRange range, std::span<const MarkdownToken> codeTokens);
    // The same with the code tokens of `text`, through the tokenizer's caches.
    static bool isInsideCodeBlock(TextRange range, const QString& text, const ExtensionRegistry& registry);
    // A position lies in a formula token, its end included.
    static bool isInsideLatex(qsizetype location, std::span<const MarkdownToken> latexTokens);
    static bool isInsideLatex(qsizetype location, const QString& text, const ExtensionRegistry& registry);

    // Each maximal run of k backticks counts k / 3, rounded down.
    static qsizetype tripleBacktickCount(QStringView text);
    // The same inside `range`, widened so that it cuts no run of backticks;
    // 0 when the range is not inside the text.
    static qsizetype backtickWindowCount(QStringView text, TextRange range);
};

}  // namespace markdown
