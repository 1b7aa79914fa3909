#pragma once
// Writes a crash report when the process dies of a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT), then lets the signal take its default
// course. The report goes into our own crash-report folder in the two-document
// form the crash sentinel reads at the next launch (see docs/crash-reports.md).
//
// Everything the handler needs (the folder, the image list, names, buffers) is
// prepared at install time; the handler itself makes only async-signal-safe calls.
#include <QString>

namespace diagnostics {

class CrashHandler {
public:
    // "<product folder>/crash-reports".
    static QString defaultReportsDirectory();

    // Installs the handler (once per process; a later call only moves the folder
    // and re-reads the image list). Creates the folder and keeps the newest
    // kKeptReports reports in it. False when the folder cannot be used.
    static bool install(const QString& reportsDirectory);
    static bool isInstalled();

    // Re-reads the list of loaded libraries, for libraries loaded after install
    // (plugins). Frames in a library the list lacks are written without an image.
    static void refreshImages();

    static constexpr int kKeptReports = 10;
};

}  // namespace diagnostics
