#pragma once
// One person the user has met in recorded meetings, as the people list holds
// them. A plain value: it is never stored, only rebuilt from the notes.
#include "core/Date.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace people {

struct Person {
    QString id;  // the identity key (PeopleDirectory::identity)
    QString displayName;
    QStringList emails;      // normalised, in order of first appearance
    QStringList sessionIDs;  // each once, newest note first
    QSet<QString> spokeInSessionIDs;
    core::Date lastSeen;  // creation time of the newest note the person is in
    bool isSelf = false;
    // Filled by the enrichment from the company directory and account links.
    std::optional<QString> quillmereUserId;
    std::optional<QString> handle;
    std::optional<QString> photoURL;
    std::optional<QString> directoryId;
    std::optional<QString> title;
    std::optional<QString> department;

    // Title and department, each trimmed of spaces and tabs, the empty ones
    // left out, joined with ", "; none when nothing is left.
    std::optional<QString> role() const;

    friend bool operator==(const Person&, const Person&) = default;
};

using PersonList = std::vector<Person>;

}  // namespace people
