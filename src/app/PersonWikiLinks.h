#pragma once
// The notes editor's wiki-link resolver: person links name people by their
// current names, and typed names become person links. It asks the shared
// people resolver, which the people list keeps up to date.
#include "markdown/MarkdownEditorServices.h"
#include "people/PeopleLinkResolver.h"

namespace app {

class PersonWikiLinks final : public markdown::WikiLinkResolver {
public:
    explicit PersonWikiLinks(const people::PeopleLinkResolver& people = people::PeopleLinkResolver::shared())
        : people_(people) {}

    std::optional<markdown::WikiLinkResolution> resolve(const QString& displayName,
                                                        markdown::TextRange range) const override;
    std::optional<QString> name(const QString& id) const override { return people_.name(id); }
    std::size_t fingerprint() const override { return std::size_t(people_.fingerprint()); }

private:
    const people::PeopleLinkResolver& people_;
};

}  // namespace app
