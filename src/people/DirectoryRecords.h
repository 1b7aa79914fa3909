#pragma once
// The company directory as the maker's server describes it, and what the
// directory client remembers of it between requests and between runs.
#include "core/Json.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace people {

// One colleague, exactly as the server sends them.
struct DirectoryPerson {
    QString id;
    std::optional<QString> email;
    std::optional<QString> name;
    std::optional<QString> title;
    std::optional<QString> department;
    std::optional<QString> managerEmail;
    std::optional<QString> photoURL;   // never parsed here
    QString state;                     // only "active" stays in the cache
    std::optional<QString> updatedAt;  // the server's, kept verbatim

    friend bool operator==(const DirectoryPerson&, const DirectoryPerson&) = default;

    core::Json toJson() const;
    static DirectoryPerson fromJson(const core::Json& j);  // throws core::JsonDecodeError
};

// The directory as the people sources publish it: implicitly shared, so
// handing it between threads and to the people refresh copies nothing.
using DirectoryList = QList<DirectoryPerson>;

struct OrgInfo {
    QString id;
    QString name;
    std::optional<QString> directoryId;  // a change counts as another organisation

    friend bool operator==(const OrgInfo&, const OrgInfo&) = default;

    core::Json toJson() const;
    static OrgInfo fromJson(const core::Json& j);
};

struct OrgDirectoryCache {
    std::optional<QString> ownerUserId;
    std::optional<OrgInfo> org;
    QHash<QString, DirectoryPerson> people;  // the active people by id
    std::optional<QString> serverTime;       // the watermark, sent back as "since"

    friend bool operator==(const OrgDirectoryCache&, const OrgDirectoryCache&) = default;

    core::Json toJson() const;
    // Unusable as a whole without "people", or with a person or an
    // organisation that lacks a required key.
    static OrgDirectoryCache fromJson(const core::Json& j);
};

// What the directory client reports; never stored.
struct OrgDirectoryStatus {
    enum class Kind { connected, unknown, unavailable, noOrg };
    Kind kind = Kind::unknown;
    std::optional<OrgInfo> org;  // with `connected` only
    int people = 0;              // with `connected` only

    static OrgDirectoryStatus connected(OrgInfo org, int people) { return {Kind::connected, std::move(org), people}; }
    static OrgDirectoryStatus unknown() { return {}; }
    static OrgDirectoryStatus unavailable() { return {Kind::unavailable, std::nullopt, 0}; }
    static OrgDirectoryStatus noOrg() { return {Kind::noOrg, std::nullopt, 0}; }

    friend bool operator==(const OrgDirectoryStatus&, const OrgDirectoryStatus&) = default;
};

// The cache and the status that goes with it, as every directory call answers.
struct OrgDirectorySnapshot {
    OrgDirectoryCache cache;
    OrgDirectoryStatus status;
    friend bool operator==(const OrgDirectorySnapshot&, const OrgDirectorySnapshot&) = default;
};

}  // namespace people
