#pragma once
// Where a developer tool's Markdown report goes: a file on the Desktop, or the
// clipboard when there is no Desktop folder or the file cannot be written.
#include "core/Date.h"
#include "core/Log.h"

#include <QString>

#include <functional>

namespace diagnostics {

class ReportDelivery {
public:
    // The Desktop folder, empty when there is none.
    using DesktopFolder = std::function<QString()>;
    using ClipboardWriter = std::function<void(const QString& text)>;

    static const QString& copiedStatus();  // "Copied (couldn't write to Desktop)"

    // The system's Desktop folder (whether or not it exists) and clipboard.
    static QString systemDesktop();
    static void copyToSystemClipboard(const QString& text);
    ReportDelivery();
    ReportDelivery(DesktopFolder desktop, ClipboardWriter clipboard);

    // Writes `report` (UTF-8, atomically, owner-only) as `prefix` + whole Unix
    // seconds + ".md" into an existing Desktop folder and logs "wrote <name>"
    // on `area`; otherwise copies it. Returns the status to show.
    QString deliver(const QString& report, const QString& prefix, core::Date now, const core::Log::Area& area) const;

private:
    DesktopFolder desktop_;
    ClipboardWriter clipboard_;
};

}  // namespace diagnostics
