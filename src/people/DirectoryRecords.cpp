/*
 * Converts the directory records and the cache built from them to and from JSON. The cache nests
 * the other two types, so an error thrown while decoding a person or the organisation passes
 * straight through and no partial cache is returned. Values are carried as they are: nothing here
 * checks a person's state or interprets the time texts.
 */
#include "people/DirectoryRecords.h"

namespace people {

namespace json = core::json;

namespace {

// Leaves the key out when there is no value, and writes an empty text as it is. A title of ""
// gives "title": "", while an absent title gives no key, so the two stay different after a reload.
void putOptionalText(core::Json& j, const char* key, const std::optional<QString>& value) {
    if (value) j[key] = *value;
}

}  // namespace

core::Json DirectoryPerson::toJson() const {
    core::Json j = core::Json::object();
    j["id"] = id;
    putOptionalText(j, "email", email);
    putOptionalText(j, "name", name);
    putOptionalText(j, "title", title);
    putOptionalText(j, "department", department);
    putOptionalText(j, "managerEmail", managerEmail);
    putOptionalText(j, "photoURL", photoURL);
    j["state"] = state;
    putOptionalText(j, "updatedAt", updatedAt);
    return j;
}

DirectoryPerson DirectoryPerson::fromJson(const core::Json& j) {
    DirectoryPerson p;
    p.id = json::required<QString>(j, "id");
    p.email = json::optional<QString>(j, "email");
    p.name = json::optional<QString>(j, "name");
    p.title = json::optional<QString>(j, "title");
    p.department = json::optional<QString>(j, "department");
    p.managerEmail = json::optional<QString>(j, "managerEmail");
    p.photoURL = json::optional<QString>(j, "photoURL");
    // Required, but any text is accepted; keeping only active people is up to the code that fills
    // the cache.
    p.state = json::required<QString>(j, "state");
    p.updatedAt = json::optional<QString>(j, "updatedAt");
    return p;
}

core::Json OrgInfo::toJson() const {
    core::Json j = core::Json::object();
    j["id"] = id;
    j["name"] = name;
    putOptionalText(j, "directoryId", directoryId);
    return j;
}

OrgInfo OrgInfo::fromJson(const core::Json& j) {
    // Positional: id and name are both plain texts, so exchanging them would compile unnoticed.
    return OrgInfo{json::required<QString>(j, "id"), json::required<QString>(j, "name"),
                   json::optional<QString>(j, "directoryId")};
}

core::Json OrgDirectoryCache::toJson() const {
    core::Json j = core::Json::object();
    putOptionalText(j, "ownerUserId", ownerUserId);
    if (org) j["org"] = org->toJson();
    core::Json byId = core::Json::object();
    for (auto it = people.cbegin(); it != people.cend(); ++it) byId[it.key().toStdString()] = it->toJson();
    j["people"] = std::move(byId);
    putOptionalText(j, "serverTime", serverTime);
    return j;
}

OrgDirectoryCache OrgDirectoryCache::fromJson(const core::Json& j) {
    OrgDirectoryCache c;
    c.ownerUserId = json::optional<QString>(j, "ownerUserId");
    if (const core::Json* org = json::field(j, "org")) c.org = OrgInfo::fromJson(*org);
    const core::Json* byId = json::field(j, "people");
    if (!byId) throw core::JsonDecodeError("people", "missing required key");
    // Checked before the loop, which needs the keys that only an object's entries have.
    if (!byId->is_object()) throw core::JsonDecodeError("people", "expected an object");
    c.people.reserve(qsizetype(byId->size()));
    // The map key comes from the JSON key and is not compared with the person's own id: an entry
    // "a" holding id "b" is stored under "a".
    for (auto it = byId->begin(); it != byId->end(); ++it)
        c.people.insert(core::toQString(it.key()), DirectoryPerson::fromJson(*it));
    c.serverTime = json::optional<QString>(j, "serverTime");
    return c;
}

}  // namespace people
