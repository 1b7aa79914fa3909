#pragma once
// The process entry: one running instance per user, a data folder that can be
// used and a display, the crash handler, Qt's messages in our log, the state
// object with its store and crash journal, the main window, the launch checks
// of earlier runs, and a clean quit on SIGINT, SIGTERM, SIGHUP and Ctrl+Q.
namespace ui::shell {

// The application object's names, and its quit rule: closing the last window
// does not quit (Quillmere keeps running with its window hidden).
void configureApplication();

// What main() returns: 0 after a normal quit or after handing over to the
// instance already running; non-zero when the launch could not start (one
// line on stderr says why).
int runApplication(int argc, char** argv);

}  // namespace ui::shell
