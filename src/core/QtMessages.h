#pragma once
// Qt's own warnings and errors (qWarning, qCritical, qFatal) go into our log's
// "Qt" area, so they reach the log file, the journal and the developer log
// window like every other line. Debug and info messages go where they went.
namespace core {

void installQtMessageHandler();

}  // namespace core
