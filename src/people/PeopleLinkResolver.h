#pragma once
// Turns person links into people's current names and typed names into person
// links, for the notes editor. One shared instance; its maps are swapped
// whole under a lock, so any thread may ask while the main thread updates.
//
// It offers what the Markdown engine asks of a wiki-link resolver without
// depending on the engine: the notes editor's host wraps it in an adapter
// (docs/people.md).
#include "people/Person.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

namespace people {

// Where a link's name sits in the document; not needed to resolve it.
struct LinkRange {
    qsizetype location = 0;
    qsizetype length = 0;
};

class PeopleLinkResolver {
public:
    using Range = LinkRange;
    struct Resolution {
        QString id;  // "person:" and the encoded key
        bool exists = false;
        friend bool operator==(const Resolution&, const Resolution&) = default;
    };

    // Made empty, with fingerprint 0, on first use.
    static PeopleLinkResolver& shared();

    PeopleLinkResolver() = default;
    PeopleLinkResolver(const PeopleLinkResolver&) = delete;
    PeopleLinkResolver& operator=(const PeopleLinkResolver&) = delete;

    // Takes the people list; the fingerprint goes up by one when a name or a
    // person changed. Of names equal but for case, the earlier person's wins.
    void update(const PersonList& people);

    // The link for a typed name (spaces and tabs around it and case ignored).
    std::optional<Resolution> resolve(const QString& displayName, Range range = {}) const;
    // The current name of the person a link identifier names.
    std::optional<QString> name(const QString& linkID) const;
    // Changes whenever a resolution or a name may have changed.
    std::uint64_t fingerprint() const;

private:
    mutable std::mutex lock_;
    QHash<QString, QString> byName_;  // lower-cased name -> key
    QHash<QString, QString> byID_;    // key -> name
    std::uint64_t stamp_ = 0;
};

}  // namespace people
