#pragma once
// The types the state object and its parts hand out, without the headers that
// define what they point to: a view includes this much to bind.
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace sessions {
struct Session;
}

namespace app {

// A session as the state object hands it out: immutable while anyone holds
// it, shared, so a read or a hand-over copies a pointer and never segments.
using SessionSnapshot = std::shared_ptr<const sessions::Session>;
using SessionList = QList<SessionSnapshot>;
using OptionalText = std::optional<QString>;

}  // namespace app
