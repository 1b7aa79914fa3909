#pragma once
// A long server text put under "ok" of a result envelope as UTF-8. The text
// is let go from its end as its UTF-8 is written, so the two are never held
// whole at once: a page of records is held as UTF-16 or as UTF-8, not both.
#include <QByteArray>
#include <QString>

#include <string_view>

namespace syncing {

// What such an envelope starts with.
inline constexpr char kOkEnvelopeHead[] = "{\"ok\":";
inline constexpr qsizetype kOkEnvelopeHeadBytes = qsizetype(sizeof(kOkEnvelopeHead) - 1);

// {"ok":<text>} as UTF-8; `text` is left empty. Text that is shared, or holds
// a lone surrogate, is converted the plain way.
QByteArray okEnvelopeUtf8(QString&& text);

// The value such an envelope holds under "ok".
std::string_view okValueOf(const QByteArray& envelope);

}  // namespace syncing
