#include "ui/shell/ShellWindow.h"

#include <QKeySequence>
#include <QList>
#include <QShortcut>

namespace ui {

ShellWindow::ShellWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Quillmere"));
    setMinimumSize(520, 420);
    resize(680, 760);
    // The desktop's Quit keys, and Ctrl+Q where its key scheme has none for Quit.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (!quitKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) quitKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    auto* quit = new QShortcut(this);
    quit->setKeys(quitKeys);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, &ShellWindow::quitRequested);
}

void ShellWindow::bringToFront() {
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

}  // namespace ui

#include "moc_ShellWindow.cpp"  // meta-object code, compiled with this file
