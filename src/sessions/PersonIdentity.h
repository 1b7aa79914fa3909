#pragma once
// The key that names one person across sessions and devices. Far-end transcript
// lines carry it in `personId`, and the people directory files people under it,
// so there is exactly one rule for it.
#include <QString>

#include <optional>

namespace sessions {

struct PersonIdentity {
    PersonIdentity() = delete;

    // "email:" and the normalised address when there is one that normalises,
    // otherwise "name:" and the name trimmed and lower-cased.
    static QString identity(const QString& name, const std::optional<QString>& email);
};

}  // namespace sessions
