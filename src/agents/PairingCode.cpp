/*
 * Both public functions reduce the typed text through pairingSymbols() and differ in how they
 * treat the count: normalized() refuses anything but eight symbols, formatted() cuts to eight.
 */
#include "agents/PairingCode.h"

#include "core/Text.h"

#include <string_view>

namespace agents {

namespace {

bool isPairingSymbol(QChar c) {
    // The range check must come first: the cast keeps only the low byte, so U+0141 would otherwise
    // pass as "A" (0x41).
    return c.unicode() < 0x80 &&
           std::string_view(PairingCode::kAlphabet).find(char(c.unicode())) != std::string_view::npos;
}

// The alphabet's symbols of `typed`, in order, after full upper-casing.
QString pairingSymbols(const QString& typed) {
    const QString upper = core::text::uppercased(typed);
    QString out;
    out.reserve(upper.size());
    for (const QChar c : upper)
        if (isPairingSymbol(c)) out += c;
    return out;
}

}  // namespace

std::optional<QString> PairingCode::normalized(const QString& typed) {
    QString symbols = pairingSymbols(typed);
    if (symbols.size() != kLength) return std::nullopt;
    return symbols;
}

QString PairingCode::formatted(const QString& typed) {
    const QString symbols = pairingSymbols(typed).left(kLength);
    // Four symbols stay "QK7M"; the fifth makes it "QK7M-3".
    if (symbols.size() <= kLength / 2) return symbols;
    return symbols.left(kLength / 2) + QLatin1Char('-') + symbols.mid(kLength / 2);
}

}  // namespace agents
