#pragma once
// The pairing code an agent's browser page shows: what the user typed cleaned
// into the eight symbols the server knows, and the field's text while typing.
// Pure functions, safe on any thread.
#include <QString>

#include <optional>

namespace agents {

struct PairingCode {
    PairingCode() = delete;

    // The symbols a code is made of: no 0, 1, I, L, O or Z, which read alike.
    static constexpr const char* kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXY";
    static constexpr qsizetype kLength = 8;

    // Upper-cased in full (a sharp s becomes "SS"), everything outside the
    // alphabet dropped, never mapped to a look-alike; the code when exactly
    // eight symbols remain.
    static std::optional<QString> normalized(const QString& typed);
    // The same symbols, at most eight, with a hyphen after the fourth once
    // there are more than four: "QK7M-3PXR".
    static QString formatted(const QString& typed);
};

}  // namespace agents
