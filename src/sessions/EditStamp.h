#pragma once
// The text that tells one version of a note from another, wherever a copy of
// it is kept elsewhere (sync, the agent mirror): its last edit time in UTC to
// the millisecond, "2026-03-04T15:07:09.250Z". Stamps compare as texts.
#include "core/Date.h"

#include <QString>

namespace sessions {

QString editStamp(core::Date editedAt);
// Whether `text` is editStamp(editedAt), without making that text.
bool isEditStamp(QStringView text, core::Date editedAt);

}  // namespace sessions
