#pragma once
// Holds the coroutines that wait on it (co_await qCoro(gate, &TestGate::opened))
// until the test opens it. A zero timer would do, but QCoro hands QTimer's
// private signal tag on as a null reference, which the undefined-behaviour
// sanitizer stops on.
#include <QObject>

namespace testsupport {

class TestGate final : public QObject {
    Q_OBJECT
public:
    // Opens on the next turn of the loop, as a zero timer fires.
    void openSoon();

Q_SIGNALS:
    void opened();
};

}  // namespace testsupport
