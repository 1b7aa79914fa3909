/*
 * Raises a request's pending flag before emitting its signal, so a directly connected slot can
 * already take it; the developer page's request is a signal alone and leaves nothing pending.
 */
#include "app/WindowRequests.h"

namespace app {

void WindowRequests::requestMainWindow() {
    mainWindowRequestPending_ = true;
    Q_EMIT mainWindowRequested();
}

void WindowRequests::requestSettings() {
    settingsRequestPending_ = true;
    Q_EMIT settingsRequested();
}

void WindowRequests::requestNotesList() {
    settingsRequestPending_ = false;
    notesListRequestPending_ = true;
    Q_EMIT notesListRequested();
}

void WindowRequests::requestDeveloperWindow() { Q_EMIT developerWindowRequested(); }

}  // namespace app

#include "moc_WindowRequests.cpp"  // meta-object code, compiled with this file
