#pragma once
// The main window as the shell holds it. Closing it only hides it: Quillmere
// keeps running (detection and prompts go on) and a second launch brings it
// back. Ctrl+Q (and the desktop's own Quit keys) asks to quit.
#include <QWidget>

namespace ui {

class ShellWindow : public QWidget {
    Q_OBJECT
public:
    explicit ShellWindow(QWidget* parent = nullptr);

    // Shows the window, not minimised, in front of the others and active.
    void bringToFront();

Q_SIGNALS:
    void quitRequested();
};

}  // namespace ui
