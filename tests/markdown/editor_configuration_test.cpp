// The editor's configuration, its host services and the command bus: the
// defaults as specified, heading and scroller rules, extensions by
// identifier, and notifications that reach exactly the observers of their
// names for as long as those are subscribed.
#include "MarkdownTestSupport.h"
#include "markdown/EditorNotificationCenter.h"
#include "markdown/MarkdownEditorConfiguration.h"

#include <QCoreApplication>
#include <QFontInfo>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace markdowntest;

namespace {

// Pins the editor's configuration values, its host services and its command bus to literal
// expectations. The configuration tests compare plain value types field by field, and the service
// tests check that the default bundle answers with nothing and that changed fingerprints are
// reported once. The bus tests follow a notification from postOnBus, through an
// EditorNotificationCenter, to the callback held by an EditorBusSubscription. They work on a
// center of their own so that observers cannot mix, except the thread test, which uses the shared
// one and needs the application's event loop to deliver.
TEST(Configuration, DefaultIsTheFieldByFieldDefault) {
    // The initialiser is positional, so its order must match the declaration order of the fields.
    // A field inserted in the middle of the struct shifts the values after it, which may still
    // compile where the neighbouring types convert.
    const MarkdownEditorConfiguration byField{
        MarkdownEditorTheme::defaultTheme(),
        MarkdownEditorServices::defaultServices(),
        MarkerStyle{0.1, 0.5, 0.65},
        CodeBlockStyle{0.85, 2, 12},
        InlineCodeStyle{0.85},
        ListStyle{true, true, 27.5, 3, 2, std::nullopt, 0},
        TaskCheckboxStyle{QStringLiteral("square"), QStringLiteral("checkmark.square.fill")},
        HeadingStyle{{2.0, 1.5, 1.17, 1.0, 0.83, 0.67}, {0.35, 0.3, 0.25, 0.2, 0.15, 0.1}},
        ImageEmbedStyle{50, 650, 1'000'000, 8, 8},
        BlockLatexStyle{16, 20, 1},
        InlineLatexStyle{},
        BlockquoteStyle{0, false},
        LinkStyle{0.55, 0.7},
        ParagraphStyle{0.3, 2},
        OverscrollPolicy{0.5, 450, 40, 0.15, 0.85},
        DragSelectionPolicy{5, 5, 12, 60},
        SafeAreaInsets{0, 0, 0, 0},
        ScrollersPolicy::defaultPolicy(),
        TextInsets{0, 0},
        std::nullopt,
        SpellCheckingPolicy{true, true, true},
        MarkdownEditorConfiguration::HeightBehavior::scrolls,
        false,
        {},
        false,
    };
    // Two ways to the defaults are held to the same literals: the named default and the member
    // initialisers used by empty braces. Changing one without the other fails one of these lines.
    EXPECT_EQ(MarkdownEditorConfiguration::defaultConfiguration(), byField);
    EXPECT_EQ(MarkdownEditorConfiguration{}, byField);
}

TEST(Configuration, HeadingEntriesAreClampedToTheirLists) {
    const HeadingStyle headings;
    // Levels count from 1 while the lists count from 0, so level 3 reads the third entry, 1.17 and
    // 0.25. Levels below 1 take the first entry and levels above 6 the last: -3 gives 2.0 and 99
    // gives 0.67.
    const std::tuple<int, double, double> cases[] = {
        {-3, 2.0, 0.35}, {0, 2.0, 0.35}, {1, 2.0, 0.35},  {3, 1.17, 0.25},
        {6, 0.67, 0.1},  {7, 0.67, 0.1}, {99, 0.67, 0.1},
    };
    for (const auto& [level, font, spacing] : cases) {
        EXPECT_DOUBLE_EQ(headings.fontMultiplierFor(level), font) << level;
        EXPECT_DOUBLE_EQ(headings.topSpacingEmFor(level), spacing) << level;
    }
    // With nothing to clamp to, the fallbacks are neutral: a multiplier of 1.0 keeps the body
    // size, and a spacing of 0.0 adds no room above.
    const HeadingStyle empty{{}, {}};
    EXPECT_DOUBLE_EQ(empty.fontMultiplierFor(2), 1.0);
    EXPECT_DOUBLE_EQ(empty.topSpacingEmFor(2), 0.0);
    // The upper limit is the length of the list and not the number six: with one entry, level 4
    // and level 0 both land on that entry.
    const HeadingStyle one{{1.4}, {0.5}};
    EXPECT_DOUBLE_EQ(one.fontMultiplierFor(4), 1.4);
    EXPECT_DOUBLE_EQ(one.topSpacingEmFor(0), 0.5);
}

TEST(Configuration, ScrollersAndTheVerticalScroller) {
    using H = MarkdownEditorConfiguration::HeightBehavior;
    // Each row lists the three flags a named policy must hold, then the answer of
    // wantsVerticalScroller for the two height behaviours.
    struct Case {
        const char* name;
        ScrollersPolicy policy;
        bool vertical, horizontal, autohides;
        bool scrolls, fits;  // wantsVerticalScroller
    };
    // The last column is false throughout: an editor that grows to fit its content wants no
    // vertical scroller, even under alwaysVisible. When it scrolls, the answer follows the
    // vertical flag, and neither the horizontal nor the autohide flag alters it.
    const Case cases[] = {
        {"default", ScrollersPolicy::defaultPolicy(), true, false, true, true, false},
        {"hidden", ScrollersPolicy::hidden(), false, false, true, false, false},
        {"vertical", ScrollersPolicy::vertical(), true, false, true, true, false},
        {"both", ScrollersPolicy::both(), true, true, true, true, false},
        {"alwaysVisible", ScrollersPolicy::alwaysVisible(), true, false, false, true, false},
    };
    for (const Case& c : cases) {
        // Adds the policy's name to a failure message, since the expectations below are shared by
        // the five rows.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.policy, (ScrollersPolicy{c.vertical, c.horizontal, c.autohides}));
        EXPECT_EQ(MarkdownEditorConfiguration::wantsVerticalScroller(H::scrolls, c.policy), c.scrolls);
        EXPECT_EQ(MarkdownEditorConfiguration::wantsVerticalScroller(H::fitsContent, c.policy), c.fits);
    }
    EXPECT_EQ(ScrollersPolicy{}, ScrollersPolicy::defaultPolicy());
}

TEST(Configuration, ExtensionsByIdentifierKeepTheLaterOfTwo) {
    MarkdownEditorConfiguration configuration;
    EXPECT_TRUE(configuration.extensionsByID().isEmpty());
    const auto grey = std::make_shared<ContainerExtension>(QColor(Qt::gray));
    const auto red = std::make_shared<ContainerExtension>(QColor(Qt::red));
    const auto highlight = std::make_shared<HighlightExtension>();
    // Grey and red carry the same identifier, with another extension between them. Three entries
    // therefore give two keys, and the position in this list decides that red replaces grey.
    configuration.extensions = {grey, highlight, red};
    const auto byID = configuration.extensionsByID();
    EXPECT_EQ(byID.size(), 2);
    // Compares pointers, so the map must hand back the very object that was registered and not an
    // equal one.
    EXPECT_EQ(byID.value(ContainerExtension::identifier), red);
    EXPECT_EQ(byID.value(HighlightExtension::identifier), highlight);
}

TEST(Services, DefaultsDoNothing) {
    const MarkdownEditorServices& services = MarkdownEditorServices::defaultServices();
    EXPECT_EQ(services.wikiLinks->resolve(QStringLiteral("Ann"), {0, 3}), std::nullopt);
    EXPECT_EQ(services.wikiLinks->name(QStringLiteral("person:ann")), std::nullopt);
    // A fingerprint that stays at 0 never differs from the last one seen, so the default resolver
    // cannot cause a restyle.
    EXPECT_EQ(services.wikiLinks->fingerprint(), 0u);
    EXPECT_TRUE(services.images->image({QStringLiteral("photo"), QStringLiteral("u7"), 320}).isNull());
    EXPECT_EQ(services.images->fingerprint(), 0u);
    EXPECT_EQ(services.syntaxHighlighter->highlight(QStringLiteral("int x;"), QStringLiteral("cpp")), std::nullopt);
    EXPECT_EQ(services.syntaxHighlighter->backgroundColor().alpha(), 0);
    EXPECT_EQ(services.syntaxHighlighter->appearanceDidChangeNotification(), std::nullopt);
    // The size must be set in pixels, because QFont::pixelSize() returns -1 for a font sized in
    // points. QFontInfo describes the font that was actually matched, so the pitch check depends
    // on the fonts installed where the test runs.
    const QFont code = services.syntaxHighlighter->codeFont(13);
    EXPECT_EQ(code.pixelSize(), 13);
    EXPECT_TRUE(QFontInfo(code).fixedPitch());
    EXPECT_EQ(services.latex->render(QStringLiteral("x^2"), 14, MarkdownEditorTheme::defaultTheme()), std::nullopt);
    EXPECT_EQ(services.bus, MarkdownEditorBus{});
    // Repeats the comparison above channel by channel, so that a failure names the channel that
    // has a default name.
    for (MarkdownEditorBus::Channel channel : MarkdownEditorBus::allChannels())
        EXPECT_FALSE(services.bus.name(channel)) << MarkdownEditorBus::channelName(channel).toStdString();
    // A bundle built with one service of its own has the do-nothing others.
    const MarkdownEditorServices partial{.wikiLinks = std::make_shared<NoOpWikiLinkResolver>()};
    // Services left out of the braces come from their default member initialisers. They compare
    // equal to the default bundle's pointers, so the do-nothing objects are shared between
    // bundles.
    EXPECT_EQ(partial.images, services.images);
    EXPECT_EQ(partial.latex, services.latex);
}

// A resolver whose names change between host updates.
class ChangingWikiLinks final : public WikiLinkResolver {
public:
    // Resolving gives nothing at any stamp, so whatever update reports in the test below can only
    // come from the fingerprint.
    std::optional<WikiLinkResolution> resolve(const QString&, TextRange) const override { return std::nullopt; }
    std::size_t fingerprint() const override { return stamp; }
    // Public so that the test can change it through its own pointer while the services bundle
    // holds the same object.
    std::size_t stamp = 1;
};

// The image counterpart of the resolver above: its pictures stay null and only the stamp moves.
class ChangingImages final : public EmbeddedImageProvider {
public:
    QImage image(const EmbeddedImageRequest&) const override { return {}; }
    std::size_t fingerprint() const override { return stamp; }
    std::size_t stamp = 1;
};

TEST(Services, ChangedFingerprintsAskForRestyleAndNewLayout) {
    const auto links = std::make_shared<ChangingWikiLinks>();
    const auto images = std::make_shared<ChangingImages>();
    const MarkdownEditorServices services{.wikiLinks = links, .images = images};
    // Takes the starting values, 1 and 1, as already seen; the first update therefore has nothing
    // to report.
    EditorServiceFingerprints seen = EditorServiceFingerprints::of(services);

    auto change = seen.update(services);
    EXPECT_FALSE(change.restyle);
    EXPECT_FALSE(change.relayout);

    // New link names call for a restyle but no new layout. The image stamp is still 1 here, which
    // keeps the two causes apart.
    links->stamp = 2;
    change = seen.update(services);
    EXPECT_TRUE(change.restyle);
    EXPECT_FALSE(change.relayout);
    EXPECT_EQ(seen.lastWikiFingerprint, 2u);
    // The previous update stored the 2, so the same state is not reported again. Without that,
    // every host update would restyle the text.
    change = seen.update(services);
    EXPECT_FALSE(change.restyle) << "seen once, not again";

    // The link stamp stays at the stored 2, so both flags are due to the image fingerprint alone.
    images->stamp = 5;
    change = seen.update(services);
    EXPECT_TRUE(change.restyle);
    EXPECT_TRUE(change.relayout);
    EXPECT_EQ(seen.lastImageFingerprint, 5u);
}

// A bus whose 22 names are all set, each "bus.<field>".
MarkdownEditorBus fullBus(const QString& prefix) {
    MarkdownEditorBus bus;
    // The name is the prefix followed by the channel's field name: "bus." and applyBoldRequest
    // give "bus.applyBoldRequest". Tests that spell such names out by hand rely on this form.
    for (MarkdownEditorBus::Channel channel : MarkdownEditorBus::allChannels())
        bus.name(channel) = prefix + MarkdownEditorBus::channelName(channel);
    return bus;
}

// One delivery as the callback saw it. The map is kept by value because the callback only receives
// a reference to it.
struct Received {
    MarkdownEditorBus::Channel channel;
    QVariantMap info;
};

TEST(Bus, OnlyPresentNamesAreObserved) {
    EditorNotificationCenter center;
    MarkdownEditorBus bus;
    bus.applyBoldRequest = QStringLiteral("bus.applyBoldRequest");
    bus.applyItalicRequest = QStringLiteral("bus.applyItalicRequest");
    QObject editor;
    std::vector<Received> received;
    // Declared after the vector its callback writes to, so the subscription is destroyed first and
    // no delivery can reach a dead vector.
    const EditorBusSubscription subscription(
        bus, &editor,
        [&](MarkdownEditorBus::Channel c, const QVariantMap& info) {
            received.push_back({c, info});
        },
        center);
    // Of the 22 channels only the two named ones are wired; a channel without a name takes no
    // observer.
    EXPECT_EQ(subscription.size(), 2);

    // The prefix makes these names equal to the two literals above. All 22 are posted and two find
    // an observer, in the order of allChannels, which puts bold before italic.
    const MarkdownEditorBus everything = fullBus(QStringLiteral("bus."));
    for (MarkdownEditorBus::Channel channel : MarkdownEditorBus::allChannels())
        postOnBus(everything, channel, {}, center);
    // Fatal on a mismatch, because the next lines index the vector.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].channel, MarkdownEditorBus::Channel::applyBoldRequest);
    EXPECT_EQ(received[1].channel, MarkdownEditorBus::Channel::applyItalicRequest);

    // The default bus observes nothing and posts nothing.
    const EditorBusSubscription none(
        MarkdownEditorBus::defaultBus(), &editor, [&](MarkdownEditorBus::Channel, const QVariantMap&) {}, center);
    EXPECT_EQ(none.size(), 0);
    // A channel without a name has nothing to post under, and postOnBus says so by returning
    // false.
    EXPECT_FALSE(postOnBus(MarkdownEditorBus::defaultBus(), MarkdownEditorBus::Channel::findResults, {}, center));
}

TEST(Bus, EditorObservesOnlyRequestsAndPostsReports) {
    EditorNotificationCenter center;
    QObject editor;
    std::vector<MarkdownEditorBus::Channel> received;
    const EditorBusSubscription subscription(
        fullBus(QStringLiteral("x.")), &editor,
        [&](MarkdownEditorBus::Channel c, const QVariantMap&) { received.push_back(c); }, center);
    // Every name is set on this bus, so the four missing observers are left out because of their
    // direction: the editor sends those reports and must not hear them.
    EXPECT_EQ(subscription.size(), 18);  // 22 less the four reports
    // Kept in a named constant so that begin and end below belong to the same object.
    constexpr auto channels = MarkdownEditorBus::allChannels();
    const auto formatting = std::count_if(channels.begin(), channels.end(), &MarkdownEditorBus::isFormattingRequest);
    EXPECT_EQ(formatting, 13);
    // These names are set and really posted, so an empty result means that nobody listens, not
    // that nothing was sent.
    for (auto report : {MarkdownEditorBus::Channel::selectionBoldDidChange, MarkdownEditorBus::Channel::findResults})
        postOnBus(fullBus(QStringLiteral("x.")), report, {}, center);
    EXPECT_TRUE(received.empty());
}

TEST(Bus, ReplacingTheSubscriptionDropsTheOldObservers) {
    EditorNotificationCenter center;
    QObject editor;
    int oldHits = 0;
    int newHits = 0;
    EditorBusSubscription subscription(
        fullBus(QStringLiteral("old.")), &editor, [&](MarkdownEditorBus::Channel, const QVariantMap&) { ++oldHits; },
        center);
    // The right-hand side subscribes before the assignment ends the old subscription, so for a
    // moment both sets of observers exist. The two prefixes keep their hits apart.
    subscription = EditorBusSubscription(
        fullBus(QStringLiteral("new.")), &editor, [&](MarkdownEditorBus::Channel, const QVariantMap&) { ++newHits; },
        center);
    for (MarkdownEditorBus::Channel channel : MarkdownEditorBus::allChannels()) {
        postOnBus(fullBus(QStringLiteral("old.")), channel, {}, center);
        postOnBus(fullBus(QStringLiteral("new.")), channel, {}, center);
    }
    EXPECT_EQ(oldHits, 0);
    // Each channel is posted once under each prefix. The 18 requests reach the new callback, the
    // four reports reach nobody, and a doubled observer would show as a larger number.
    EXPECT_EQ(newHits, 18);
    // Asks the center itself: the old observers must be removed, not merely silent.
    EXPECT_EQ(center.subscriberCount(QStringLiteral("old.applyBoldRequest")), 0);

    // Assigning an empty subscription unsubscribes at once, without waiting for the variable to go
    // out of scope.
    subscription = EditorBusSubscription();
    EXPECT_EQ(center.subscriberCount(QStringLiteral("new.applyBoldRequest")), 0);
}

TEST(Bus, ADestroyedEditorReceivesNothing) {
    EditorNotificationCenter center;
    int hits = 0;
    // Held by pointer so that the editor can die before the subscription, the reverse of the usual
    // scope order.
    auto editor = std::make_unique<QObject>();
    const EditorBusSubscription subscription(
        fullBus(QStringLiteral("b.")), editor.get(), [&](MarkdownEditorBus::Channel, const QVariantMap&) { ++hits; },
        center);
    // The subscription is still alive here, so delivery has to depend on the life of the editor
    // object passed to it as well.
    editor.reset();
    postOnBus(fullBus(QStringLiteral("b.")), MarkdownEditorBus::Channel::applyBoldRequest, {}, center);
    EXPECT_EQ(hits, 0);
}

TEST(Bus, DeliveryIsInSubscriptionOrderAndSeesChangesMadeByHandlers) {
    EditorNotificationCenter center;
    QStringList order;
    // Declared empty before the first subscription because that handler captures it by reference.
    // It is filled only afterwards, which keeps the subscription order first, second, third.
    EditorNotificationCenter::Token second;
    EditorNotificationCenter::Token first = center.subscribe(QStringLiteral("n"), [&](const QVariantMap&) {
        order << QStringLiteral("first");
        second.reset();  // ends a later subscription mid-delivery
    });
    second = center.subscribe(QStringLiteral("n"), [&](const QVariantMap&) { order << QStringLiteral("second"); });
    EditorNotificationCenter::Token third =
        center.subscribe(QStringLiteral("n"), [&](const QVariantMap&) { order << QStringLiteral("third"); });
    // The first handler ends the second subscription while this post is under way. Delivery must
    // skip the second and still reach the third, so a list fixed at the start and run blindly
    // would fail.
    center.post(QStringLiteral("n"));
    EXPECT_EQ(order, (QStringList{QStringLiteral("first"), QStringLiteral("third")}));

    // An empty name is never wired.
    const EditorNotificationCenter::Token empty =
        center.subscribe(QString(), [&](const QVariantMap&) { order.clear(); });
    EXPECT_FALSE(empty.isActive());
    // The handler would clear the list if it ran, so the two entries still present show that an
    // empty name delivers nothing.
    center.post(QString());
    EXPECT_EQ(order.size(), 2);
}

TEST(Bus, PayloadsKeepTheirTypes) {
    EditorNotificationCenter center;
    MarkdownEditorBus bus;
    bus.findScrollToRange = QStringLiteral("find.scroll");
    QObject editor;
    QVariantMap got;
    const EditorBusSubscription subscription(
        bus, &editor, [&](MarkdownEditorBus::Channel, const QVariantMap& info) { got = info; }, center);
    const QList<TextRange> ranges{{1, 2}, {10, 3}};
    // The list travels inside a QVariant under its own type and is not turned into text or a
    // generic list.
    postOnBus(bus, MarkdownEditorBus::Channel::findScrollToRange,
              {{busKeys::currentIndex, 1}, {busKeys::allRanges, QVariant::fromValue(ranges)}}, center);
    EXPECT_EQ(got.value(busKeys::currentIndex).typeId(), QMetaType::Int);
    // QVariant::value gives an empty list when the stored type does not match, so comparing with a
    // list of two ranges also checks the type.
    EXPECT_EQ(got.value(busKeys::allRanges).value<QList<TextRange>>(), ranges);
}

TEST(Bus, PostsFromOtherThreadsArriveOnTheMainThread) {
    EditorNotificationCenter& center = EditorNotificationCenter::shared();
    QThread* deliveredOn = nullptr;
    int hits = 0;
    // The token ends with the test. On the shared center that matters, because the handler refers
    // to local variables.
    const EditorNotificationCenter::Token token =
        center.subscribe(QStringLiteral("test.fromWorker"), [&](const QVariantMap& info) {
            deliveredOn = QThread::currentThread();
            hits += info.value(busKeys::count).toInt();
        });
    std::atomic<bool> posted = false;
    // QThread::create returns a thread that is not started yet and belongs to the caller, hence
    // the unique_ptr.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        center.post(QStringLiteral("test.fromWorker"), {{busKeys::count, 3}});
        posted = true;
    }));
    worker->start();
    // Blocks the main thread without running its event loop, so a queued delivery cannot slip in
    // before the check for zero hits.
    worker->wait();
    ASSERT_TRUE(posted);
    EXPECT_EQ(hits, 0) << "queued, not delivered on the worker";
    // Runs the queued delivery. The payload's count of 3 is added once, and a second delivery
    // would make it 6.
    QCoreApplication::processEvents();
    EXPECT_EQ(hits, 3);
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

}  // namespace
