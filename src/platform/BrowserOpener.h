#pragma once
// Opens an address in the user's web browser through xdg-open, and says when
// that did not work. QDesktopServices only reports whether xdg-open could be
// started, not whether it found a browser; here its exit status counts, so a
// desktop without a browser is noticed at once instead of never.
#include <QString>
#include <QUrl>

#include <functional>

namespace platform {

// Calls `failed` with a short reason when the address could not be opened:
// at once when xdg-open cannot be started, or when it ends unsuccessfully.
// xdg-open may run until the browser it started ends; it is left to run.
// Main thread.
void openInBrowser(const QUrl& address, std::function<void(const QString& reason)> failed,
                   const QString& program = QStringLiteral("xdg-open"));

// The reason for an xdg-open exit status (its manual's codes).
QString browserOpenFailure(int exitStatus);

}  // namespace platform
