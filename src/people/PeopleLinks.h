#pragma once
// Person links in a note's text: "[[", the label, "|", "person:" and the
// encoded identity key, "]]". The key is percent-encoded just enough that it
// never ends the link early, so a renamed person keeps their links.
#include <QString>

#include <optional>

namespace people {

struct PeopleLinks {
    PeopleLinks() = delete;

    static constexpr const char* kPrefix = "person:";

    // "%" first, then "[", "]" and "|"; everything else stays.
    static QString encode(const QString& key);
    // Percent-decoding read as UTF-8; text that is no valid percent-encoding
    // (a bare "%", bytes that are no UTF-8) comes back unchanged.
    static QString decode(const QString& encoded);

    // "person:" and the encoded key.
    static QString linkID(const QString& key);
    // The key a link identifier names; none without the "person:" prefix.
    static std::optional<QString> key(const QString& linkID);

    // What the mention picker writes as a link's label: the name without "]",
    // with "|" and line breaks turned into spaces.
    static QString label(const QString& displayName);
    // The stored form of a link.
    static QString link(const QString& label, const QString& key);
};

}  // namespace people
