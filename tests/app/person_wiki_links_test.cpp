// Wiki links to people in the notes editor: stored person links show the
// person's current name, typed names resolve to person links, and a changed
// people list asks the editor to restyle.
#include "app/PersonWikiLinks.h"
#include "markdown/WikiLinkService.h"

#include <gtest/gtest.h>

namespace {

using markdown::WikiLinkResolution;
using markdown::WikiLinkService;

people::Person wikiPerson(const QString& key, const QString& name) {
    people::Person p;
    p.id = key;
    p.displayName = name;
    return p;
}

TEST(PersonWikiLinks, PersonLinksShowCurrentNamesAndKeepTheirIdentifiers) {
    people::PeopleLinkResolver people;
    people.update({wikiPerson(QStringLiteral("name:ann"), QStringLiteral("Ann Lee")),
                   wikiPerson(QStringLiteral("name:a|b [c]"), QStringLiteral("Odd Key"))});
    const app::PersonWikiLinks links(people);

    const QString storage =
        QStringLiteral("Met [[Ann|person:name:ann]], [[Odd|person:name:a%7Cb %5Bc%5D]] and [[Gone|person:name:x]].");
    const auto shown = WikiLinkService::makeDisplayState(storage, [&](const QString& id) { return links.name(id); });
    EXPECT_EQ(shown.display, QStringLiteral("Met [[Ann Lee]], [[Odd Key]] and [[Gone]]."));
    EXPECT_EQ(
        WikiLinkService::makeStorageState(shown.display, shown.metadata).storage,
        QStringLiteral(
            "Met [[Ann Lee|person:name:ann]], [[Odd Key|person:name:a%7Cb %5Bc%5D]] and [[Gone|person:name:x]]."));

    EXPECT_EQ(links.resolve(QStringLiteral(" ann lee "), {4, 9}),
              (WikiLinkResolution{QStringLiteral("person:name:ann"), true}));
    EXPECT_EQ(links.resolve(QStringLiteral("Nobody"), {}), std::nullopt);
    // A stored link is asked by its identifier: someone the people list knows, or nobody any more.
    EXPECT_EQ(links.resolve(QStringLiteral("person:name:ann"), {4, 3}),
              (WikiLinkResolution{QStringLiteral("person:name:ann"), true}));
    EXPECT_EQ(links.resolve(QStringLiteral("person:name:x"), {4, 4}),
              (WikiLinkResolution{QStringLiteral("person:name:x"), false}));
}

TEST(PersonWikiLinks, ARenamedPersonIsSeenAsAChangeOnce) {
    people::PeopleLinkResolver people;
    people.update({wikiPerson(QStringLiteral("name:ann"), QStringLiteral("Ann"))});
    markdown::MarkdownEditorServices services;
    services.wikiLinks = std::make_shared<app::PersonWikiLinks>(people);
    markdown::EditorServiceFingerprints seen = markdown::EditorServiceFingerprints::of(services);

    people.update({wikiPerson(QStringLiteral("name:ann"), QStringLiteral("Ann"))});
    EXPECT_FALSE(seen.update(services).restyle) << "the same list";
    people.update({wikiPerson(QStringLiteral("name:ann"), QStringLiteral("Ann Lee"))});
    EXPECT_TRUE(seen.update(services).restyle);
    EXPECT_FALSE(seen.update(services).restyle);
}

}  // namespace
