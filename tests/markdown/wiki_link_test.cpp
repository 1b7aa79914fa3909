// Wiki links between their stored form "[[name|id]]" and their displayed
// form "[[name]]": the conversions, the table carried over an edit, the
// linear scanners against the patterns they stand for, and round trips.
#include "../../fuzz/WikiLinksTarget.h"
#include "MarkdownTestSupport.h"
#include "core/Regex.h"
#include "markdown/MarkdownCorpus.h"
#include "markdown/WikiLinkDocument.h"
#include "markdown/WikiLinkService.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <random>

using namespace markdowntest;

namespace {

using Service = WikiLinkService;
using Key = WikiLinkService::RangeKey;
using Meta = WikiLinkService::LinkMetadata;

// A table key is the link's location and length in display text, while its metadata holds the
// identifier and the link's range in storage text. Here "[[Plan]]" starts at 2 and spans 8 units,
// and "[[Plan|a1]]" starts at 2 and spans 11.
TEST(WikiLink, StorageToDisplayAndBack) {
    const auto shown = Service::makeDisplayState(QStringLiteral("x [[Plan|a1]] y"));
    EXPECT_EQ(shown.display, QStringLiteral("x [[Plan]] y"));
    ASSERT_EQ(shown.metadata.size(), 1);
    EXPECT_EQ(shown.metadata.value(Key{2, 8}), (Meta{QStringLiteral("a1"), {2, 11}}));
    const auto stored = Service::makeStorageState(shown.display, shown.metadata);
    EXPECT_EQ(stored.storage, QStringLiteral("x [[Plan|a1]] y"));
    // makeStorageState returns a table of its own whose storage ranges fit the text it has just
    // built, so that its result can serve as the previous state of the next edit.
    EXPECT_EQ(stored.metadata.value(Key{2, 8}), (Meta{QStringLiteral("a1"), {2, 11}}));
}

// A name typed by hand with a bar or backslashes in it comes back from its
// stored form as typed, with or without an identifier.
TEST(WikiLink, NamesTypedWithABarReloadUnchanged) {
    struct Case {
        const char* name;
        QString display;
        std::optional<QString> id;
        QString storage;
    };
    // In storage a bare bar separates the name from the identifier, so a bar inside a name gets a
    // backslash, and a backslash right before a bar is doubled. With a single one, "[[a\|p1]]"
    // would read as the name "a|p1" without an identifier. Backslashes elsewhere stay single.
    const Case cases[] = {
        {"a bar", QStringLiteral("x [[a|b]] y"), std::nullopt, QStringLiteral("x [[a\\|b]] y")},
        {"a bar and an identifier", QStringLiteral("[[a|b]]"), QStringLiteral("p1"), QStringLiteral("[[a\\|b|p1]]")},
        {"a backslash before a bar", QStringLiteral("[[a\\|b]]"), std::nullopt, QStringLiteral("[[a\\\\\\|b]]")},
        {"a backslash at the end, read as it stands", QStringLiteral("[[a\\]]"), std::nullopt,
         QStringLiteral("[[a\\]]")},
        {"a backslash at the end and an identifier", QStringLiteral("[[a\\]]"), QStringLiteral("p1"),
         QStringLiteral("[[a\\\\|p1]]")},
        {"a backslash inside stays one", QStringLiteral("[[C:\\notes]]"), std::nullopt,
         QStringLiteral("[[C:\\notes]]")},
        {"a plain name", QStringLiteral("[[Plan]]"), QStringLiteral("a1"), QStringLiteral("[[Plan|a1]]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service::Metadata table;
        const qsizetype at = c.display.indexOf(QStringLiteral("[["));
        // The key runs from "[[" to just behind the next "]]": in "x [[a|b]] y" these stand at 2
        // and 7, which gives the length 7 + 2 - 2 = 7. The storage range stays empty, since the
        // conversion has to work from the identifier alone.
        table.insert(Key{at, c.display.indexOf(QStringLiteral("]]"), at + 2) + 2 - at}, Meta{c.id, {}});
        const auto stored = Service::makeStorageState(c.display, table);
        EXPECT_EQ(stored.storage, c.storage);
        const auto shown = Service::makeDisplayState(stored.storage);
        EXPECT_EQ(shown.display, c.display);
        // entries().front() needs an entry to exist, so the size is asserted, not merely expected.
        ASSERT_EQ(shown.metadata.size(), 1);
        EXPECT_EQ(shown.metadata.entries().front().metadata.id, c.id);
    }
    // A shown link that stored as written reads as no link at all stays as written.
    EXPECT_EQ(Service::makeStorageState(QStringLiteral("[[a|]]"), {}).storage, QStringLiteral("[[a|]]"));
    // What older notes hold reads as it did: a lone backslash is itself.
    EXPECT_EQ(Service::makeDisplayState(QStringLiteral("[[a\\b|p1]]")).display, QStringLiteral("[[a\\b]]"));
    EXPECT_EQ(Service::makeDisplayState(QStringLiteral("[[a\\]]")).display, QStringLiteral("[[a\\]]"));
}

TEST(WikiLink, NamesComeFromTheLookupWhenTheyKeepTheLinkWhole) {
    // The lookup notes every identifier it is asked for, which lets the embed below show how much
    // of its identifier is passed on.
    QStringList asked;
    const auto lookup = [&](const QString& id) -> std::optional<QString> {
        asked << id;
        if (id == u"a1") return QStringLiteral("Roadmap");
        if (id == u"bar") return QStringLiteral("A|B");
        if (id == u"bracket") return QStringLiteral("A]");
        if (id == u"break") return QStringLiteral("A\nB");
        if (id == u"empty") return QString();
        return std::nullopt;
    };
    const auto shown = Service::makeDisplayState(QStringLiteral("x [[Plan|a1]] y"), lookup);
    EXPECT_EQ(shown.display, QStringLiteral("x [[Roadmap]] y"));
    // The two lengths agree by coincidence: "[[Roadmap]]" spans 11 units in display and
    // "[[Plan|a1]]" spans 11 in the storage that was read, which still has the old name.
    EXPECT_EQ(shown.metadata.value(Key{2, 11}), (Meta{QStringLiteral("a1"), {2, 11}}));
    // Storing again writes the looked-up name, so a rename reaches the storage text while the
    // identifier stays the same.
    EXPECT_EQ(Service::makeStorageState(shown.display, shown.metadata).storage, QStringLiteral("x [[Roadmap|a1]] y"));

    // A name with a bar, a "]" or a line break, an empty name and no answer at all leave the
    // stored name in place. The bar is refused here although one typed by hand can be escaped.
    for (const char* id : {"bar", "bracket", "break", "empty", "unknown"}) {
        const QString storage = QStringLiteral("[[Kept|%1]]").arg(QLatin1String(id));
        EXPECT_EQ(Service::makeDisplayState(storage, lookup).display, QStringLiteral("[[Kept]]")) << id;
    }

    // The calls above have filled the list, so it is emptied first. The lookup is asked for "u7"
    // alone, the part before the second bar, yet "|320" must survive in the table for the round
    // trip to restore it.
    asked.clear();
    const auto embed = Service::makeDisplayState(QStringLiteral("![[photo|u7|320]]"), lookup);
    EXPECT_EQ(asked, QStringList{QStringLiteral("u7")});
    EXPECT_EQ(embed.display, QStringLiteral("![[photo]]"));
    EXPECT_EQ(Service::makeStorageState(embed.display, embed.metadata).storage, QStringLiteral("![[photo|u7|320]]"));
}

TEST(WikiLink, EdgeCasesOfBothForms) {
    // A link without an identifier.
    const auto bare = Service::makeDisplayState(QStringLiteral("[[Plan]]"));
    EXPECT_EQ(bare.display, QStringLiteral("[[Plan]]"));
    // Without an identifier both forms are the same text, so the key and the storage range are
    // equal.
    EXPECT_EQ(bare.metadata.value(Key{0, 8}), (Meta{std::nullopt, {0, 8}}));
    EXPECT_EQ(Service::makeStorageState(bare.display, bare.metadata).storage, QStringLiteral("[[Plan]]"));

    // No "[[": unchanged, nothing recorded, even with a stale table.
    Service::Metadata stale;
    stale.insert(Key{0, 4}, Meta{QStringLiteral("z"), {0, 6}});
    const auto plain = Service::makeStorageState(QStringLiteral("plain ]] text"), stale);
    EXPECT_EQ(plain.storage, QStringLiteral("plain ]] text"));
    EXPECT_TRUE(plain.metadata.isEmpty());

    // A line break inside is no link in either form.
    const QString broken = QStringLiteral("[[a]\n]]");
    EXPECT_EQ(Service::makeDisplayState(broken).display, broken);
    EXPECT_TRUE(Service::makeDisplayState(broken).metadata.isEmpty());
    EXPECT_TRUE(Service::displayLinkRanges(broken).empty());
    EXPECT_EQ(Service::makeStorageState(broken, {}).storage, broken);
}

TEST(WikiLink, IdentifiersFromTheDocumentWinAndNeverBreakTheLink) {
    const QString display = QStringLiteral("a [[Ann]] b ![[pic]]");
    // The document is asked at the first character of a link's name: 4 for "Ann" and 15 for "pic".
    // Other indexes give no answer here, so asking at a bracket or at the "!" would miss the
    // identifier.
    const auto idAt = [](qsizetype index) -> std::optional<QString> {
        if (index == 4) return QStringLiteral("person:ann");
        if (index == 15) return QStringLiteral("u]1");
        return std::nullopt;
    };
    Service::Metadata table;
    table.insert(Key{2, 7}, Meta{QStringLiteral("old"), {2, 11}});
    // The key of an embed starts at its "!", here 12, and counts it in the length of 8.
    table.insert(Key{12, 8}, Meta{QStringLiteral("img"), {12, 14}});
    const auto stored = Service::makeStorageState(display, table, idAt);
    // The table's "img" is not used either: the document's value wins, and
    // one that would end the link early is left out.
    EXPECT_EQ(stored.storage, QStringLiteral("a [[Ann|person:ann]] b ![[pic]]"));
    EXPECT_EQ(stored.metadata.value(Key{12, 8}).id, std::nullopt);

    // Identifiers from the table are held to the same rule as those from the document. With "x]"
    // the text would become "[[Ann|x]]]", which closes one bracket early, and with a line break it
    // would be no link. The identifier is dropped and the name stays.
    for (const QString& bad : {QStringLiteral("x\ny"), QStringLiteral("x\ry"), QStringLiteral("x]")}) {
        Service::Metadata t;
        t.insert(Key{0, 7}, Meta{bad, {0, 9}});
        EXPECT_EQ(Service::makeStorageState(QStringLiteral("[[Ann]]"), t).storage, QStringLiteral("[[Ann]]"))
            << visibleText(bad);
    }
}

TEST(WikiLink, ClickedLinksAndReplacedFragments) {
    const auto idAt = [](qsizetype index) -> std::optional<QString> {
        return index == 3 ? std::optional<QString>(QStringLiteral("from-format")) : std::nullopt;
    };
    // The identifier found at the clicked index goes before the one the link itself carries, which
    // serves only when the index has none.
    EXPECT_EQ(Service::resolveIdentifier(QStringLiteral("from-link"), idAt, 3), QStringLiteral("from-format"));
    EXPECT_EQ(Service::resolveIdentifier(QStringLiteral("from-link"), idAt, 4), QStringLiteral("from-link"));
    // A link value that is not a string counts as no identifier, and the document function may be
    // empty.
    EXPECT_EQ(Service::resolveIdentifier(QVariant(42), idAt, 4), std::nullopt);
    EXPECT_EQ(Service::resolveIdentifier(QVariant(), {}, 0), std::nullopt);

    const auto fragment = Service::displayFragmentAndID(QStringLiteral("[[Ann|person:ann]]"));
    EXPECT_EQ(fragment.display, QStringLiteral("[[Ann]]"));
    EXPECT_EQ(fragment.id, QStringLiteral("person:ann"));
    EXPECT_EQ(Service::displayFragmentAndID(QStringLiteral("[[Ann]]")).id, std::nullopt);
    // The caret goes behind the shown form, not the stored one: "![[pic|u|20]]" is displayed as
    // "![[pic]]", 8 units long, so it lands at 10 + 8 = 18. The replaced length of 3 plays no
    // part.
    EXPECT_EQ(Service::caretRangeAfterReplacing({10, 3}, QStringLiteral("![[pic|u|20]]")), (TextRange{18, 0}));
}

// A storage text made of links and text whose names and identifiers hold
// the characters that could confuse the two forms.
QString generatedStorage(std::mt19937& rng) {
    static const QStringList names{"", "a", "Ann Lee", "x!", "[a", "a[[b", "!", " ", "😀", "a\u2028b", "é"};
    static const QStringList ids{"1", "person:a", "a|b", "u7|320", "|", "[", "!", "😀", "a[[b", "x]y"};
    // Loose "[[" and "]]" pieces can join with their neighbours, so links also arise across pieces
    // and not just from the branch that builds them whole.
    static const QStringList texts{"",   " ",  "x", "\n",       "!", "[",    "]",
                                   "[[", "]]", "|", "[[a]\n]]", "😀", "\r\n", "[[a|]]"};
    std::uniform_int_distribution<int> pieces(0, 8);
    QString out;
    const int count = pieces(rng);
    for (int i = 0; i < count; ++i) {
        // Of the four rolls, 0 adds loose text, 1 an embed, and 2 and 3 a plain link.
        const int roll = std::uniform_int_distribution<int>(0, 3)(rng);
        if (roll == 0) {
            out += texts[std::uniform_int_distribution<qsizetype>(0, texts.size() - 1)(rng)];
            continue;
        }
        if (roll == 1) out += u'!';
        out += QStringLiteral("[[") + names[std::uniform_int_distribution<qsizetype>(0, names.size() - 1)(rng)];
        // The draw runs from 0 to 3 and only 0 skips the identifier, so about three links in four
        // have one.
        if (std::uniform_int_distribution<int>(0, 3)(rng) > 0)
            out += u'|' + ids[std::uniform_int_distribution<qsizetype>(0, ids.size() - 1)(rng)];
        out += QStringLiteral("]]");
    }
    return out;
}

TEST(WikiLink, StorageComesBackFromDisplayUnchanged) {
    // The fixed seed gives the same texts on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(4601);
    for (int i = 0; i < 5000; ++i) {
        const QString storage = generatedStorage(rng);
        const auto shown = Service::makeDisplayState(storage);
        const auto stored = Service::makeStorageState(shown.display, shown.metadata);
        // No lookup is passed, so names stay as stored and the round trip has to be exact to the
        // character.
        ASSERT_EQ(stored.storage, storage) << visibleText(storage) << " shown as " << visibleText(shown.display);
        // Display text can hold links storage has not ("[[a|]]"): those join
        // the table without an identifier; every stored link keeps its entry.
        for (auto it = shown.metadata.cbegin(); it != shown.metadata.cend(); ++it)
            ASSERT_EQ(stored.metadata.value(it.key()), *it) << visibleText(storage);
    }
}

TEST(WikiLink, EditsFarFromLinksCarryOverAsTheFullConversionWould) {
    // The editor's document keeps each link's identifier on its characters,
    // which move with the text: the full conversion reads them there.
    std::mt19937 rng(4602);
    const QString note = markdowncorpus::meetingNotes(40'000);
    const auto first = Service::makeDisplayState(note);
    QString display = first.display;
    QString storage = note;
    Service::Metadata table = first.metadata;
    // One slot for each UTF-16 unit of the display text. The brackets get the identifier as well
    // as the name, so every unit of a link answers with it.
    std::vector<std::optional<QString>> idOnUnit(std::size_t(display.size()));
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        for (qsizetype k = it.key().location; k < it.key().location + it.key().length; ++k)
            idOnUnit[std::size_t(k)] = it->id;
    // The vector is captured by reference, so the function sees each later edit. It does no range
    // check: an index must lie below the display length.
    const Service::IdentifierAt idAt = [&](qsizetype index) { return idOnUnit[std::size_t(index)]; };

    int carried = 0;
    int declined = 0;
    // Brackets, bars, "!" and line breaks are in the alphabet so that edits open, close and split
    // links instead of merely shifting them.
    static const QString alphabet = QStringLiteral("ab \n[]!|x");
    for (int i = 0; i < 2000; ++i) {
        // The position may equal the length, which appends. The removed count is then cut to what
        // is left, here 0.
        const qsizetype at = std::uniform_int_distribution<qsizetype>(0, display.size())(rng);
        const qsizetype removed =
            std::min<qsizetype>(display.size() - at, std::uniform_int_distribution<int>(0, 6)(rng));
        QString inserted;
        const int length = std::uniform_int_distribution<int>(0, 5)(rng);
        for (int k = 0; k < length; ++k)
            inserted += alphabet[std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(rng)];
        display.replace(at, removed, inserted);
        // The slots are cut and filled exactly as the text is, or every identifier behind the edit
        // would sit on the wrong unit. Inserted units have none.
        idOnUnit.erase(idOnUnit.begin() + at, idOnUnit.begin() + at + removed);
        idOnUnit.insert(idOnUnit.begin() + at, std::size_t(inserted.size()), std::nullopt);

        // The table passed in is empty, so the reference result takes its identifiers from the
        // slots alone.
        const auto full = Service::makeStorageState(display, {}, idAt);
        const auto incremental =
            Service::updatedStorageState(display, {at, inserted.size()}, inserted.size() - removed, storage, table);
        if (incremental) {
            ++carried;
            ASSERT_EQ(incremental->storage, full.storage) << "edit " << i;
            ASSERT_EQ(incremental->metadata, full.metadata) << "edit " << i;
        } else {
            ++declined;
        }
        // The next round starts from the full result even after a carried edit, so each edit is
        // judged on its own and a declined one leaves no outdated state behind.
        storage = full.storage;
        table = full.metadata;
    }
    // The comparisons above run for carried edits only. Without these floors the test would also
    // pass if every edit were declined.
    EXPECT_GT(carried, 1000);
    EXPECT_GT(declined, 10);
}

TEST(WikiLink, IncrementalPathDeclinesWhatItCannotVouchFor) {
    const QString storage = QStringLiteral("abcdefgh [[Plan|a1]] cd [[X|x9]] ef");
    const auto shown = Service::makeDisplayState(storage);  // "abcdefgh [[Plan]] cd [[X]] ef"
    // Each call starts again from the shown text. Nothing is removed, so the change in length
    // equals the length of the inserted text.
    const auto typed = [&](qsizetype at, const QString& text) {
        QString display = shown.display;
        display.insert(at, text);
        return Service::updatedStorageState(display, {at, text.size()}, text.size(), storage, shown.metadata);
    };
    // Within three units after "]]" of the first link.
    EXPECT_FALSE(typed(19, QStringLiteral("z")));
    // Far from both: the storage is spliced and the later entry moves by one.
    const auto far = typed(1, QStringLiteral("z"));
    ASSERT_TRUE(far);
    EXPECT_EQ(far->storage, QStringLiteral("azbcdefgh [[Plan|a1]] cd [[X|x9]] ef"));
    // The first link moves from 9 to 10 in both texts, and its lengths of 8 and 11 stay.
    EXPECT_EQ(far->metadata.value(Key{10, 8}), (Meta{QStringLiteral("a1"), {10, 11}}));
    EXPECT_EQ(far->metadata.size(), 2);
    // A paste longer than the limit always takes the full conversion.
    EXPECT_FALSE(typed(0, QString(Service::incrementalEditLimit + 1, u'x')));
    // A paste of exactly the limit is still carried over, so the bound is inclusive.
    EXPECT_TRUE(typed(0, QString(Service::incrementalEditLimit, u'x')));
    // No change in length, an edit past the end, or a negative replaced length.
    EXPECT_FALSE(Service::updatedStorageState(shown.display, {1, 1}, std::nullopt, storage, shown.metadata));
    EXPECT_FALSE(Service::updatedStorageState(shown.display, {shown.display.size(), 1}, 1, storage, shown.metadata));
    // The replaced length is the inserted length less the change: 1 - 2 = -1 here, which no real
    // edit can have.
    EXPECT_FALSE(Service::updatedStorageState(shown.display, {1, 1}, 2, storage, shown.metadata));
    // Typing "[[" itself is near a link to be.
    EXPECT_FALSE(typed(1, QStringLiteral("[[")));
}

TEST(WikiLink, RemovingABracketOrLineBreakFarFromLinksIsNotCarriedOver) {
    // Without its first "]" the text runs on to the later "]]": one link,
    // whose structure changed far from the edit.
    for (const QString& cut : {QStringLiteral("]"), QStringLiteral("\n"), QStringLiteral("\r")}) {
        const QString storage = QStringLiteral("[[ab%1cd efgh [[x|id]]").arg(cut);
        const auto shown = Service::makeDisplayState(storage);
        // While the cut character stands, the opening "[[ab" cannot reach the later "]]", so the
        // table starts with "[[x|id]]" alone.
        ASSERT_EQ(shown.metadata.size(), 1);
        QString display = shown.display;
        display.remove(4, 1);
        // The cut is at 4 and the recorded link starts at 13, so distance alone would not rule
        // this edit out. What was removed has to count as well.
        EXPECT_FALSE(Service::updatedStorageState(display, {4, 0}, -1, storage, shown.metadata)) << visibleText(cut);
    }
}

// The ICU matches of a pattern in the scanner's shape.
std::vector<Service::PatternMatch> icuMatches(const core::text::Regex& regex, const QString& line) {
    std::vector<Service::PatternMatch> out;
    for (const core::text::RegexMatch& m : regex.allMatches(line)) {
        Service::PatternMatch p;
        p.range = {m.whole().start, m.whole().length};
        p.name = {m.group(1).start, m.group(1).length};
        // An unmatched second group leaves the identifier unset, which keeps "no identifier" apart
        // from an empty range when the matches are compared.
        if (m.group(2).matched()) p.id = TextRange{m.group(2).start, m.group(2).length};
        out.push_back(p);
    }
    return out;
}

TEST(WikiLink, ScannersFindExactlyThePatternsMatches) {
    const core::text::Regex storage(Service::storagePattern);
    const core::text::Regex display(Service::displayPattern);
    ASSERT_TRUE(storage.isValid());
    ASSERT_TRUE(display.isValid());
    // Brackets, bars and backslashes are repeated to be drawn more often. Units are drawn one by
    // one, so the two halves of the emoji also turn up alone, and both engines must agree on such
    // text too.
    static const QString alphabet = QString::fromUtf16(u"[[[]]]||!!ab\r\n 😀\\\\");
    std::mt19937 rng(4603);
    for (int i = 0; i < 10'000; ++i) {
        QString line;
        const int length = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int k = 0; k < length; ++k)
            line += alphabet[std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(rng)];
        ASSERT_EQ(Service::storageMatches(line), icuMatches(storage, line)) << visibleText(line);
        ASSERT_EQ(Service::displayMatches(line), icuMatches(display, line)) << visibleText(line);
    }
}

TEST(WikiLink, LongRunsOfBracketsAreScannedOnce) {
    // Every start would read to the line's end under a backtracking engine.
    const QString brackets(100'000, u'[');
    EXPECT_TRUE(Service::storageMatches(brackets).empty());
    EXPECT_TRUE(Service::displayLinkRanges(brackets).empty());
    const QString tail = brackets + QStringLiteral("a]]");
    ASSERT_EQ(Service::storageMatches(tail).size(), 1u);
    // A name may contain "[", so the link begins at the first bracket and covers all 100,003
    // units.
    EXPECT_EQ(Service::storageMatches(tail).front().range, (TextRange{0, tail.size()}));
    EXPECT_EQ(Service::makeStorageState(Service::makeDisplayState(tail).display, {}).storage, tail);
}

TEST(WikiLinkDocument, EditsReachTheHostInStorageFormOnlyWhenTheyChangeIt) {
    WikiLinkDocument document;
    QString display = document.load(
        QStringLiteral("Met [[Ann|person:ann]] about the plan."), [](const QString& id) -> std::optional<QString> {
            return id == u"person:ann" ? std::optional<QString>(QStringLiteral("Ann Lee")) : std::nullopt;
        });
    EXPECT_EQ(display, QStringLiteral("Met [[Ann Lee]] about the plan."));
    // textDidChange is told the new text and the edited range but no change in length, so the
    // document keeps the previous length itself.
    EXPECT_EQ(document.previousDisplayLength(), display.size());
    // No index has an identifier here, so those in the results below can come only from the
    // document's own table.
    const Service::IdentifierAt noFormats = [](qsizetype) { return std::nullopt; };

    // Far from the link: carried over.
    display.insert(display.size() - 1, QStringLiteral("s"));
    // The "s" went in before the full stop, so it stands at size - 2 of the new text. The storage
    // handed over also has the looked-up name "Ann Lee".
    EXPECT_EQ(document.textDidChange(display, TextRange{display.size() - 2, 1}, noFormats),
              QStringLiteral("Met [[Ann Lee|person:ann]] about the plans."));
    EXPECT_TRUE(document.lastEditWasIncremental());

    // Next to it, or with no edited range: converted in full, from the table.
    display.insert(15, QStringLiteral("!"));
    // The link covers 4 to 14, so the "!" at 15 touches its "]]", which is too close for the
    // incremental path.
    EXPECT_EQ(document.textDidChange(display, TextRange{15, 1}, noFormats),
              QStringLiteral("Met [[Ann Lee|person:ann]]! about the plans."));
    EXPECT_FALSE(document.lastEditWasIncremental());
    EXPECT_EQ(document.textDidChange(display, std::nullopt, noFormats), std::nullopt) << "nothing new for the host";

    // Text the host already has is not handed over again.
    display.remove(15, 1);
    EXPECT_TRUE(document.textDidChange(display, TextRange{15, 0}, noFormats));
    display.insert(15, QStringLiteral("!"));
    // The insertion is undone before the document hears of it, so the storage comes out equal to
    // the last one and nothing is returned.
    display.remove(15, 1);
    EXPECT_EQ(document.textDidChange(display, TextRange{15, 0}, noFormats), std::nullopt);
    EXPECT_EQ(document.lastComputedStorage(), QStringLiteral("Met [[Ann Lee|person:ann]] about the plans."));
    EXPECT_EQ(document.wikiLinkMetadata().value(Key{4, 11}).id, QStringLiteral("person:ann"));
}

// Every seed and every input that ever failed goes through the fuzz
// target's own entry again.
TEST(WikiLink, FuzzSeedsAndRegressionsReplay) {
    int replayed = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        const QDir dir(QStringLiteral(QUILLMERE_TEST_DIR "/../../fuzz/%1/wikilinks").arg(QLatin1String(folder)));
        // A missing folder yields an empty list and no failure, so the count at the end is what
        // notices an absent corpus.
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            const auto failure = wikilinkchecks::wikiLinksFailure(
                reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            // The message is evaluated only when the expectation fails, so the optional is
            // dereferenced only when it holds a text.
            EXPECT_FALSE(failure) << folder << "/" << name.toStdString() << ": " << *failure;
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 4) << "the seed corpus is there";
}

}  // namespace
