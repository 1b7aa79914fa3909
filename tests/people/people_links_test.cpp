// Person links in notes: the stored form and its encoding, the resolver the
// notes editor asks, and the notes that link to a person.
#include "PeopleFixtures.h"
#include "people/PeopleDirectory.h"
#include "people/PeopleLinkResolver.h"
#include "people/PeopleLinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace peopletest;
using people::PeopleDirectory;
using people::PeopleLinkResolver;
using people::PeopleLinks;
using Resolution = PeopleLinkResolver::Resolution;

// Gives people who differ in key and name only, the two things that links depend on.
Person named(const QString& key, const QString& name) { return person(key, name, {}, {}, day(0)); }

TEST(PeopleLinks, EncodingRoundTrips) {
    struct Case {
        const char16_t* key;
        const char16_t* encoded;
    };
    // Four characters are escaped: "%", "|", "[" and "]". Spaces stay, so "a|b [c]" becomes "a%7Cb
    // %5Bc%5D". Were "%" escaped last, the "%7C" just written would turn into "%257C".
    const Case cases[] = {
        {u"name:ann", u"name:ann"},
        {u"email:ann@example.com", u"email:ann@example.com"},
        {u"name:a|b [c]", u"name:a%7Cb %5Bc%5D"},
        {u"name:100%", u"name:100%25"},
        {u"name:%5D", u"name:%255D"},  // looks encoded already: "%" goes first
        {u"name:]]|[[", u"name:%5D%5D%7C%5B%5B"},
        {u"name:zo\u00eb \U0001F600", u"name:zo\u00eb \U0001F600"},  // non-ASCII stays as it is
    };
    for (const Case& c : cases) {
        const QString key = QString::fromUtf16(c.key);
        const QString encoded = PeopleLinks::encode(key);
        EXPECT_EQ(encoded, QString::fromUtf16(c.encoded)) << key.toStdString();
        // These characters delimit the stored link, so one left in a key would end the link or its
        // label too early.
        EXPECT_FALSE(encoded.contains(u']') || encoded.contains(u'[') || encoded.contains(u'|'));
        EXPECT_EQ(PeopleLinks::decode(encoded), key) << key.toStdString();
        // linkID puts "person:" before the encoded key, and key takes off both the prefix and the
        // encoding.
        EXPECT_EQ(PeopleLinks::key(PeopleLinks::linkID(key)), key) << key.toStdString();
    }
}

// Decoding is all or nothing: one bad escape leaves the whole text as it was, so "%zz%5D" keeps
// its valid "%5D" too.
TEST(PeopleLinks, DecodingTakesWhatIsNoPercentEncodingAsItIs) {
    struct Case {
        const char16_t* rest;
        const char16_t* key;
    };
    const Case cases[] = {
        {u"name:100%", u"name:100%"},            // a bare "%"
        {u"name:%zz%5D", u"name:%zz%5D"},        // no hexadecimal digits: all of it unchanged
        {u"name:%5", u"name:%5"},                // one digit
        {u"name:%FFann", u"name:%FFann"},        // a byte that is no UTF-8
        {u"name:%C3%A9%7c", u"name:\u00e9|"},    // percent-encoded UTF-8, either case
        {u"name:\u00e9%20x", u"name:\u00e9 x"},  // raw non-ASCII beside an escape
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeopleLinks::decode(QString::fromUtf16(c.rest)), QString::fromUtf16(c.key))
            << QString::fromUtf16(c.rest).toStdString();
    // The prefix "person:" is required and its case matters; without it there is no key, not an
    // empty one.
    EXPECT_EQ(PeopleLinks::key(QStringLiteral("name:ann")), std::nullopt);
    EXPECT_EQ(PeopleLinks::key(QStringLiteral("Person:name:ann")), std::nullopt);
}

TEST(PeopleLinks, StoredFormAndThePickersLabel) {
    EXPECT_EQ(PeopleLinks::link(QStringLiteral("Ann"), QStringLiteral("name:ann")), "[[Ann|person:name:ann]]");
    EXPECT_EQ(PeopleLinks::link(QStringLiteral("A B"), QStringLiteral("name:a|b [c]")),
              "[[A B|person:name:a%7Cb %5Bc%5D]]");
    // The label loses each "]", while "|" and each line break become a space. Nothing is trimmed,
    // hence the space at the end of the second result.
    EXPECT_EQ(PeopleLinks::label(QStringLiteral("Ann ]Lee|Jr]")), "Ann Lee Jr");
    EXPECT_EQ(PeopleLinks::label(QStringLiteral("Ann\nLee\r")), "Ann Lee ");
}

// The stamp is a counter that starts at 0, so the first list with people in it gives 1.
TEST(PeopleLinks, ResolverStampMovesOnlyWhenTheMapsChange) {
    PeopleLinkResolver resolver;
    const PersonList list = {named("name:ann", "Ann"), named("name:bob", "Bob")};
    resolver.update(list);
    EXPECT_EQ(resolver.fingerprint(), 1u);
    resolver.update(list);
    EXPECT_EQ(resolver.fingerprint(), 1u) << "the same list";

    PersonList renamed = list;
    renamed[1].displayName = "Robert";
    resolver.update(renamed);
    EXPECT_EQ(resolver.fingerprint(), 2u) << "a rename";
    PersonList added = renamed;
    added.push_back(named("name:cy", "Cy"));
    resolver.update(added);
    EXPECT_EQ(resolver.fingerprint(), 3u) << "an addition";
    // This list already had stamp 2, yet it gets 4: a stamp marks a change and does not identify
    // the content, so an old number does not come back.
    resolver.update(renamed);
    EXPECT_EQ(resolver.fingerprint(), 4u) << "a removal";
    PersonList enriched = renamed;
    enriched[0].title = QStringLiteral("Engineer");
    resolver.update(enriched);
    EXPECT_EQ(resolver.fingerprint(), 4u) << "nothing a link shows";
}

TEST(PeopleLinks, ResolverAnswers) {
    PeopleLinkResolver resolver;
    // Before the first update: nothing.
    EXPECT_EQ(resolver.resolve(QStringLiteral("Ann")), std::nullopt);
    EXPECT_EQ(resolver.name(QStringLiteral("person:name:ann")), std::nullopt);
    EXPECT_EQ(resolver.fingerprint(), 0u);
    // The shared resolver lives as long as the process, so this holds only while no test run
    // earlier in the same process updates it.
    EXPECT_EQ(PeopleLinkResolver::shared().fingerprint(), 0u);

    // The first two names differ only in case and compete for one entry in the lookup by name; the
    // lookup by key keeps both.
    resolver.update(
        {named("email:ann@a.example", "Ann"), named("email:ann@b.example", "ANN"), named("name:a|b [c]", "Odd Key")});
    const Resolution first{QStringLiteral("person:email:ann@a.example"), true};
    // Ann against ANN: the earlier owns the name, each keeps their own.
    EXPECT_EQ(resolver.resolve(QStringLiteral("Ann")), first);
    EXPECT_EQ(resolver.resolve(QStringLiteral("ANN")), first);
    EXPECT_EQ(resolver.name(QStringLiteral("person:email:ann@a.example")), "Ann");
    EXPECT_EQ(resolver.name(QStringLiteral("person:email:ann@b.example")), "ANN");
    // Padded with spaces and tabs (not line breaks); a name nobody has.
    EXPECT_EQ(resolver.resolve(QStringLiteral(" \tann  ")), first);
    EXPECT_EQ(resolver.resolve(QStringLiteral("ann\n")), std::nullopt);
    EXPECT_EQ(resolver.resolve(QStringLiteral("Nobody")), std::nullopt);
    // A key that needs encoding, both ways.
    EXPECT_EQ(resolver.resolve(QStringLiteral("odd key")),
              (Resolution{QStringLiteral("person:name:a%7Cb %5Bc%5D"), true}));
    EXPECT_EQ(resolver.name(QStringLiteral("person:name:a%7Cb %5Bc%5D")), "Odd Key");
    // No prefix; a key that vanished.
    EXPECT_EQ(resolver.name(QStringLiteral("email:ann@a.example")), std::nullopt);
    // An update replaces the whole list. The first Ann's key no longer has a name, and "ann"
    // passes to the person who had lost it to her.
    resolver.update({named("email:ann@b.example", "ANN")});
    EXPECT_EQ(resolver.name(QStringLiteral("person:email:ann@a.example")), std::nullopt);
    EXPECT_EQ(resolver.resolve(QStringLiteral("ann")),
              (Resolution{QStringLiteral("person:email:ann@b.example"), true}));
}

// A mention is a link whose target is exactly the person's encoded key; the label may say
// anything.
TEST(PeopleLinks, MentionsFindLinksNotNames) {
    const Person ann = named("name:ann", "Ann");
    const Person odd = named("name:a|b", "A B");
    const auto withNotes = [](const QString& id, const QString& text) {
        Session s = note(id, 0);
        s.notes = text;
        return s;
    };
    // "longer" holds keys that merely begin with "name:ann", and "case" differs in capitals, so
    // neither counts. "odd" is found only if the key is encoded before the search, and "again"
    // links twice but is listed once.
    const people::NoteList notes = snapshots({
        withNotes("label", "Met [[Annie B.|person:name:ann]] today."),
        withNotes("longer", "[[Ann Lee|person:name:ann lee]] and [[Anna|person:name:anna]]"),
        withNotes("plain", "Ann said person:name:ann once"),
        withNotes("case", "[[Ann|PERSON:name:ann]] [[Ann|person:Name:ann]]"),
        withNotes("odd", "[[A B|person:name:a%7Cb]]"),
        withNotes("again", "- [[Ann|person:name:ann]]\n- [[Ann|person:name:ann]]"),
    });
    const auto ids = [](const people::NoteList& found) {
        QStringList out;
        for (const auto& n : found) out.append(n->id);
        return out;
    };
    EXPECT_EQ(ids(PeopleDirectory::mentions(ann, notes)), QStringList({"label", "again"}));
    EXPECT_EQ(ids(PeopleDirectory::mentions(odd, notes)), QStringList({"odd"}));
    EXPECT_TRUE(PeopleDirectory::mentions(named("name:nobody", "Nobody"), notes).isEmpty());
}

TEST(PeopleLinks, ReadersOnEightThreadsWhileOneUpdates) {
    PeopleLinkResolver resolver;
    // Ann is in both lists, so a reader must get a name for her at any moment. Bob is only in the
    // first list and Cy only in the second, so no answer is right for them too.
    const PersonList before = {named("name:ann", "Ann"), named("name:bob", "Bob")};
    const PersonList after = {named("name:ann", "Annie"), named("name:cy", "Cy")};
    resolver.update(before);
    std::atomic<bool> done = false;
    // Readers only count wrong answers; the test checks the sum once all threads have been joined.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            int rounds = 0;
            // Each reader makes at least 100 rounds, even if the updates finish before its thread
            // gets going.
            while (!done.load() || rounds < 100) {
                ++rounds;
                // Each answer is one of the two lists', never a torn one.
                const auto ann = resolver.name(QStringLiteral("person:name:ann"));
                if (ann != "Ann" && ann != "Annie") ++wrong;
                const auto bob = resolver.resolve(QStringLiteral("bob"));
                if (bob && bob->id != "person:name:bob") ++wrong;
                const auto cy = resolver.name(QStringLiteral("person:name:cy"));
                if (cy && *cy != "Cy") ++wrong;
                // An ID without "person:" must find nothing, whichever list is in place.
                if (resolver.name(QStringLiteral("name:ann"))) ++wrong;
                (void)resolver.fingerprint();
            }
        });
    // The first round sets the second list and then they alternate, so each update is a change.
    // With the one before the threads started, that makes 1 + 2000 = 2001 stamps.
    for (int i = 0; i < 2000; ++i) resolver.update(i % 2 ? before : after);
    // This must come before the joins, as the readers loop until they see it.
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(resolver.fingerprint(), 2001u);
}

}  // namespace
