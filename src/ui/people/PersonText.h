#pragma once
// The words the people screens show for a person: initials for the avatar,
// the account line, a row's subtitle and its count of meetings.
#include "people/Person.h"

#include <QString>

namespace ui::peopleview {

// The first character of each of the first two words (split at spaces only),
// upper-cased; "?" when the name has no word.
QString personInitials(const QString& name);

// "On Quillmere" with " · @handle" when the account has one; empty without an account.
QString quillmereAccountLine(const people::Person& person);

// Role, account line and the first address when it differs from the name,
// those that exist, joined by " · ".
QString personSubtitle(const people::Person& person);

// "1 meeting" or "N meetings"; empty without notes.
QString meetingCountText(const people::Person& person);

// The name as a row shows it: " (you)" after the user's own.
QString personNameLine(const people::Person& person);

// Known only from the company directory: in no note, and not the user.
bool isDirectoryOnly(const people::Person& person);

}  // namespace ui::peopleview
