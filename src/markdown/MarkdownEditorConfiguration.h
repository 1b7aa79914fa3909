#pragma once
// The one value that tells an editor how to look and behave: colours,
// services and bus, one style record per kind of element, scrolling,
// selection and spelling policies, insets, sizing, raw source and the syntax
// extensions. Every record is an aggregate whose fields are listed in their
// order with their defaults, so `Record{}` is the default and brace
// initialisation is the memberwise constructor; a host sets only what it
// changes with designated initialisers. Lengths are logical pixels.
#include "markdown/MarkdownEditorServices.h"
#include "markdown/MarkdownEditorTheme.h"
#include "markdown/MarkdownExtension.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace markdown {

struct MarkerStyle {
    double hiddenMarkerFontSize = 0.1;  // markers of tokens not being edited nearly vanish
    double inlineCodeMarkerAlpha = 0.5;
    double findMatchHighlightAlpha = 0.65;

    static const MarkerStyle& defaultStyle();
    friend bool operator==(const MarkerStyle&, const MarkerStyle&) = default;
};

struct CodeBlockStyle {
    double fontSizeScale = 0.85;  // of the body font size, rounded to a whole pixel
    double paragraphSpacing = 2;  // before and after
    double horizontalIndent = 12;

    static const CodeBlockStyle& defaultStyle();
    friend bool operator==(const CodeBlockStyle&, const CodeBlockStyle&) = default;
};

struct InlineCodeStyle {
    double fontSizeScale = 0.85;

    static const InlineCodeStyle& defaultStyle();
    friend bool operator==(const InlineCodeStyle&, const InlineCodeStyle&) = default;
};

struct ListStyle {
    bool helpersEnabled = true;         // list and quote typing rules
    bool autoClosePairsEnabled = true;  // bracket pairs
    double indentPerLevel = 27.5;
    int maximumNestingLevel = 3;  // Tab does not indent a line at this level or deeper
    double extraLineHeight = 2;
    std::optional<double> firstLineIndent = {};  // absent: indentPerLevel
    double markerContentGap = 0;

    static const ListStyle& defaultStyle();
    friend bool operator==(const ListStyle&, const ListStyle&) = default;
};

// Names of bundled SVG icons (resources/artwork) drawn for open and done tasks.
struct TaskCheckboxStyle {
    QString uncheckedSymbolName = QStringLiteral("square");
    QString checkedSymbolName = QStringLiteral("checkmark.square.fill");

    static const TaskCheckboxStyle& defaultStyle();
    friend bool operator==(const TaskCheckboxStyle&, const TaskCheckboxStyle&) = default;
};

struct HeadingStyle {
    // By level, 1 to 6.
    std::vector<double> fontMultipliers{2.0, 1.5, 1.17, 1.0, 0.83, 0.67};
    std::vector<double> topSpacingEm{0.35, 0.3, 0.25, 0.2, 0.15, 0.1};

    // The entry at `level`, clamped into the list (0 or below gives the
    // first, past the end the last); 1.0 and 0.0 for an empty list.
    double fontMultiplierFor(int level) const;
    double topSpacingEmFor(int level) const;

    static const HeadingStyle& defaultStyle();
    friend bool operator==(const HeadingStyle&, const HeadingStyle&) = default;
};

struct ImageEmbedStyle {
    double minimumWidth = 50;
    double fallbackMaxWidth = 650;
    double unreasonableMaxWidth = 1'000'000;
    double paragraphSpacing = 8;
    double imageGap = 8;

    static const ImageEmbedStyle& defaultStyle();
    friend bool operator==(const ImageEmbedStyle&, const ImageEmbedStyle&) = default;
};

struct BlockLatexStyle {
    double paragraphSpacingBefore = 16;
    double paragraphSpacing = 20;
    double singleLetterPaddingBottom = 1;

    static const BlockLatexStyle& defaultStyle();
    friend bool operator==(const BlockLatexStyle&, const BlockLatexStyle&) = default;
};

struct InlineLatexStyle {
    static const InlineLatexStyle& defaultStyle();
    friend bool operator==(const InlineLatexStyle&, const InlineLatexStyle&) = default;
};

struct BlockquoteStyle {
    double extraLineHeight = 0;
    bool alignsToListContentColumn = false;

    static const BlockquoteStyle& defaultStyle();
    friend bool operator==(const BlockquoteStyle&, const BlockquoteStyle&) = default;
};

struct LinkStyle {
    double activeLinkAlpha = 0.55;
    double incompleteLinkAlpha = 0.7;

    static const LinkStyle& defaultStyle();
    friend bool operator==(const LinkStyle&, const LinkStyle&) = default;
};

struct ParagraphStyle {
    double spacingFactor = 0.3;
    double lineHeightExtraSpacing = 2;

    static const ParagraphStyle& defaultStyle();
    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

struct OverscrollPolicy {
    double percent = 0.5;
    double maxPoints = 450;
    double minPoints = 40;
    double activationStartFraction = 0.15;
    double activationRangeFraction = 0.85;

    static const OverscrollPolicy& defaultPolicy();
    friend bool operator==(const OverscrollPolicy&, const OverscrollPolicy&) = default;
};

struct DragSelectionPolicy {
    double movementThreshold = 5;
    double edgeTriggerDistance = 5;
    double scrollStepPerTick = 12;
    double ticksPerSecond = 60;

    static const DragSelectionPolicy& defaultPolicy();
    friend bool operator==(const DragSelectionPolicy&, const DragSelectionPolicy&) = default;
};

struct SafeAreaInsets {
    double top = 0;
    double leading = 0;
    double trailing = 0;
    double bottom = 0;

    friend bool operator==(const SafeAreaInsets&, const SafeAreaInsets&) = default;
};

struct ScrollersPolicy {
    bool hasVerticalScroller = true;
    bool hasHorizontalScroller = false;
    bool autohidesScrollers = true;

    static constexpr ScrollersPolicy defaultPolicy() { return {true, false, true}; }
    static constexpr ScrollersPolicy hidden() { return {false, false, true}; }
    static constexpr ScrollersPolicy vertical() { return {true, false, true}; }
    static constexpr ScrollersPolicy both() { return {true, true, true}; }
    static constexpr ScrollersPolicy alwaysVisible() { return {true, false, false}; }
    friend constexpr bool operator==(const ScrollersPolicy&, const ScrollersPolicy&) = default;
};

struct TextInsets {
    double horizontal = 0;  // left and right of the text container
    double vertical = 0;    // top and bottom

    friend bool operator==(const TextInsets&, const TextInsets&) = default;
};

// Only the flags; how spelling is checked is the editor view's business.
struct SpellCheckingPolicy {
    bool continuousSpellChecking = true;
    bool grammarChecking = true;
    bool automaticSpellingCorrection = true;

    static const SpellCheckingPolicy& defaultPolicy();
    friend bool operator==(const SpellCheckingPolicy&, const SpellCheckingPolicy&) = default;
};

struct MarkdownEditorConfiguration {
    enum class HeightBehavior {
        scrolls,      // its own vertical scrolling
        fitsContent,  // as tall as its content, without overscroll space
    };

    MarkdownEditorTheme theme = MarkdownEditorTheme::defaultTheme();
    MarkdownEditorServices services = MarkdownEditorServices::defaultServices();
    MarkerStyle markers = {};
    CodeBlockStyle codeBlock = {};
    InlineCodeStyle inlineCode = {};
    ListStyle lists = {};
    TaskCheckboxStyle taskCheckbox = {};
    HeadingStyle headings = {};
    ImageEmbedStyle imageEmbed = {};
    BlockLatexStyle blockLatex = {};
    InlineLatexStyle inlineLatex = {};
    BlockquoteStyle blockquote = {};
    LinkStyle link = {};
    ParagraphStyle paragraph = {};
    OverscrollPolicy overscroll = {};
    DragSelectionPolicy dragSelection = {};
    SafeAreaInsets safeAreaInsets = {};
    ScrollersPolicy scrollers = {};
    TextInsets textInsets = {};
    // Present: the text column has this width, centred in the view.
    std::optional<double> readingWidth = {};
    SpellCheckingPolicy spellChecking = {};
    HeightBehavior heightBehavior = HeightBehavior::scrolls;
    // Plain source: no live-preview styling and no typing rules.
    bool rawSourceMode = false;
    MarkdownExtensions extensions = {};
    // The caret and the I-beam take the colour of the span under them.
    bool cursorFollowsSpanInk = false;

    // Every default; built once.
    static const MarkdownEditorConfiguration& defaultConfiguration();

    // Each extension by its identifier, made on each call; of two with one
    // identifier the later in the list wins.
    QHash<QString, std::shared_ptr<const MarkdownExtension>> extensionsByID() const;

    // Only an editor that scrolls, with a policy that has a vertical scroller.
    static constexpr bool wantsVerticalScroller(HeightBehavior behavior, const ScrollersPolicy& policy) {
        return behavior == HeightBehavior::scrolls && policy.hasVerticalScroller;
    }

    friend bool operator==(const MarkdownEditorConfiguration&, const MarkdownEditorConfiguration&) = default;
};

}  // namespace markdown
