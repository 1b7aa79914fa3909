#include "support/TestGate.h"

namespace testsupport {

void TestGate::openSoon() { QMetaObject::invokeMethod(this, &TestGate::opened, Qt::QueuedConnection); }

}  // namespace testsupport

#include "moc_TestGate.cpp"  // meta-object code, compiled with this file
