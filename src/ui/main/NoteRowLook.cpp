/*
 * Works out a row's symbol and the split of its time from plain values, without any state.
 */
#include "ui/main/NoteRowLook.h"

namespace ui::main {

QString chipSymbol(bool incognito, bool inAppCall) {
    // Tested first, so an incognito call shows the lock.
    if (incognito) return QStringLiteral("lock.document");
    if (inAppCall) return QStringLiteral("phone");
    return QStringLiteral("doc.text");
}

std::optional<DayHalfSplit> splitDayHalf(const QString& time) {
    qsizetype at = time.size() - 1;
    while (at >= 0 && !(time.at(at).isSpace() || time.at(at).category() == QChar::Separator_Space)) --at;
    // No white space, or an empty time. For "9:05 AM" `at` is 4, giving "9:05", " " and "AM".
    if (at < 0) return std::nullopt;
    const QString marker = time.mid(at + 1);
    if (marker.isEmpty()) return std::nullopt;
    for (QChar c : marker)
        if (!c.isLetter()) return std::nullopt;
    return DayHalfSplit{time.left(at), time.mid(at, 1), marker};
}

}  // namespace ui::main
