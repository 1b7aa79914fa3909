#pragma once
// What a note row shows besides its texts: the symbol of its kind square and
// its time with the day-half marker set apart.
#include <QString>

#include <optional>

namespace sessions {
struct Session;
}

namespace ui::main {

// "lock.document" for an incognito note, "phone" for a call placed in the
// app, "doc.text" for everything else.
QString chipSymbol(bool incognito, bool inAppCall);

// A short time split before its day-half marker ("9:05 AM" → "9:05", " ",
// "AM"): the last white space (the narrow no-break space counts), followed
// only by letters. None when there is no such marker ("21:05", "9:05 a.m.").
struct DayHalfSplit {
    QString time;
    QString space;
    QString marker;
};
std::optional<DayHalfSplit> splitDayHalf(const QString& time);

}  // namespace ui::main
