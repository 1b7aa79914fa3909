// The main window's history, the developer launch route, the chat flag and the
// developer allow-lists.
#include "app/DevLaunchRoute.h"
#include "app/DeveloperAccess.h"
#include "app/FeatureFlags.h"
#include "app/NavigationHistory.h"
#include "sessions/Session.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using app::NavigationHistory;
using app::Route;

// A new history already holds the list as its first entry, so entries must begin with
// Route::list(), and entries[0] is not visited. Equal neighbours would merge and shift the
// positions, so the entries must not contain them. The index must not be negative: going back
// stops at 0 and the loop below would not end.
NavigationHistory historyOf(std::vector<Route> entries, int index) {
    NavigationHistory h;
    // For {list, A, P} and index 1 this visits A and P, which leaves the index at 2, then goes
    // back once. P stays in the history as a forward entry.
    for (std::size_t i = 1; i < entries.size(); ++i) h.visit(entries[i]);
    while (h.index() > index) h.goBack();
    return h;
}

// Puts the entries and the position into one string, so a single comparison covers both. The arg
// calls run one after the other, so a route's text must not itself contain a marker such as %2.
std::string describeHistory(const NavigationHistory& h) {
    QStringList parts;
    for (const Route& r : h.entries()) parts << app::describe(r);
    return QStringLiteral("[%1] at %2").arg(parts.join(QStringLiteral(", "))).arg(h.index()).toStdString();
}

// The identifiers match the constant names, so an expected string such as note(A) reads directly
// against the calls. Being at namespace scope, they can be used by the lambdas below without a
// capture.
const Route A = Route::note(QStringLiteral("A"));
const Route B = Route::note(QStringLiteral("B"));
const Route P = Route::person(QStringLiteral("P"));

TEST(NavigationHistory, VisitsAndRemovalsKeepTheListFirstAndNoEqualNeighbours) {
    NavigationHistory fresh;
    EXPECT_EQ(describeHistory(fresh), "[list] at 0");
    EXPECT_FALSE(fresh.canGoBack());
    EXPECT_FALSE(fresh.canGoForward());

    // A case applies change to a copy of start and compares the described result with expected.
    struct Case {
        const char* name;
        NavigationHistory start;
        std::function<void(NavigationHistory&)> change;
        const char* expected;
    };
    // Removal has to correct both the list and the index. Taking A out of [list, A, P, A] at 3
    // drops two entries and leaves the index at 1. Taking A out of [list, B, A, B] at 3 brings two
    // B entries together; they merge, again at 1.
    const Case cases[] = {
        {"visiting the list on a new history", NavigationHistory{},
         [](NavigationHistory& h) { h.visit(Route::list()); }, "[list] at 0"},
        {"visiting a note", NavigationHistory{}, [](NavigationHistory& h) { h.visit(A); }, "[list, note(A)] at 1"},
        {"the same note twice", NavigationHistory{},
         [](NavigationHistory& h) {
             h.visit(A);
             h.visit(A);
         },
         "[list, note(A)] at 1"},
        {"back, then the current route again keeps the forward entries", historyOf({Route::list(), A, P}, 2),
         [](NavigationHistory& h) {
             // This moves from P at 2 to A at 1. Visiting A there equals the current entry, so P
             // must survive as the forward entry.
             h.goBack();
             h.visit(A);
         },
         "[list, note(A), person(P)] at 1"},
        {"back, then another route drops the forward entries", historyOf({Route::list(), A, P}, 2),
         [](NavigationHistory& h) {
             // B differs from the current A at 1, so P is cut off before B is added at 2.
             h.goBack();
             h.visit(B);
         },
         "[list, note(A), note(B)] at 2"},
        {"removing a note that is not there", historyOf({Route::list(), A, P}, 1),
         [](NavigationHistory& h) { h.remove(QStringLiteral("X")); }, "[list, note(A), person(P)] at 1"},
        {"removing a note visited twice", historyOf({Route::list(), A, P, A}, 3),
         [](NavigationHistory& h) { h.remove(QStringLiteral("A")); }, "[list, person(P)] at 1"},
        {"neighbours that become equal merge", historyOf({Route::list(), B, A, B}, 3),
         [](NavigationHistory& h) { h.remove(QStringLiteral("A")); }, "[list, note(B)] at 1"},
        {"the current entry stays with forward entries after it", historyOf({Route::list(), A, P, B}, 1),
         [](NavigationHistory& h) { h.remove(QStringLiteral("B")); }, "[list, note(A), person(P)] at 1"},
        {"the only note goes", historyOf({Route::list(), A}, 1),
         [](NavigationHistory& h) { h.remove(QStringLiteral("A")); }, "[list] at 0"},
        {"a person with the note's identifier stays",
         historyOf({Route::list(), Route::person(QStringLiteral("A")), A}, 2),
         [](NavigationHistory& h) { h.remove(QStringLiteral("A")); }, "[list, person(A)] at 1"},
        {"back and forward at the ends change nothing", historyOf({Route::list(), A}, 1),
         [](NavigationHistory& h) {
             // The return value tells whether a move took place. From index 1 of two entries,
             // forward is refused, back reaches 0, and a second back is refused.
             EXPECT_FALSE(h.goForward());
             EXPECT_TRUE(h.goBack());
             EXPECT_FALSE(h.goBack());
         },
         "[list, note(A)] at 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and change needs a history it can modify, hence the copy.
        NavigationHistory h = c.start;
        c.change(h);
        EXPECT_EQ(describeHistory(h), c.expected);
    }
    // Unequal keys may share a hash, so this asks for more than a hash table needs: the kind of
    // route must enter the hash along with the identifier.
    EXPECT_NE(qHash(Route::note(QStringLiteral("A"))), qHash(Route::person(QStringLiteral("A"))));
    EXPECT_FALSE(Route::note(QStringLiteral("A")) == Route::person(QStringLiteral("A")));
}

// Sets just the identifier and the creation time; the other fields keep their defaults. The
// snapshot owns its own const copy of the session.
app::SessionSnapshot storedNote(const char* id, double createdAt) {
    sessions::Session s;
    s.id = QString::fromLatin1(id);
    s.createdAt = core::Date(createdAt);
    return std::make_shared<const sessions::Session>(s);
}

TEST(DevLaunchRoute, EachRequestResolvesToItsPageOrToNone) {
    // BBB-2 and CCC-3 share the newest time, which gives "last" a tie to settle. The upper-case
    // identifiers let the lower-case requests show that case is ignored and that the route carries
    // the stored spelling.
    const app::SessionList notes = {storedNote("AAA-1", 100), storedNote("BBB-2", 300), storedNote("CCC-3", 300)};
    // An empty request stands for no launch request, and an empty expected for a request that
    // leads to no page.
    struct Case {
        std::optional<QString> request;
        std::optional<QString> lastOpen;
        std::optional<Route> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral("  \n"), std::nullopt, std::nullopt},
        {QStringLiteral("resume"), QStringLiteral("aaa-1"), Route::note(QStringLiteral("AAA-1"))},
        {QStringLiteral("RESUME"), QStringLiteral("BBB-2"), Route::note(QStringLiteral("BBB-2"))},
        {QStringLiteral("resume"), std::nullopt, std::nullopt},
        {QStringLiteral("resume"), QStringLiteral("gone"), std::nullopt},
        {QStringLiteral("last"), std::nullopt,
         Route::note(QStringLiteral("BBB-2"))},  // the earlier of two at the same time
        {QStringLiteral(" Settings "), std::nullopt, Route::settings()},
        {QStringLiteral("list"), std::nullopt, Route::list()},
        {QStringLiteral("ccc-3"), std::nullopt, Route::note(QStringLiteral("CCC-3"))},
        {QStringLiteral("unknown"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.value_or(QStringLiteral("(none)")).toStdString());
        const std::optional<Route> got = app::DevLaunchRoute::resolve(c.request, notes, c.lastOpen);
        // Has to be an assertion that stops the test: past it, a value in got guarantees one in
        // c.expected, which is dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(app::describe(*got), app::describe(*c.expected));
        }
    }
    // With no notes there is no newest one, so "last" must give no route.
    EXPECT_EQ(app::DevLaunchRoute::resolve(QStringLiteral("last"), {}, std::nullopt), std::nullopt);
}

TEST(FeatureFlags, ChatIsOnForTheFourWordsWithSpacesAndTabsAroundThem) {
    struct Case {
        std::optional<QString> value;
        bool on;
    };
    // Trimming covers spaces and tabs but not a line break, so "\ttrue" is on while "yes\n" is
    // off. An unset value and an empty one are both off.
    const Case cases[] = {
        {std::nullopt, false},
        {QStringLiteral(""), false},
        {QStringLiteral("1"), true},
        {QStringLiteral(" Yes "), true},
        {QStringLiteral("\ttrue"), true},
        {QStringLiteral("ON"), true},
        {QStringLiteral("yes\n"), false},
        {QStringLiteral("0"), false},
        {QStringLiteral("off"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or(QStringLiteral("(unset)")).toStdString());
        EXPECT_EQ(app::FeatureFlags::chatFrom(c.value), c.on);
    }
}

TEST(DeveloperAccess, AListedIdentifierExactlyOrAListedAddressInAnyCaseQualifies) {
    // One identifier contains letters, so the last qualifies call can change their case and show
    // that identifiers are compared exactly.
    const QSet<QString> ids = {QStringLiteral("123456789012345678901"), QStringLiteral("123456.abcdef.0001")};
    const QSet<QString> emails = {QStringLiteral("dev@example.com")};
    EXPECT_TRUE(app::DeveloperAccess::qualifies(QStringLiteral("123456789012345678901"), std::nullopt, ids, emails));
    // The identifier "x" is not listed, so the address alone decides, despite its different
    // capitals.
    EXPECT_TRUE(app::DeveloperAccess::qualifies(QStringLiteral("x"), QStringLiteral("Dev@Example.com"), ids, emails));
    EXPECT_FALSE(
        app::DeveloperAccess::qualifies(QStringLiteral("x"), QStringLiteral("other@example.com"), ids, emails));
    EXPECT_FALSE(app::DeveloperAccess::qualifies(std::nullopt, std::nullopt, ids, emails));
    EXPECT_FALSE(app::DeveloperAccess::qualifies(QStringLiteral("123456.ABCDEF.0001"), std::nullopt, ids, emails));
    // The build names nobody unless told to.
    EXPECT_TRUE(app::DeveloperAccess::userIDs().isEmpty());
    EXPECT_TRUE(app::DeveloperAccess::emails().isEmpty());
}

}  // namespace
