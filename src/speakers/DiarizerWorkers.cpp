#include "speakers/DiarizerWorkers.h"

namespace speakers {

QThreadPool& diarizerWorkers() {
    // Lives to the end of the process; its destructor waits for a run in flight.
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(2);
        pool.setObjectName(QStringLiteral("ai.quillmere.diarize"));
        return true;
    }();
    (void)configured;
    return pool;
}

}  // namespace speakers
