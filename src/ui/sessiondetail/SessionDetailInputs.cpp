/*
 * Turns a body mode into its label, keeps one process-wide map of modes by note id, and blanks the
 * default title for display.
 */
#include "ui/sessiondetail/SessionDetailInputs.h"

namespace ui::sessiondetail {

QString rawValue(BodyMode mode) {
    return mode == BodyMode::summary ? QStringLiteral("Summary") : QStringLiteral("My notes");
}

QHash<QString, BodyMode>& lastBodyMode() {
    static QHash<QString, BodyMode> modes;
    return modes;
}

QString displayedTitle(const QString& storedTitle) {
    return storedTitle == kDefaultNoteTitle ? QString() : storedTitle;
}

}  // namespace ui::sessiondetail
