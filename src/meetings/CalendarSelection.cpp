#include "meetings/CalendarSelection.h"

#include <QVariant>

namespace meetings {

CalendarChoice CalendarChoice::googlePrimary() {
    return {QStringLiteral("google:primary"), QStringLiteral("Primary"), QStringLiteral("Google")};
}

CalendarSelection::CalendarSelection(core::Settings& defaults, QString key)
    : defaults_(defaults),
      key_(std::move(key)) {}

const QSet<QString>& CalendarSelection::excluded() const {
    if (!excluded_) {
        const QVariant stored = defaults_.value(key_);
        QSet<QString> ids;
        // QSettings gives a lone string for a one-element list; anything else is no list.
        if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QString ||
            stored.typeId() == QMetaType::QVariantList) {
            for (const QString& id : stored.toStringList()) ids.insert(id);
        }
        excluded_ = std::move(ids);
    }
    return *excluded_;
}

void CalendarSelection::setEnabled(bool enabled, const QString& calendarID) {
    excluded();
    if (enabled)
        excluded_->remove(calendarID);
    else
        excluded_->insert(calendarID);
    defaults_.setValue(key_, QStringList(excluded_->begin(), excluded_->end()));
}

QStringList CalendarSelection::enabledIDs(const std::vector<CalendarChoice>& choices) const {
    QStringList ids;
    for (const CalendarChoice& c : choices)
        if (!excluded().contains(c.id)) ids.append(c.id);
    return ids;
}

}  // namespace meetings
