#pragma once
// What can stop a launch before the event loop runs, each as one sentence for
// stderr: a data folder that cannot be used, and no display to open a window
// on. These end the launch with a non-zero status and no crash report.
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace ui::shell {

// Creates the product folder if needed (mode 0700) and checks that files can
// be written in it; otherwise why not: "Quillmere cannot use its data folder
// <path>: <reason>."
std::optional<QString> dataFolderProblem(const QString& productDirectory);

// Nothing when a window may be opened; the reason when no display is named at
// all. A named display that cannot be reached shows up while Qt starts (see
// DisplayFailureGuard).
std::optional<QString> displayProblem(const QProcessEnvironment& environment);

// The sentence for a display Qt could not open, naming what was asked for.
QString displayFailure(const QProcessEnvironment& environment);

// While alive, Qt's messages are held back; a fatal one (Qt cannot open the
// display) prints `line` on stderr and ends the process with status 1 instead
// of aborting into a crash report. At the end the held messages go on to the
// handler that was installed before.
class DisplayFailureGuard {
public:
    explicit DisplayFailureGuard(QString line);
    ~DisplayFailureGuard();
    DisplayFailureGuard(const DisplayFailureGuard&) = delete;
    DisplayFailureGuard& operator=(const DisplayFailureGuard&) = delete;
};

// Writes one line to stderr.
void printStartupFailure(const QString& line);

inline constexpr int kStartupFailureStatus = 1;

}  // namespace ui::shell
