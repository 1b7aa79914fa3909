/*
 * Maps each bus channel to two different strings: the fixed text of its field's name, and the
 * optional notification name a host has stored in that field. The first comes from a table indexed
 * by the enum value, the second from a switch that picks the field. Both follow the enum by hand,
 * so a new channel needs its enum entry, field, count, table row and case changed together.
 */
#include "markdown/MarkdownEditorBus.h"

namespace markdown {

const MarkdownEditorBus& MarkdownEditorBus::defaultBus() {
    static const MarkdownEditorBus bus;
    return bus;
}

QString MarkdownEditorBus::channelName(Channel channel) {
    // Row order must equal enum order, since the value is the index: selectionBoldDidChange is 13
    // and so reads the fourteenth row. A surplus row does not compile, but a missing one leaves a
    // null pointer at the end.
    static const char* const names[channelCount] = {
        "applyBoldRequest",
        "applyItalicRequest",
        "applyHeadingRequest",
        "applyHighlightRequest",
        "applyStrikethroughRequest",
        "applyInlineCodeRequest",
        "applyBlockquoteRequest",
        "applyUnorderedListRequest",
        "applyOrderedListRequest",
        "applyLinkRequest",
        "applyCodeBlockRequest",
        "applyHorizontalRuleRequest",
        "applyImageRequest",
        "selectionBoldDidChange",
        "selectionItalicDidChange",
        "selectionHighlightDidChange",
        "findScrollToRange",
        "findClearHighlights",
        "findQuery",
        "findResults",
        "replaceCurrent",
        "replaceAll",
    };
    const int i = int(channel);
    // A value cast from outside 0 to 21 gives a null string here, whereas name() has no answer for
    // it.
    return i >= 0 && i < channelCount ? QString::fromLatin1(names[i]) : QString();
}

std::optional<QString>& MarkdownEditorBus::name(Channel channel) {
    // There is no default case, so compilers that check enum switches can report a channel left
    // out.
    switch (channel) {
    case Channel::applyBoldRequest: return applyBoldRequest;
    case Channel::applyItalicRequest: return applyItalicRequest;
    case Channel::applyHeadingRequest: return applyHeadingRequest;
    case Channel::applyHighlightRequest: return applyHighlightRequest;
    case Channel::applyStrikethroughRequest: return applyStrikethroughRequest;
    case Channel::applyInlineCodeRequest: return applyInlineCodeRequest;
    case Channel::applyBlockquoteRequest: return applyBlockquoteRequest;
    case Channel::applyUnorderedListRequest: return applyUnorderedListRequest;
    case Channel::applyOrderedListRequest: return applyOrderedListRequest;
    case Channel::applyLinkRequest: return applyLinkRequest;
    case Channel::applyCodeBlockRequest: return applyCodeBlockRequest;
    case Channel::applyHorizontalRuleRequest: return applyHorizontalRuleRequest;
    case Channel::applyImageRequest: return applyImageRequest;
    case Channel::selectionBoldDidChange: return selectionBoldDidChange;
    case Channel::selectionItalicDidChange: return selectionItalicDidChange;
    case Channel::selectionHighlightDidChange: return selectionHighlightDidChange;
    case Channel::findScrollToRange: return findScrollToRange;
    case Channel::findClearHighlights: return findClearHighlights;
    case Channel::findQuery: return findQuery;
    case Channel::findResults: return findResults;
    case Channel::replaceCurrent: return replaceCurrent;
    case Channel::replaceAll: return replaceAll;
    }
    // Reached only with a value that is no enumerator, which is undefined behaviour; the return
    // below merely completes the function for the compiler.
    Q_UNREACHABLE();
    return replaceAll;
}

// Casting const away holds only because the other overload selects a field and writes nothing. It
// must stay so, as defaultBus() is a const object.
const std::optional<QString>& MarkdownEditorBus::name(Channel channel) const {
    return const_cast<MarkdownEditorBus*>(this)->name(channel);
}

}  // namespace markdown
