// The typing rules through an in-memory text view: lists and quotes go on
// and end, Tab indents, brackets pair, "->" becomes an arrow, fences close,
// text typed against a formula or an image goes on its own line, and pasted
// lines stay in their quote.
#include "MarkdownTestSupport.h"
#include "MemoryTextTarget.h"
#include "markdown/MarkdownInputHandler.h"
#include "markdown/MarkdownLists.h"
#include "markdown/MarkdownTokenizer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace markdowntest;

namespace {

// One key typed into one text. If passed is true, no rule took the key and it went in as typed. If
// it is false, undoSteps tells the rest: 1 means a rule made its own edit instead, 0 means the key
// was swallowed and the text stayed as it was.
struct KeystrokeCase {
    const char* name;
    QString before;  // "‸" marks the caret
    QString key;
    QString after;
    int undoSteps;
    bool passed;  // the keystroke went in as typed
    std::function<void(MarkdownEditorConfiguration&)> configure = {};
};

// No length is passed, so the string must end in a null unit, as the u"" literals here do.
QString u16(const char16_t* s) { return QString::fromUtf16(s); }

void expectKeystroke(const KeystrokeCase& c) {
    SCOPED_TRACE(c.name);
    MemoryTextTarget target(c.before);
    if (c.configure) {
        // The row changes a copy of the defaults, so only the setting it names differs. Without a
        // configure function the target carries no configuration of its own.
        target.carried = MarkdownEditorConfiguration::defaultConfiguration();
        c.configure(*target.carried);
    }
    const bool passed = target.type(c.key);
    EXPECT_EQ(target.withCaret(), c.after);
    EXPECT_EQ(target.undoSteps, c.undoSteps);
    EXPECT_EQ(passed, c.passed);
    // The rules' own edits are marked, so the change hook lets them through.
    EXPECT_EQ(target.unmarkedEdits, passed ? 1 : 0);
    // The mark has to be off again once the key is handled; if it stayed on, the user's next
    // typing would pass for a rule's edit.
    EXPECT_FALSE(target.programmatic);
    // Only a rule that really edited has a pending edit to settle, so passed and swallowed keys
    // are left out.
    if (!passed && c.undoSteps > 0) {
        EXPECT_EQ(target.pendingEditCount, 0);
    }
}

// Stops list continuation and Tab indenting only. Pairs and closing fences still work, as rows
// below show.
const auto noHelpers = [](MarkdownEditorConfiguration& c) { c.lists.helpersEnabled = false; };
// Stops the automatic closer after a single opener, but a second "[" still completes a wiki link.
const auto noPairs = [](MarkdownEditorConfiguration& c) { c.lists.autoClosePairsEnabled = false; };
// Lets an item go from level 0 to level 1 and no deeper.
const auto nestOnce = [](MarkdownEditorConfiguration& c) { c.lists.maximumNestingLevel = 1; };

TEST(InputRules, LineBreakContinuesListsAndQuotes) {
    // The new line repeats indentation and marker, with three changes: a number goes up by one,
    // "•" becomes "-", and a ticked task box becomes an open one. Text after the caret moves into
    // the new item. The break and the marker are one edit, so one undo takes both back. Numbers
    // are counted as text, so twenty nines carry over to a one with twenty zeros, and digits keep
    // their script.
    const KeystrokeCase cases[] = {
        {"bullet", u16(u"- item‸"), "\n", u16(u"- item\n- ‸"), 1, false},
        {"ordered", u16(u"3. step‸"), "\n", u16(u"3. step\n4. ‸"), 1, false},
        {"indented star", u16(u"  * a‸"), "\n", u16(u"  * a\n  * ‸"), 1, false},
        {"bullet dot continues as dash", u16(u"• a‸"), "\n", u16(u"• a\n- ‸"), 1, false},
        {"done task continues open", u16(u"- [x] done‸"), "\n", u16(u"- [x] done\n- [ ] ‸"), 1, false},
        {"ordered task", u16(u"9. [ ] x‸"), "\n", u16(u"9. [ ] x\n10. [ ] ‸"), 1, false},
        {"parenthesis is no list marker", u16(u"1) a‸"), "\n", u16(u"1) a\n‸"), 1, true},
        {"quote", u16(u"> quote‸"), "\n", u16(u"> quote\n> ‸"), 1, false},
        {"deep quote", u16(u">> deep‸"), "\n", u16(u">> deep\n>> ‸"), 1, false},
        {"spaced quote markers", u16(u"  > > x‸"), "\n", u16(u"  > > x\n  > > ‸"), 1, false},
        {"middle of an item splits it", u16(u"- ab‸cd"), "\n", u16(u"- ab\n- ‸cd"), 1, false},
        {"second line of a note", u16(u"intro\n- a‸\nafter"), "\n", u16(u"intro\n- a\n- ‸\nafter"), 1, false},
        {"plain text", u16(u"plain‸"), "\n", u16(u"plain\n‸"), 1, true},
        {"number too big for an integer", u16(u"99999999999999999999. x‸"), "\n",
         u16(u"99999999999999999999. x\n100000000000000000000. ‸"), 1, false},
        {"digits of another script", u16(u"٩. x‸"), "\n", u16(u"٩. x\n١٠. ‸"), 1, false},
        {"helpers off", u16(u"- item‸"), "\n", u16(u"- item\n‸"), 1, true, noHelpers},
    };
    for (const KeystrokeCase& c : cases) expectKeystroke(c);
}

// Below a list the emptied item stays as a blank line, so what is typed next
// is a paragraph of its own, not a lazy continuation of the last item.
TEST(InputRules, LineBreakOnAnEmptyItemLeavesTheListOrQuote) {
    // A break on an item with nothing in it removes the marker instead of adding another. Under an
    // item, "- a\n- " becomes "- a\n\n", with the caret after the blank line. No break is added
    // when the marker stands alone in the note or already has a blank line above it. The whole
    // marker goes, including its indentation and task box.
    const KeystrokeCase cases[] = {
        {"dash, alone", u16(u"- ‸"), "\n", u16(u"‸"), 1, false},
        {"quote, alone", u16(u"> ‸"), "\n", u16(u"‸"), 1, false},
        {"open task, alone", u16(u"- [ ] ‸"), "\n", u16(u"‸"), 1, false},
        {"below an item", u16(u"- a\n- ‸"), "\n", u16(u"- a\n\n‸"), 1, false},
        {"below a task", u16(u"- [ ] a\n- [ ] ‸"), "\n", u16(u"- [ ] a\n\n‸"), 1, false},
        {"below an ordered item", u16(u"1. a\n2. ‸"), "\n", u16(u"1. a\n\n‸"), 1, false},
        {"below a quote line", u16(u"> a\n> ‸"), "\n", u16(u"> a\n\n‸"), 1, false},
        {"keeps the line's own break", u16(u"- a\n- ‸\nnext"), "\n", u16(u"- a\n\n‸\nnext"), 1, false},
        {"indented", u16(u"x\n  3. ‸"), "\n", u16(u"x\n\n‸"), 1, false},
        {"below a blank line", u16(u"- a\n\n- ‸"), "\n", u16(u"- a\n\n‸"), 1, false},
    };
    for (const KeystrokeCase& c : cases) expectKeystroke(c);
}

TEST(InputRules, TabIndentsListItemsUpToTheNestingLimit) {
    // The tab goes in at the start of the line wherever the caret is, and the caret keeps its
    // place in the words. By default level 3 is the deepest: there the key is swallowed, so no
    // stray tab lands in the item. Six spaces already count as level 3. In plain text and inside
    // code the tab is an ordinary character.
    const KeystrokeCase cases[] = {
        {"level 0", u16(u"- a‸"), "\t", u16(u"\t- a‸"), 1, false},
        {"level 2", u16(u"\t\t- a‸"), "\t", u16(u"\t\t\t- a‸"), 1, false},
        {"level 3 is swallowed", u16(u"\t\t\t- a‸"), "\t", u16(u"\t\t\t- a‸"), 0, false},
        {"two spaces are a level", u16(u"      - a‸"), "\t", u16(u"      - a‸"), 0, false},
        {"limit 1, level 0", u16(u"- a‸"), "\t", u16(u"\t- a‸"), 1, false, nestOnce},
        {"limit 1, level 1", u16(u"\t- a‸"), "\t", u16(u"\t- a‸"), 0, false, nestOnce},
        {"dash without space", u16(u"-x‸"), "\t", u16(u"\t-x‸"), 1, false},
        {"caret mid-line", u16(u"- a‸b"), "\t", u16(u"\t- a‸b"), 1, false},
        {"plain text", u16(u"abc‸"), "\t", u16(u"abc\t‸"), 1, true},
        {"helpers off", u16(u"- a‸"), "\t", u16(u"- a\t‸"), 1, true, noHelpers},
        {"inside code", u16(u"```\n- a‸\n```"), "\t", u16(u"```\n- a\t‸\n```"), 1, true},
    };
    for (const KeystrokeCase& c : cases) expectKeystroke(c);
}

TEST(InputRules, BracketsPairAndOpenWikiLinks) {
    // A second "[" gives "[[‸]]" whether or not an automatic "]" is already there: from "[‸" two
    // closers are added, from "[‸]" just one, so there are never three. Single openers obey the
    // pair setting, which does not depend on the list helpers.
    const KeystrokeCase cases[] = {
        {"second bracket", u16(u"[‸"), "[", u16(u"[[‸]]"), 1, false},
        {"second bracket, pairs off", u16(u"[‸"), "[", u16(u"[[‸]]"), 1, false, noPairs},
        {"inside an automatic pair", u16(u"[‸]"), "[", u16(u"[[‸]]"), 1, false},
        {"first bracket", u16(u"a ‸"), "[", u16(u"a [‸]"), 1, false},
        {"first bracket at the start", u16(u"‸"), "[", u16(u"[‸]"), 1, false},
        {"first bracket, pairs off", u16(u"a ‸"), "[", u16(u"a [‸"), 1, true, noPairs},
        {"parenthesis", u16(u"f‸"), "(", u16(u"f(‸)"), 1, false},
        {"brace", u16(u"‸"), "{", u16(u"{‸}"), 1, false},
        {"parenthesis, pairs off", u16(u"f‸"), "(", u16(u"f(‸"), 1, true, noPairs},
        {"pairs with helpers off", u16(u"‸"), "(", u16(u"(‸)"), 1, false, noHelpers},
        {"other keys pass", u16(u"a‸"), "]", u16(u"a]‸"), 1, true},
    };
    for (const KeystrokeCase& c : cases) expectKeystroke(c);
}

// Keys typed one by one: a closer typed where a rule put the same one in
// steps over it, so typing a link or a task by hand leaves nothing stray.
TEST(InputRules, TypedClosersStepOverTheOnesTheRulesPutIn) {
    // These rows compare the final text alone, since a row of several keys mixes keys that pass
    // with keys that rules handle.
    struct Case {
        const char* name;
        QString before;
        QString typed;  // one key at a time
        QString after;
        std::function<void(MarkdownEditorConfiguration&)> configure = {};
    };
    // Traced for "[[Ana]]": the first "[" gives "[‸]", the second "[[‸]]", the letters go in
    // between, and each typed "]" moves the caret over one that is there. A closer is stepped over
    // only if a rule put it in and it is of the same kind. So "(]" keeps its ")" after the caret,
    // and a ")" that was in the note from the start gets a second one beside it.
    const Case cases[] = {
        {"a link", u16(u"‸"), "[a](u)", u16(u"[a](u)‸")},
        {"a task", u16(u"‸"), "- [ ] x", u16(u"- [ ] x‸")},
        {"a wiki link", u16(u"‸"), "[[Ana]] ok", u16(u"[[Ana]] ok‸")},
        {"nested pairs", u16(u"‸"), "f(a[1]{b})", u16(u"f(a[1]{b})‸")},
        {"a closer of another kind goes in", u16(u"‸"), "(]", u16(u"(]‸)")},
        {"a closer nobody put in goes in", u16(u"‸)"), ")", u16(u")‸)")},
        {"pairs off: typed as typed", u16(u"‸"), "(a)", u16(u"(a)‸"), noPairs},
        {"after the caret left the pair", u16(u"‸"), "(a", u16(u"(a‸)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTextTarget target(c.before);
        if (c.configure) {
            target.carried = MarkdownEditorConfiguration::defaultConfiguration();
            c.configure(*target.carried);
        }
        // All keys go to the same target, because whether a closer is stepped over depends on what
        // earlier keys made the rules insert.
        for (QChar key : c.typed) target.type(QString(key));
        EXPECT_EQ(target.withCaret(), c.after);
    }
    // The caret moved past the closer and back: the typed one goes in.
    MemoryTextTarget moved(u16(u"‸"));
    // The text becomes "(‸)", then "()x" after a key typed behind the closer. With the caret back
    // at 1, the ")" is inserted and the result is "())x". Leaving the pair ends the stepping over,
    // even though the same closer still stands there.
    moved.type(QStringLiteral("("));
    moved.selection = {2, 0};
    moved.type(QStringLiteral("x"));
    moved.selection = {1, 0};
    moved.type(QStringLiteral(")"));
    EXPECT_EQ(moved.withCaret(), u16(u"()‸)x"));
}

TEST(InputRules, DashAndGreaterThanMakeAnArrow) {
    // The dash already in the text is replaced along with the typed key, in one undo step. Without
    // a dash right before the caret the key passes, and inside code "->" stays two characters.
    const KeystrokeCase cases[] = {
        {"after a dash", u16(u"a -‸"), ">", u16(u"a →‸"), 1, false},
        {"at the start", u16(u"‸"), ">", u16(u">‸"), 1, true},
        {"after other text", u16(u"a‸"), ">", u16(u"a>‸"), 1, true},
        {"inside code", u16(u"`-‸`"), ">", u16(u"`->‸`"), 1, true},
    };
    for (const KeystrokeCase& c : cases) expectKeystroke(c);
}

TEST(InputRules, OpeningFenceGetsItsClosingFence) {
    // The caret ends on an empty line between the two fences. The closer is added only if the
    // caret is at the end of the line, the fence is an opening one and no fence follows. An even
    // number of fences before it means it opens; after an odd number it closes the block above, so
    // the break goes in as typed. The list helper setting plays no part.
    const KeystrokeCase cases[] = {
        {"only fence", u16(u"```text‸"), "\n", u16(u"```text\n‸\n```"), 1, false},
        {"text after, no fence", u16(u"```text‸\nmore"), "\n", u16(u"```text\n‸\n```\nmore"), 1, false},
        {"even fences before", u16(u"```\nx\n```\n```py‸"), "\n", u16(u"```\nx\n```\n```py\n‸\n```"), 1, false},
        {"helpers off", u16(u"```‸"), "\n", u16(u"```\n‸\n```"), 1, false, noHelpers},
        {"odd fences before", u16(u"```\nx\n```py‸"), "\n", u16(u"```\nx\n```py\n‸"), 1, true},
        {"a fence after", u16(u"```py‸\n\n```"), "\n", u16(u"```py\n‸\n\n```"), 1, true},
        {"one unit before the end", u16(u"```p‸y"), "\n", u16(u"```p\n‸y"), 1, true},
        {"not a fence", u16(u"```a-b‸"), "\n", u16(u"```a-b\n‸"), 1, true},
    };
    for (const KeystrokeCase& c : cases) expectKeystroke(c);
}

TEST(InputRules, RefusedEditSwallowsTheKeystrokeAndChangesNothing) {
    MemoryTextTarget target(u16(u"- item‸"));
    // The view turns the rule's edit down. The key still counts as handled, so the plain break
    // must not slip in instead, and neither an undo step nor the edit mark may be left behind.
    target.refuses = true;
    EXPECT_FALSE(target.type(QStringLiteral("\n")));
    EXPECT_EQ(target.withCaret(), u16(u"- item‸"));
    EXPECT_EQ(target.undoSteps, 0);
    EXPECT_FALSE(target.programmatic);
}

TEST(InputRules, OnlySingleKeysHaveRules) {
    // A true result means the text may go in unchanged. Several characters at once, as in a paste,
    // get true even if each of them alone would start a rule.
    for (const QString& typed : {QStringLiteral("\n\n"), QStringLiteral("[["), QStringLiteral("x"), QString()}) {
        MemoryTextTarget target(u16(u"- a‸"));
        EXPECT_TRUE(MarkdownLists::handleInsertion(target, target.selection, typed));
        EXPECT_EQ(target.undoSteps, 0);
    }
    MemoryTextTarget target(u16(u"- a‸"));
    // A change that brings no replacement text passes as well.
    EXPECT_TRUE(MarkdownLists::handleInsertion(target, target.selection, std::nullopt));
}

TEST(InputRules, PerformEditClampsTheRange) {
    // The range {2, 50} is cut to the one unit left, so "c" becomes "Z". A start of 99 moves to
    // the end of the text with nothing to replace, so "!" is appended.
    MemoryTextTarget target(QStringLiteral("abc"));
    EXPECT_TRUE(MarkdownLists::performEdit(target, {2, 50}, QStringLiteral("Z")));
    EXPECT_EQ(target.content, QStringLiteral("abZ"));
    EXPECT_TRUE(MarkdownLists::performEdit(target, {99, 3}, QStringLiteral("!")));
    EXPECT_EQ(target.content, QStringLiteral("abZ!"));
    // Edits made through performEdit carry the mark themselves, without a keystroke around them.
    EXPECT_EQ(target.unmarkedEdits, 0);
}

TEST(InputRules, IndentLevel) {
    // A tab or two spaces make one level, and a single space left over counts for nothing. "\t  \t
    // " is tab, pair, tab and a spare space, so 3.
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {" ", 0}, {"  ", 1}, {"   ", 1}, {"\t", 1}, {"\t  \t ", 3}, {"      ", 3},
    };
    for (const auto& [space, level] : cases)
        EXPECT_EQ(MarkdownLists::indentLevel(QString::fromUtf8(space)), level) << space;
}

TEST(InputRules, NextListNumberCountsInDecimalText) {
    // The sum is done digit by digit: 199 carries into 200, and a carry out of the first digit
    // adds one, as from 9 to 10. Leading zeros keep their width, so 007 gives 008. The long row
    // starts at the largest unsigned 64-bit value, where integer arithmetic would wrap to 0. New
    // digits come from the script of the old ones.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"1", u"2"},
        {u"9", u"10"},
        {u"199", u"200"},
        {u"007", u"008"},
        {u"18446744073709551615", u"18446744073709551616"},
        {u"٣", u"٤"},
        {u"٩٩", u"١٠٠"},
    };
    for (const auto& [from, to] : cases) EXPECT_EQ(MarkdownLists::nextListNumber(u16(from)), u16(to));
}

// Formula blocks and image embeds as the editor's change hook finds them.
std::vector<MarkdownToken> autoWrapTokens(const QString& text, MarkdownTokenKind::Case kind) {
    std::vector<MarkdownToken> out;
    for (const MarkdownToken& t : MarkdownTokenizer::parseTokensViaAST(text, plainRegistry()))
        if (t.kind.kind == kind) out.push_back(t);
    return out;
}

TEST(InputRules, TextTypedAgainstABlockGoesOnItsOwnLine) {
    // Here handled is true when the rule made the edit, the opposite sense of passed in the
    // keystroke rows.
    struct Case {
        const char* name;
        QString before;
        MarkdownTokenKind::Case kind;
        QString typed;
        QString after;
        bool handled;
    };
    // Text typed right after a block goes behind a line break, and one that is already there is
    // used instead of a new one. Text typed right before a block joins the end of the line above,
    // so "intro" becomes "introy"; at the start of the note it gets a line and a break of its own.
    // In both unhandled rows the text stays as it was, because the handler only reports and leaves
    // the typing to its caller.
    const Case cases[] = {
        {"after a formula that ends the note", u16(u"$$\nx\n$$‸"), MarkdownTokenKind::blockLatex, "y",
         u16(u"$$\nx\n$$\ny‸"), true},
        {"before a formula that starts a line", u16(u"intro\n‸$$\nx\n$$"), MarkdownTokenKind::blockLatex, "y",
         u16(u"introy‸\n$$\nx\n$$"), true},
        {"before a formula at the start", u16(u"‸$$\nx\n$$"), MarkdownTokenKind::blockLatex, "ab",
         u16(u"ab‸\n$$\nx\n$$"), true},
        {"after an image followed by a line break", u16(u"![[photo]]‸\nnext"), MarkdownTokenKind::imageEmbed, "y",
         u16(u"![[photo]]\ny‸next"), true},
        {"a line break is not wrapped", u16(u"$$\nx\n$$‸"), MarkdownTokenKind::blockLatex, "\n", u16(u"$$\nx\n$$‸"),
         false},
        {"away from any block", u16(u"a‸ b\n$$\nx\n$$"), MarkdownTokenKind::blockLatex, "y", u16(u"a‸ b\n$$\nx\n$$"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTextTarget target(c.before);
        // Tokens come from target.content, which no longer holds the caret mark. Parsed from the
        // row's own string, all ranges after the mark would be off by one.
        const auto tokens = autoWrapTokens(target.content, c.kind);
        // Without a block the row that expects no handling would pass for the wrong reason.
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(MarkdownInputHandler::handleBlockAutoWrap(target, target.selection, c.typed, tokens), c.handled);
        EXPECT_EQ(target.withCaret(), c.after);
        EXPECT_EQ(target.undoSteps, c.handled ? 1 : 0);
        EXPECT_EQ(target.unmarkedEdits, 0);
        EXPECT_FALSE(target.programmatic);
    }
}

TEST(InputRules, ChangeHookAsksTheRulesInOrder) {
    struct Case {
        const char* name;
        QString before;
        QString typed;
        QString after;  // once a passed keystroke went in as typed
        bool passed;
        bool raw = false;
    };
    // Each row needs a different rule to answer, or none. In code the list and arrow rules stand
    // back, and in raw source mode the list rule does too, so those keys pass.
    const Case cases[] = {
        {"after a formula", u16(u"$$\nx\n$$‸"), "y", u16(u"$$\nx\n$$\ny‸"), false},
        {"after an image", u16(u"![[pic]]‸"), "y", u16(u"![[pic]]\ny‸"), false},
        {"list", u16(u"- a‸"), "\n", u16(u"- a\n- ‸"), false},
        {"tab in a fenced block", u16(u"```\n- a‸\n```"), "\t", u16(u"```\n- a\t‸\n```"), true},
        {"arrow in inline code", u16(u"`-‸`"), ">", u16(u"`->‸`"), true},
        {"raw source", u16(u"- a‸"), "\n", u16(u"- a\n‸"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTextTarget target(c.before);
        if (c.raw) {
            target.carried = MarkdownEditorConfiguration::defaultConfiguration();
            target.carried->rawSourceMode = true;
        }
        // The hook is asked before the text changes, so it gets the tokens of the text as it
        // stands.
        const MarkdownTokens tokens = MarkdownTokenizer::parseTokensViaAST(target.content, plainRegistry());
        // Copied before the call, because a rule that edits also moves the selection.
        const TextRange at = target.selection;
        const bool passed = MarkdownInputHandler::shouldChangeText(target, at, c.typed, tokens);
        EXPECT_EQ(passed, c.passed);
        if (passed) {
            // The hook only answers yes or no for a passed key, so the test puts the text in
            // itself and sets the caret behind it, as a text view would.
            target.content.replace(at.location, at.length, c.typed);
            target.selection = {at.location + c.typed.size(), 0};
        }
        EXPECT_EQ(target.withCaret(), c.after);
    }
}

TEST(InputRules, PastedLinesStayInTheirQuote) {
    struct Case {
        QString pasted;
        qsizetype at;
        QString text;
        QString result;
    };
    // The first pasted line lands behind the marker that is already there, so only the lines after
    // it get one, at the same quote depth. Breaks keep their form, and "\r\n" counts as one break.
    // What matters is the line that holds the position: 1 in "a\n> b" lies on the plain first
    // line, so nothing is added. A position past the end counts as the end.
    const Case cases[] = {
        {QStringLiteral("x\ny"), 3, QStringLiteral("> a"), QStringLiteral("x\n> y")},
        {QStringLiteral("x\r\ny\rz"), 4, QStringLiteral(">> a"), QStringLiteral("x\r\n>> y\r>> z")},
        {QStringLiteral("x\ny"), 1, QStringLiteral("a\n> b"), QStringLiteral("x\ny")},  // not a quote line
        {QStringLiteral("xy"), 3, QStringLiteral("> a"), QStringLiteral("xy")},         // one line
        {QStringLiteral("x\ny"), 99, QStringLiteral("> a"), QStringLiteral("x\n> y")},  // clamped to the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkdownLists::blockquoteContinuedPaste(c.pasted, c.at, c.text), c.result) << visibleText(c.text);
}

}  // namespace
