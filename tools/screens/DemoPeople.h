#pragma once
// The people of the demo: notes with invitees and named speakers, company
// directory colleagues (some not met yet) and one linked account, the same on
// every run.
#include "people/AccountLinks.h"
#include "people/DirectoryRecords.h"
#include "sessions/Session.h"

#include <vector>

namespace demo {

// Ann Lee is in two of these (she speaks in the newer one) and linked from a
// third's notes; Priya Raman and Sam Ortiz share a hiring call.
std::vector<sessions::Session> peopleLibrary();
// Ann and Priya with their roles, and two colleagues met in no note.
people::DirectoryList peopleDirectory();
// Ann's account, with a handle.
people::AccountLinks peopleAccounts();

}  // namespace demo
