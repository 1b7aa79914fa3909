#pragma once
// What a search needs, taken on the main thread, so that the search itself can
// run on a worker: the notes (with the live one, or only the stored ones), the
// notes whose stored form lags and the store whose index narrows the rest.
#include "app/StateTypes.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace sessions {
class SessionStore;
}

namespace app {

struct SearchSnapshot {
    SessionList sessions;
    QSet<QString> scanAlways;
    std::shared_ptr<sessions::SessionStore> store;
    // Any thread: the matching notes of `sessions`, best first.
    SessionList run(const QString& query) const;
    // The same step by step: `partial` gets the first results once they are
    // known, and more as lines are read; `cancelled`, asked between notes,
    // stops it (then none).
    std::optional<SessionList> run(const QString& query, const std::function<bool()>& cancelled,
                                   const std::function<void(SessionList)>& partial) const;
};

}  // namespace app
