#pragma once
// The names of the notifications between a host and its editor: formatting
// buttons and the find bar drive the editor, and the editor reports the
// selection's styles and the number of matches. The host chooses the names;
// an absent name switches its channel off. Notifications travel through
// EditorNotificationCenter.
#include "markdown/TextRange.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <array>
#include <optional>

namespace markdown {

struct MarkdownEditorBus {
    // In the order of the fields.
    enum class Channel {
        applyBoldRequest,
        applyItalicRequest,
        applyHeadingRequest,
        applyHighlightRequest,
        applyStrikethroughRequest,
        applyInlineCodeRequest,
        applyBlockquoteRequest,
        applyUnorderedListRequest,
        applyOrderedListRequest,
        applyLinkRequest,
        applyCodeBlockRequest,
        applyHorizontalRuleRequest,
        applyImageRequest,
        selectionBoldDidChange,
        selectionItalicDidChange,
        selectionHighlightDidChange,
        findScrollToRange,
        findClearHighlights,
        findQuery,
        findResults,
        replaceCurrent,
        replaceAll,
    };
    static constexpr int channelCount = 22;

    std::optional<QString> applyBoldRequest;
    std::optional<QString> applyItalicRequest;
    std::optional<QString> applyHeadingRequest;  // "level": int
    std::optional<QString> applyHighlightRequest;
    std::optional<QString> applyStrikethroughRequest;
    std::optional<QString> applyInlineCodeRequest;
    std::optional<QString> applyBlockquoteRequest;
    std::optional<QString> applyUnorderedListRequest;
    std::optional<QString> applyOrderedListRequest;
    std::optional<QString> applyLinkRequest;  // "url": QString, may be missing
    std::optional<QString> applyCodeBlockRequest;
    std::optional<QString> applyHorizontalRuleRequest;
    std::optional<QString> applyImageRequest;            // "url": QString, may be missing
    std::optional<QString> selectionBoldDidChange;       // posted: "isBold": bool
    std::optional<QString> selectionItalicDidChange;     // posted: "isItalic": bool
    std::optional<QString> selectionHighlightDidChange;  // posted: "isHighlight": bool
    std::optional<QString> findScrollToRange;            // "currentIndex": int, "allRanges": QList<TextRange>
    std::optional<QString> findClearHighlights;
    std::optional<QString> findQuery;       // "query": QString, "currentIndex": int, may be missing
    std::optional<QString> findResults;     // posted: "count": int
    std::optional<QString> replaceCurrent;  // "query", "replacement": QString, "currentIndex": int
    std::optional<QString> replaceAll;      // "query", "replacement": QString

    // Every name absent.
    static const MarkdownEditorBus& defaultBus();

    static constexpr std::array<Channel, channelCount> allChannels() {
        std::array<Channel, channelCount> out{};
        for (int i = 0; i < channelCount; ++i) out[std::size_t(i)] = Channel(i);
        return out;
    }
    // The name of a channel's field, e.g. "applyBoldRequest".
    static QString channelName(Channel channel);
    // The requests the host sends; the others are the editor's reports.
    static constexpr bool isHostToEditor(Channel c) {
        return c != Channel::selectionBoldDidChange && c != Channel::selectionItalicDidChange &&
               c != Channel::selectionHighlightDidChange && c != Channel::findResults;
    }
    // The thirteen "apply…Request" channels.
    static constexpr bool isFormattingRequest(Channel c) { return int(c) <= int(Channel::applyImageRequest); }

    const std::optional<QString>& name(Channel channel) const;
    std::optional<QString>& name(Channel channel);

    friend bool operator==(const MarkdownEditorBus&, const MarkdownEditorBus&) = default;
};

// The keys of the notifications' payloads.
namespace busKeys {
inline constexpr QLatin1StringView level{"level"};  // int
inline constexpr QLatin1StringView url{"url"};      // QString
inline constexpr QLatin1StringView isBold{"isBold"};
inline constexpr QLatin1StringView isItalic{"isItalic"};
inline constexpr QLatin1StringView isHighlight{"isHighlight"};
inline constexpr QLatin1StringView currentIndex{"currentIndex"};  // int
inline constexpr QLatin1StringView allRanges{"allRanges"};        // QList<TextRange>
inline constexpr QLatin1StringView query{"query"};
inline constexpr QLatin1StringView replacement{"replacement"};
inline constexpr QLatin1StringView count{"count"};  // int
}  // namespace busKeys

}  // namespace markdown

Q_DECLARE_METATYPE(markdown::TextRange)
