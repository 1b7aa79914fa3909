#include "markdown/MarkdownLists.h"

#include "core/Regex.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownDetection.h"
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/MarkdownText.h"

#include <QtGlobal>

#include <algorithm>
#include <limits>
#include <vector>

namespace markdown {

namespace {

using core::text::Regex;
using core::text::RegexMatch;

// The patterns are constants: one that does not compile is a programming
// error, found on the first keystroke of any test.
bool requireCompiledInputRule(const Regex& regex, const char* name) {
    if (!regex.isValid()) qFatal("typing rule pattern %s does not compile", name);
    return true;
}

const Regex& listLineRegex() {
    static const Regex regex(MarkdownLists::listPattern);
    [[maybe_unused]] static const bool compiled = requireCompiledInputRule(regex, "listRegex");
    return regex;
}
const Regex& blockquoteLineRegex() {
    static const Regex regex(MarkdownLists::blockquotePattern);
    [[maybe_unused]] static const bool compiled = requireCompiledInputRule(regex, "blockquoteRegex");
    return regex;
}
const Regex& dashNoSpaceRegex() {
    static const Regex regex(MarkdownLists::dashNoSpacePattern);
    [[maybe_unused]] static const bool compiled = requireCompiledInputRule(regex, "dashNoSpaceRegex");
    return regex;
}
const Regex& leadingWhitespaceRegex() {
    static const Regex regex(MarkdownLists::leadingWhitespacePattern);
    [[maybe_unused]] static const bool compiled = requireCompiledInputRule(regex, "leadingWhitespaceRegex");
    return regex;
}

// A task box, "[ ]", "[x]" or "[X]", anywhere in a trimmed marker.
bool markerHasTaskBox(QStringView marker) {
    return marker.contains(u"[ ]") || marker.contains(u"[x]") || marker.contains(u"[X]");
}

const MarkdownEditorConfiguration& configurationOf(const MarkdownTextTarget& target) {
    const MarkdownEditorConfiguration* configuration = target.configuration();
    return configuration ? *configuration : MarkdownEditorConfiguration::defaultConfiguration();
}

// A line and where its text ends (before its line break).
struct RuleLine {
    TextRange range;
    qsizetype contentEnd = 0;
    QStringView text;  // with its line break
};

RuleLine ruleLineAt(QStringView text, qsizetype position) {
    RuleLine line;
    line.range = text::lineRange(text, position);
    line.contentEnd = line.range.end();
    while (line.contentEnd > line.range.location && text::isLineTerminator(text[line.contentEnd - 1].unicode()))
        --line.contentEnd;
    line.text = text.sliced(line.range.location, line.range.length);
    return line;
}

// "```" followed only by letters, digits and underscores.
bool isCodeFenceLine(QStringView trimmedLine) {
    if (!trimmedLine.startsWith(u"```")) return false;
    for (qsizetype i = 3; i < trimmedLine.size(); ++i) {
        const QChar c = trimmedLine[i];
        if (c.isHighSurrogate() && i + 1 < trimmedLine.size() && trimmedLine[i + 1].isLowSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(c, trimmedLine[i + 1]);
            if (!QChar::isLetterOrNumber(cp)) return false;
            ++i;
            continue;
        }
        if (!(c.isLetterOrNumber() || c == u'_')) return false;
    }
    return true;
}

// Remembers the closer now standing at `at`, for a typed closer to step over.
void rememberClosing(MarkdownTextTarget& target, qsizetype at) {
    std::vector<AutoClosedCharacter>* closers = target.autoClosedCharacters();
    const QString text = target.text();
    if (!closers || at < 0 || at >= text.size()) return;
    // Only the innermost few matter; an old one far out is forgotten.
    constexpr std::size_t kKept = 32;
    if (closers->size() >= kKept) closers->erase(closers->begin());
    closers->push_back({text.size() - at, text[at].unicode()});
}

bool insertPair(MarkdownTextTarget& target, TextRange affected, QStringView pair) {
    if (MarkdownLists::performEdit(target, affected, pair.toString())) {
        rememberClosing(target, affected.location + 1);
        target.setSelection({affected.location + 1, 0});
    }
    return false;
}

// Replaces `range` with `text` and puts the caret after it.
bool replaceAndPlaceCaret(MarkdownTextTarget& target, TextRange range, const QString& text, qsizetype caret) {
    if (MarkdownLists::performEdit(target, range, text)) target.setSelection({caret, 0});
    return false;
}

// Deletes a list or quote prefix, never the line's own line break. Below a
// line of text the emptied line stays as a blank line and the caret goes to
// a new line after it: without the blank line, text typed there would be a
// lazy continuation of the item above when the note is read as Markdown.
bool leaveListOrQuote(MarkdownTextTarget& target, const QString& text, const RuleLine& line, qsizetype prefixLength) {
    const qsizetype length = std::min(prefixLength, line.contentEnd - line.range.location);
    const TextRange above = line.range.location > 0 ? text::lineRange(text, line.range.location - 1) : TextRange{};
    if (above.length > 0 && !text::trimmed(QStringView(text).sliced(above.location, above.length)).isEmpty())
        return replaceAndPlaceCaret(target, {line.range.location, length}, QStringLiteral("\n"),
                                    line.range.location + 1);
    return replaceAndPlaceCaret(target, {line.range.location, length}, QString(), line.range.location);
}

bool handleLineBreak(MarkdownTextTarget& target, const QString& text, TextRange affected, bool insideCode) {
    const qsizetype a = affected.location;
    const RuleLine line = ruleLineAt(text, a);

    // An opening fence gets its closing fence. Only with the caret at the end
    // of the line's text: on a last line without a line break that is the end
    // of the note, never one unit before, where the new fence would split the
    // fence's own text.
    if (a == line.contentEnd && isCodeFenceLine(text::trimmed(line.text))) {
        const qsizetype before = MarkdownDetection::tripleBacktickCount(QStringView(text).first(line.range.location));
        const bool fenceAfter = QStringView(text).sliced(line.range.end()).contains(u"```");
        if (before % 2 == 0 && !fenceAfter)
            return replaceAndPlaceCaret(target, affected, QStringLiteral("\n\n```"), a + 1);
    }

    const ListStyle& lists = configurationOf(target).lists;
    if (!lists.helpersEnabled || insideCode) return true;

    if (const std::optional<RegexMatch> quote = blockquoteLineRegex().match(line.text)) {
        const qsizetype matched = quote->whole().end();
        if (text::trimmed(line.text.sliced(matched)).isEmpty()) return leaveListOrQuote(target, text, line, matched);
        const QString insert =
            QStringLiteral("\n") + quote->text(line.text, 1).toString() + quote->text(line.text, 2).toString() + u' ';
        return replaceAndPlaceCaret(target, affected, insert, a + insert.size());
    }

    if (const std::optional<RegexMatch> item = listLineRegex().match(line.text)) {
        const qsizetype matched = item->whole().end();
        if (text::trimmed(line.text.sliced(matched)).isEmpty()) return leaveListOrQuote(target, text, line, matched);
        const QStringView marker = text::trimmed(item->text(line.text, 1));
        const bool task = markerHasTaskBox(marker);
        QString next;
        if (item->group(2).matched()) {
            next = MarkdownLists::nextListNumber(item->text(line.text, 2)) +
                   (task ? QStringLiteral(". [ ] ") : QStringLiteral(". "));
        } else {
            const QChar bullet = marker.front() == QChar(0x2022) ? QChar(u'-') : marker.front();
            next = QString(bullet) + (task ? QStringLiteral(" [ ] ") : QStringLiteral(" "));
        }
        QString insert = QStringLiteral("\n");
        if (const std::optional<RegexMatch> indent = leadingWhitespaceRegex().match(line.text))
            insert += indent->text(line.text, 0);
        insert += next;
        return replaceAndPlaceCaret(target, affected, insert, a + insert.size());
    }
    return true;
}

bool handleTab(MarkdownTextTarget& target, const QString& text, TextRange affected) {
    const ListStyle& lists = configurationOf(target).lists;
    if (!lists.helpersEnabled) return true;
    const RuleLine line = ruleLineAt(text, affected.location);
    if (!listLineRegex().foundIn(line.text) && !dashNoSpaceRegex().foundIn(line.text)) return true;
    const std::optional<RegexMatch> indent = leadingWhitespaceRegex().match(line.text);
    const int level = MarkdownLists::indentLevel(indent ? indent->text(line.text, 0) : QStringView());
    if (level >= lists.maximumNestingLevel) return false;  // swallowed
    return replaceAndPlaceCaret(target, {line.range.location, 0}, QStringLiteral("\t"), affected.location + 1);
}

}  // namespace

bool MarkdownLists::stepOverClosing(MarkdownTextTarget& target, TextRange affected,
                                    const std::optional<QString>& replacement) {
    std::vector<AutoClosedCharacter>* closers = target.autoClosedCharacters();
    if (!closers || closers->empty() || !replacement || replacement->size() != 1 || affected.length != 0) return false;
    const char16_t key = replacement->at(0).unicode();
    if (key != u')' && key != u']' && key != u'}') return false;
    const QString text = target.text();
    const qsizetype a = affected.location;
    // Closers that are gone, or that the caret has passed, are forgotten.
    while (!closers->empty()) {
        const qsizetype at = text.size() - closers->back().fromEnd;
        if (at >= a && at < text.size() && text[at] == closers->back().closer) break;
        closers->pop_back();
    }
    if (closers->empty() || text.size() - closers->back().fromEnd != a || closers->back().closer != key) return false;
    closers->pop_back();
    target.setSelection({a + 1, 0});
    return true;
}

bool MarkdownLists::performEdit(MarkdownTextTarget& target, TextRange range, const QString& text) {
    const qsizetype size = target.text().size();
    const qsizetype location = std::clamp<qsizetype>(range.location, 0, size);
    const qsizetype length = std::clamp<qsizetype>(range.length, 0, size - location);
    target.setProgrammaticEdit(true);
    target.resetPendingEditCount();
    const bool changed = target.replace({location, length}, text);
    target.setProgrammaticEdit(false);
    return changed;
}

bool MarkdownLists::handleInsertion(MarkdownTextTarget& target, TextRange affectedCharRange,
                                    const std::optional<QString>& replacementString,
                                    std::optional<bool> isInsideCodeBlock) {
    if (!replacementString) return true;
    const QString& replacement = *replacementString;
    // Only these single keys have rules; a paste or an input method's text goes in.
    static const QString handledKeys = QStringLiteral(">[({\t\n)]}");
    if (replacement.size() != 1 || !handledKeys.contains(replacement[0])) return true;
    if (stepOverClosing(target, affectedCharRange, replacementString)) return false;

    const QString text = target.text();
    const qsizetype a = std::clamp<qsizetype>(affectedCharRange.location, 0, text.size());
    const TextRange affected{a, std::clamp<qsizetype>(affectedCharRange.length, 0, text.size() - a)};
    if (!isInsideCodeBlock)
        isInsideCodeBlock =
            text.contains(u'`') && MarkdownDetection::isInsideCodeBlock({a, 0}, text, *ExtensionRegistry::empty());
    const bool insideCode = *isInsideCodeBlock;
    const char16_t key = replacement[0].unicode();
    const ListStyle& lists = configurationOf(target).lists;

    if (key == u'>' && affected.length == 0 && !insideCode) {
        if (a == 0) return true;
        if (text[a - 1] == u'-') return replaceAndPlaceCaret(target, {a - 1, 1}, QStringLiteral("\u2192"), a);
        return true;
    }
    if (key == u'[' && a > 0 && text[a - 1] == u'[') {
        // "[[" opens a wiki link, whether or not pairs are on.
        const bool closed = a < text.size() && text[a] == u']';
        if (closed ? MarkdownLists::performEdit(target, {a - 1, 2}, QStringLiteral("[[]]"))
                   : MarkdownLists::performEdit(target, affected, QStringLiteral("[]]"))) {
            rememberClosing(target, a + 2);
            rememberClosing(target, a + 1);
            target.setSelection({a + 1, 0});
        }
        return false;
    }
    if (key == u'[') return lists.autoClosePairsEnabled ? insertPair(target, affected, u"[]") : true;
    if (key == u'(') return lists.autoClosePairsEnabled ? insertPair(target, affected, u"()") : true;
    if (key == u'{') return lists.autoClosePairsEnabled ? insertPair(target, affected, u"{}") : true;
    if (key == u')' || key == u']' || key == u'}') return true;
    if (key == u'\t' && insideCode) return true;
    if (key == u'\n') return handleLineBreak(target, text, affected, insideCode);
    if (key == u'\t') return handleTab(target, text, affected);
    return true;
}

int MarkdownLists::indentLevel(QStringView whitespace) {
    qsizetype tabs = 0;
    qsizetype spaces = 0;
    for (QChar c : whitespace) {
        if (c == u'\t')
            ++tabs;
        else if (c == u' ')
            ++spaces;
    }
    return int(std::min<qsizetype>(tabs + spaces / 2, std::numeric_limits<int>::max()));
}

QString MarkdownLists::blockquoteContinuedPaste(const QString& pasted, qsizetype location, const QString& text) {
    if (!pasted.contains(u'\n') && !pasted.contains(u'\r')) return pasted;
    const qsizetype at = std::clamp<qsizetype>(location, 0, text.size());
    const RuleLine line = ruleLineAt(text, at);
    const std::optional<RegexMatch> quote = blockquoteLineRegex().match(line.text);
    if (!quote) return pasted;
    const QString prefix = quote->text(line.text, 1).toString() + quote->text(line.text, 2).toString() + u' ';
    QString out;
    out.reserve(pasted.size() + prefix.size() * 4);
    for (qsizetype i = 0; i < pasted.size(); ++i) {
        const QChar c = pasted[i];
        out += c;
        // CR LF is one line break.
        if (c == u'\n' || (c == u'\r' && !(i + 1 < pasted.size() && pasted[i + 1] == u'\n'))) out += prefix;
    }
    return out;
}

QString MarkdownLists::nextListNumber(QStringView digits) {
    // Digit by digit, so a number of any length continues; digits of other
    // scripts stay in their script (each script's digits run 0 to 9).
    const QList<uint> read = digits.toUcs4();
    std::vector<char32_t> points(read.cbegin(), read.cend());
    if (points.empty()) return QStringLiteral("1");
    for (std::size_t i = points.size(); i-- > 0;) {
        const int value = QChar::digitValue(points[i]);
        if (value < 0) return digits.toString();  // not a decimal digit: never from the list pattern
        if (value < 9) {
            points[i] += 1;
            return QString::fromUcs4(points.data(), qsizetype(points.size()));
        }
        points[i] -= 9;
    }
    points.insert(points.begin(), points.front() + 1);  // a zero of the script, plus one
    return QString::fromUcs4(points.data(), qsizetype(points.size()));
}

}  // namespace markdown
