/*
 * Hands a finished report to the user by one of two routes and returns the text that says which.
 * The Desktop file is tried first; a missing folder or a failed write falls through to the
 * clipboard. Both routes are injected functions, so a caller can replace the system ones.
 */
#include "diagnostics/ReportDelivery.h"

#include "core/AtomicFile.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

#include <cmath>

namespace diagnostics {

const QString& ReportDelivery::copiedStatus() {
    static const QString status = QStringLiteral("Copied (couldn't write to Desktop)");
    return status;
}

QString ReportDelivery::systemDesktop() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

void ReportDelivery::copyToSystemClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

ReportDelivery::ReportDelivery() : ReportDelivery(&systemDesktop, &copyToSystemClipboard) {}

ReportDelivery::ReportDelivery(DesktopFolder desktop, ClipboardWriter clipboard)
    : desktop_(std::move(desktop)),
      clipboard_(std::move(clipboard)) {}

QString ReportDelivery::deliver(const QString& report, const QString& prefix, core::Date now,
                                const core::Log::Area& area) const {
    // With no folder function the path stays empty, which leads straight to the clipboard.
    const QString folder = desktop_ ? desktop_() : QString();
    // The Desktop is never created here: a missing one means "no Desktop".
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        // The fraction of the second is cut off: 1700000000.9 gives the prefix followed by
        // "1700000000.md".
        const QString name =
            prefix + QString::number(static_cast<long long>(std::floor(now.unixSeconds()))) + QStringLiteral(".md");
        if (core::writeFileAtomically(QDir(folder).filePath(name), report.toUtf8())) {
            area.emit(QStringLiteral("wrote ") + name);
            return QStringLiteral("Wrote ") + name;
        }
    }
    if (clipboard_) clipboard_(report);
    return copiedStatus();
}

}  // namespace diagnostics
