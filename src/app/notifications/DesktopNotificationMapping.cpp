/*
 * Translates a panel notification into the arguments of a desktop Notify call. notifyArguments
 * fills the record from the icon, body and action helpers, and toList flattens it for the call.
 * The functions keep no state, so the result depends on the arguments alone.
 */
#include "app/notifications/DesktopNotificationMapping.h"

namespace app::desktopnotify {

// Notify matches its arguments by position, so this order is fixed.
QVariantList NotifyArguments::toList() const {
    return {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout};
}

QString iconName(const QString& symbol) {
    if (symbol == QLatin1String("video.fill")) return QStringLiteral("camera-video");
    if (symbol == QLatin1String("stop.circle")) return QStringLiteral("media-playback-stop");
    if (symbol == QLatin1String("laptopcomputer")) return QStringLiteral("computer");
    if (symbol == QLatin1String("exclamationmark.shield")) return QStringLiteral("dialog-warning");
    // A symbol outside the list goes out with an empty icon name.
    return {};
}

// Goes through the input once, so the ampersand of an entity just written is not escaped again.
QString escapeBodyMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

namespace {

// The notification's own title for the answer wins; the fallback serves when it has no such
// action.
QString promptActionTitle(const PanelNotification& notification, PanelNotification::Answer answer,
                          const QString& fallback) {
    for (const auto& action : notification.actions)
        if (action.answer == answer) return action.title;
    return fallback;
}

}  // namespace

QStringList actionsFor(const PanelNotification& notification) {
    using Answer = PanelNotification::Answer;
    // The list alternates key and label, so strings are added in pairs: a detection gives four
    // strings for two actions, both labelled alike.
    switch (notification.kind) {
    case PanelNotification::Kind::detection: {
        const QString take = promptActionTitle(notification, Answer::accept, QStringLiteral("Take notes"));
        return {kDefaultAction, take, kAcceptAction, take};
    }
    case PanelNotification::Kind::meetingEnd:
        return {kDefaultAction,
                QStringLiteral("Open Quillmere"),
                kMeetingEndedStop,
                promptActionTitle(notification, Answer::stop, QStringLiteral("Stop & summarize")),
                kMeetingEndedKeep,
                promptActionTitle(notification, Answer::keepRecording, QStringLiteral("Keep recording"))};
    case PanelNotification::Kind::syncDevice: {
        const QString review = promptActionTitle(notification, Answer::open, QStringLiteral("Review"));
        return {kDefaultAction, review, kOpenAction, review};
    }
    }
    return {};
}

NotifyArguments notifyArguments(const PanelNotification& notification, uint replacesId, bool bodyMarkup,
                                bool withActions) {
    NotifyArguments args;
    args.appName = QStringLiteral("Quillmere");
    args.replacesId = replacesId;
    args.appIcon = iconName(notification.symbol);
    args.summary = notification.title;
    // Escaped only for a server that reads markup; elsewhere the entities would show up as text.
    args.body = bodyMarkup ? escapeBodyMarkup(notification.bannerMessage) : notification.bannerMessage;
    if (withActions) args.actions = actionsFor(notification);
    args.hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ai.quillmere"));
    // The notification specification types urgency as a byte, so a plain int would travel over
    // D-Bus with the wrong type.
    args.hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    return args;
}

}  // namespace app::desktopnotify
