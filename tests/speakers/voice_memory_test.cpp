// The voice memory: pending meetings, learning and unlearning people,
// retirement, its file (reload, an unreadable file kept aside) and forgetting
// every voice, on a virtual clock.
#include "core/Clock.h"
#include "core/Json.h"
#include "speakers/VoiceMemoryStore.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace speakers;
using Store = VoiceMemoryStore;

namespace {

VoiceVector voice(float x, float y, double seconds = 30) { return VoiceVector{{x, y}, seconds}; }

// A file that is missing or can't be opened reads as no bytes, the same as an empty one, so tests
// that care about the difference check for existence separately.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns nothing because a fatal googletest assertion can only be used in a function returning
// void. The file is flushed and closed when the QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

core::Json fileJson(const QString& path) { return core::json::parse(readFile(path)); }

class VoiceMemoryTest : public ::testing::Test {
protected:
    QString path() const { return dir.file(QStringLiteral("voice-memory.json")); }
    // Time moves only when a test moves it, so dates can be compared exactly and thirty days pass
    // at once.
    void advanceDays(double days) { clock.setNow(clock.now().addingSeconds(days * 86400)); }

    // Googletest builds a new fixture for every test, so each one begins with an empty directory
    // and its own clock.
    testsupport::TempDir dir;
    core::VirtualClock clock;
};

TEST_F(VoiceMemoryTest, WithoutAFileNothingTouchesTheDisk) {
    Store::FileOperations files;
    int calls = 0;
    // The comma counts the call and then reports failure. If the store touched the disk anyway,
    // both the count at the end and the result of deleteAll would show it.
    files.remove = [&](const QString&, QString*) { return ++calls, false; };
    files.write = [&](const QString&, const QByteArray&, QString*) { return ++calls, false; };
    Store store(std::nullopt, clock, files);
    store.recordPending("s1", {{0, voice(1, 0)}});
    EXPECT_TRUE(store.learn("s1", 0, "name:ana", "Ana"));
    store.retire("s2");
    EXPECT_EQ(store.epoch(), 0);
    EXPECT_EQ(store.deleteAll(), std::nullopt);
    EXPECT_EQ(store.epoch(), 1);
    EXPECT_TRUE(store.people().empty());
    // Forgetting all voices clears the people but keeps the retired meetings; otherwise an old
    // meeting could feed the memory again.
    EXPECT_TRUE(store.isRetired("s2"));
    EXPECT_EQ(calls, 0);
}

TEST_F(VoiceMemoryTest, RecordingMergesClustersAndMovesTheMeetingToTheNewestEnd) {
    Store store(path(), clock);
    store.recordPending("a", {{0, voice(1, 0)}, {1, voice(0, 1)}});
    advanceDays(1);
    store.recordPending("b", {{0, voice(1, 1)}});
    advanceDays(1);
    // Clusters are merged by speaker number: 0 keeps its voice, 1 is replaced and 2 is added. The
    // meeting also gets a new date and moves behind b, so the list stays ordered from oldest to
    // newest.
    store.recordPending("a", {{1, voice(-1, 0)}, {2, voice(0, -1)}});
    const Store::Contents contents = store.contents();
    ASSERT_EQ(contents.pending.size(), 2u);
    EXPECT_EQ(contents.pending[0].sessionId, "b");
    EXPECT_EQ(contents.pending[1].sessionId, "a");
    EXPECT_EQ(contents.pending[1].recordedAt, clock.now());
    EXPECT_EQ(store.pending("a"), (Store::Clusters{{0, voice(1, 0)}, {1, voice(-1, 0)}, {2, voice(0, -1)}}));
    EXPECT_TRUE(store.pending("missing").empty());

    // An empty map changes nothing and writes nothing.
    const QByteArray before = readFile(path());
    // The clock moves first, so that a date refreshed by the empty recording would show up in the
    // comparison.
    advanceDays(1);
    store.recordPending("c", {});
    EXPECT_EQ(store.contents(), contents);
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(VoiceMemoryTest, PendingMeetingsLastThirtyDaysAndFiftyAtMost) {
    Store store(path(), clock);
    // One more meeting than the limit, each a second later than the last, so that exactly s0 is
    // dropped and s1 becomes the oldest.
    for (int i = 0; i < 51; ++i) {
        store.recordPending(QStringLiteral("s%1").arg(i), {{0, voice(1, 0)}});
        clock.setNow(clock.now().addingSeconds(1));
    }
    ASSERT_EQ(store.contents().pending.size(), 50u);
    EXPECT_EQ(store.contents().pending.front().sessionId, "s1");

    Store fresh(std::nullopt, clock);
    fresh.recordPending("old", {{0, voice(1, 0)}});
    fresh.recordPending("edge", {{0, voice(1, 0)}});
    clock.setNow(clock.now().addingSeconds(1));
    fresh.recordPending("edge", {{0, voice(1, 0)}});  // one second younger
    // The clock now stands one lifetime after the second recording of "edge" and one second more
    // than that after "old". An age of exactly the lifetime is still kept, anything above it is
    // dropped, and the next second takes "edge" too.
    clock.setNow(clock.now().addingSeconds(Store::kPendingLifetimeSeconds));
    fresh.forgetPending("nothing");  // any change prunes
    ASSERT_EQ(fresh.contents().pending.size(), 1u);
    EXPECT_EQ(fresh.contents().pending.front().sessionId, "edge");
    clock.setNow(clock.now().addingSeconds(1));
    fresh.forgetPending("nothing");
    EXPECT_TRUE(fresh.contents().pending.empty());
}

TEST_F(VoiceMemoryTest, LearningKeepsFiveMeetingsOneExemplarEach) {
    Store store(std::nullopt, clock);
    // Six meetings for a limit of five, so m0 is pushed out. Each also records a speaker 1, whose
    // voice is used further down to relearn m2.
    for (int i = 0; i < 6; ++i) {
        const QString session = QStringLiteral("m%1").arg(i);
        store.recordPending(session, {{0, voice(1, static_cast<float>(i))}, {1, voice(0, 1)}});
        EXPECT_TRUE(store.learn(session, 0, "email:ana@x.org", "Ana"));
        clock.setNow(clock.now().addingSeconds(60));
    }
    Store::Person ana = store.people().at("email:ana@x.org");
    ASSERT_EQ(ana.exemplars.size(), 5u);
    EXPECT_EQ(ana.exemplars.front().sessionId, "m1");
    EXPECT_EQ(ana.meetings(), 5);

    // The same meeting again, even as another speaker, replaces its exemplar and moves it to the end.
    EXPECT_TRUE(store.learn("m2", 1, "email:ana@x.org", "Ana Lima"));
    // Read again because the earlier value is a copy. The exemplars are now m1, m3, m4, m5, m2:
    // still five, as m2 was replaced and not added, so nothing older had to go.
    ana = store.people().at("email:ana@x.org");
    ASSERT_EQ(ana.exemplars.size(), 5u);
    EXPECT_EQ(ana.name, "Ana Lima");
    EXPECT_EQ(ana.exemplars.back().sessionId, "m2");
    EXPECT_EQ(ana.exemplars.back().speakerId, 1);
    EXPECT_EQ(ana.exemplars.back().voice, voice(0, 1));
    EXPECT_EQ(ana.exemplars.back().learnedAt, clock.now());
}

TEST_F(VoiceMemoryTest, LearningASpeakerUnderOneKeyUnlearnsItEverywhereElse) {
    Store store(path(), clock);
    store.recordPending("m1", {{0, voice(1, 0)}, {1, voice(0, 1)}});
    store.recordPending("m2", {{0, voice(1, 0.1f)}});
    EXPECT_TRUE(store.learn("m1", 0, "name:ben", "Ben"));
    EXPECT_TRUE(store.learn("m2", 0, "name:cy", "Cy"));
    // The correction of a naming: speaker 0 of m1 turns out to be Cy. The exemplar leaves Ben, who
    // has no other and disappears, and joins the one Cy already has from m2.
    EXPECT_TRUE(store.learn("m1", 0, "name:cy", "Cy"));
    EXPECT_FALSE(store.people().contains("name:ben"));  // its only exemplar went
    EXPECT_EQ(store.people().at("name:cy").exemplars.size(), 2u);
    EXPECT_FALSE(fileJson(path())["people"].contains("name:ben"));
}

TEST_F(VoiceMemoryTest, LearningWithoutAClusterReturnsFalseButStillUnlearns) {
    Store store(path(), clock);
    store.recordPending("m1", {{0, voice(1, 0)}});
    EXPECT_TRUE(store.learn("m1", 0, "name:ben", "Ben"));
    // Only the pending clusters go. What Ben learned from this meeting stays until the next call
    // takes it away.
    store.forgetPending("m1");
    // There is no voice left to learn, hence false, but the confirmation still says that this
    // speaker is not Ben. His exemplar is removed, which leaves the memory without people, on disk
    // too.
    EXPECT_FALSE(store.learn("m1", 0, "name:cy", "Cy"));
    EXPECT_TRUE(store.people().empty());
    EXPECT_TRUE(fileJson(path())["people"].empty());
    store.recordPending("m2", {{0, voice(1, 0)}});
    // The meeting is pending but has only a cluster 0, so speaker 7 has no voice to learn from.
    EXPECT_FALSE(store.learn("m2", 7, "name:cy", "Cy"));

    store.recordPending("m3", {{0, voice(1, 0)}});
    EXPECT_TRUE(store.learn("m3", 0, "name:cy", "Cy"));
    store.unlearn("m3", 0);
    EXPECT_TRUE(store.people().empty());
}

TEST_F(VoiceMemoryTest, AdoptMovesAPersonOnlyToAFreeKey) {
    Store store(std::nullopt, clock);
    store.recordPending("m1", {{0, voice(1, 0)}, {1, voice(0, 1)}});
    store.learn("m1", 0, "name:ana", "Ana");
    store.learn("m1", 1, "email:ana@x.org", "Ana");
    // Kept to show that the two refused moves change nothing, and to compare the moved person with
    // the original, exemplars included.
    const Store::People before = store.people();
    store.adopt("name:ana", "email:ana@x.org");     // taken
    store.adopt("name:nobody", "email:new@x.org");  // nothing to move
    EXPECT_EQ(store.people(), before);
    store.adopt("name:ana", "email:ana.lima@x.org");
    EXPECT_FALSE(store.people().contains("name:ana"));
    EXPECT_EQ(store.people().at("email:ana.lima@x.org"), before.at("name:ana"));
}

TEST_F(VoiceMemoryTest, ARetiredMeetingNeverFeedsTheMemoryAgain) {
    Store store(std::nullopt, clock);  // a thousand retirements, without a thousand file writes
    store.recordPending("r", {{0, voice(1, 0)}});
    store.learn("r", 0, "name:ana", "Ana");
    store.retire("r");
    EXPECT_TRUE(store.isRetired("r"));
    EXPECT_TRUE(store.pending("r").empty());
    store.recordPending("r", {{0, voice(1, 0)}});
    EXPECT_TRUE(store.pending("r").empty());
    // Unlike learning without a cluster, learning from a retired meeting does nothing at all: Ana
    // keeps the exemplar from this very speaker, as the check below shows. The unlearn that
    // follows is ignored as well.
    EXPECT_FALSE(store.learn("r", 0, "name:ben", "Ben"));
    store.unlearn("r", 0);
    EXPECT_TRUE(store.people().contains("name:ana"));  // learned before retirement, kept
    EXPECT_FALSE(store.people().contains("name:ben"));

    const core::Date first = store.contents().retired->at("r");
    clock.setNow(clock.now().addingSeconds(5));
    store.retire("r");  // refreshes the date
    EXPECT_EQ(store.contents().retired->at("r"), first.addingSeconds(5));

    // With "r" these make 1001 retirements for a limit of 1000. The clock moves each time so that
    // every date differs and "r" is clearly the earliest.
    for (int i = 0; i < 1000; ++i) {
        clock.setNow(clock.now().addingSeconds(1));
        store.retire(QStringLiteral("x%1").arg(i));
    }
    EXPECT_EQ(store.contents().retired->size(), 1000u);
    EXPECT_FALSE(store.isRetired("r"));  // the earliest went
    EXPECT_TRUE(store.isRetired("x0"));
}

TEST_F(VoiceMemoryTest, ASavedFileReloadsEqual) {
    {
        // The inner scope ends this store before the file is read back, so the reloaded one can
        // only know what was saved.
        Store store(path(), clock);
        EXPECT_FALSE(QFile::exists(path()));  // an empty memory makes no file
        // Speaker numbers become JSON object keys, so the negative one has to survive as text. The
        // fractions 0.6f and 0.8f must return bit for bit, since contents are compared for
        // equality.
        store.recordPending("m1", {{0, voice(0.6f, 0.8f, 41.5)}, {-3, voice(1, 0)}});
        store.learn("m1", 0, "email:ana@x.org", "Ana");
        store.retire("gone");
    }
    // Voices are private to the user: neither the group nor others may read the file, and the
    // group may not write it.
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup), 0);
    const core::Json json = fileJson(path());
    EXPECT_EQ(json["version"], 1);
    EXPECT_TRUE(json["pending"][0]["clusters"].contains("-3"));
    EXPECT_TRUE(json["pending"][0]["clusters"]["0"]["vector"].is_string());
    EXPECT_TRUE(json["people"]["email:ana@x.org"]["exemplars"][0]["learnedAt"].is_number());

    Store reloaded(path(), clock);
    // Repeats the same steps without a file. The clock has not moved, so the dates agree and any
    // difference comes from saving and loading.
    Store expected(std::nullopt, clock);
    expected.recordPending("m1", {{0, voice(0.6f, 0.8f, 41.5)}, {-3, voice(1, 0)}});
    expected.learn("m1", 0, "email:ana@x.org", "Ana");
    expected.retire("gone");
    EXPECT_EQ(reloaded.contents(), expected.contents());
}

TEST_F(VoiceMemoryTest, AnEmptiedMemoryIsWrittenOnlyOverAnExistingFile) {
    {
        Store store(path(), clock);
        store.recordPending("m1", {{0, voice(1, 0)}});
        // This empties the memory while its file exists. The file must be rewritten, or the
        // forgotten meeting would come back on the next start.
        store.forgetPending("m1");
    }
    EXPECT_TRUE(fileJson(path())["pending"].empty());
    EXPECT_FALSE(fileJson(path()).contains("retired"));
    QFile::remove(path());
    Store store(path(), clock);
    store.forgetPending("m1");
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(VoiceMemoryTest, AFileWithoutRetiredLoadsAndStaysWithoutIt) {
    writeFile(path(), R"({"version":1,"pending":[],"people":{"name:ana":{"name":"Ana","exemplars":[]}}})");
    Store store(path(), clock);
    // A missing map is kept apart from an empty one, so loading and saving doesn't add a key the
    // file didn't have. The first retirement creates it.
    EXPECT_FALSE(store.contents().retired.has_value());
    store.adopt("x", "y");
    EXPECT_FALSE(fileJson(path()).contains("retired"));
    store.retire("s");
    EXPECT_TRUE(fileJson(path())["retired"].contains("s"));
}

TEST_F(VoiceMemoryTest, AnUnreadableFileIsMovedAsideUnchangedAndTheMemoryStartsEmpty) {
    const std::vector<QByteArray> unreadable{
        "not json at all",
        R"({"version":1,"pending":[]})",                // no people
        R"({"version":"1","pending":[],"people":{}})",  // a wrong type
        R"({"version":1,"pending":[{"sessionId":"s","recordedAt":1,"clusters":{"x":{"seconds":1,"vector":""}}}],"people":{}})",
    };
    for (const QByteArray& bytes : unreadable) {
        SCOPED_TRACE(bytes.toStdString());
        // Clears the copy moved aside in the previous round. The clock stands still, so its name
        // would be the same again, and the check for exactly one copy relies on a clean directory.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) QFile::remove(dir.file(name));
        writeFile(path(), bytes);
        // Has to exist before the store, which reads its file and logs the failure while it is
        // being constructed.
        testsupport::LogLines log;
        Store store(path(), clock);
        EXPECT_TRUE(store.contents() == Store::Contents{});
        EXPECT_FALSE(QFile::exists(path()));
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("voice-memory.json.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(dir.file(aside[0])), bytes);
        EXPECT_EQ(QFileInfo(dir.file(aside[0])).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        // The copy's name carries the store's own clock in local time, to the second. With the
        // virtual clock the full name can be checked.
        const QString stamp = clock.now().toQDateTime().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        EXPECT_EQ(aside[0], QStringLiteral("voice-memory.json.unreadable-") + stamp);
        EXPECT_EQ(log.entries(QStringLiteral("Voice")).size(), 1u);
    }

    // A missing file is silent.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) QFile::remove(dir.file(name));
    testsupport::LogLines log;
    Store store(path(), clock);
    EXPECT_TRUE(log.entries(QStringLiteral("Voice")).empty());
}

TEST_F(VoiceMemoryTest, ForgettingAllVoicesKeepsOnlyTheRetiredMap) {
    Store store(path(), clock);
    store.recordPending("m1", {{0, voice(1, 0)}});
    store.learn("m1", 0, "name:ana", "Ana");
    // No meeting has been retired yet, so there is nothing worth keeping and the file is removed
    // altogether.
    EXPECT_EQ(store.deleteAll(), std::nullopt);
    EXPECT_EQ(store.epoch(), 1);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(store.people().empty());

    store.recordPending("m2", {{0, voice(1, 0)}});
    // Once there is a retirement, forgetting has to leave a file behind that holds only this map;
    // the pending meetings on either side of it are gone.
    store.retire("r");
    store.recordPending("m3", {{0, voice(1, 0)}});
    EXPECT_EQ(store.deleteAll(), std::nullopt);
    EXPECT_EQ(store.epoch(), 2);
    const core::Json json = fileJson(path());
    EXPECT_EQ(json["version"], 1);
    EXPECT_TRUE(json["pending"].empty());
    EXPECT_TRUE(json["people"].empty());
    EXPECT_TRUE(json["retired"].contains("r"));
    EXPECT_TRUE(store.isRetired("r"));
}

TEST_F(VoiceMemoryTest, ForgettingRemovesMovedAsideCopiesToo) {
    // Loading moves this file aside, and the recording below writes a new one. Forgetting must
    // remove both, because a copy set aside may still hold voices.
    writeFile(path(), "garbage");
    Store store(path(), clock);
    store.recordPending("m1", {{0, voice(1, 0)}});
    EXPECT_EQ(store.deleteAll(), std::nullopt);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(VoiceMemoryTest, ForgettingWhenTheFileCannotBeRemovedEmptiesItOrSaysWhy) {
    struct Case {
        const char* name;
        bool writeWorks;
    };
    for (const Case c : {Case{"overwritten", true}, Case{"neither", false}}) {
        SCOPED_TRACE(c.name);
        // The first round leaves an emptied file behind, and the second store would load it.
        QFile::remove(path());
        bool failWrites = false;
        Store::FileOperations files = Store::FileOperations::standard();
        // Taken before write is replaced below, so the replacement can pass on to the real one.
        const auto standardWrite = files.write;
        files.remove = [](const QString&, QString* error) {
            *error = QStringLiteral("Operation not permitted");
            return false;
        };
        files.write = [&](const QString& p, const QByteArray& data, QString* error) {
            if (failWrites) {
                *error = QStringLiteral("No space left on device");
                return false;
            }
            return standardWrite(p, data, error);
        };
        Store store(path(), clock, files);
        store.recordPending("m1", {{0, voice(1, 0)}});
        store.learn("m1", 0, "name:ana", "Ana");
        // Switched only now, so that recording and learning above really reach the disk and there
        // is something to forget.
        failWrites = !c.writeWorks;
        testsupport::LogLines log;
        const std::optional<QString> failure = store.deleteAll();
        // The epoch advances and the people are gone from memory even when the file could be
        // neither removed nor overwritten. Only the returned text tells the two cases apart.
        EXPECT_EQ(store.epoch(), 1);
        EXPECT_TRUE(store.people().empty());
        if (c.writeWorks) {
            // Overwriting with an empty memory counts as success: the file is still there, but
            // holds no voices.
            EXPECT_EQ(failure, std::nullopt);
            const core::Json json = fileJson(path());
            EXPECT_TRUE(json["people"].empty());
            EXPECT_TRUE(json["pending"].empty());
        } else {
            ASSERT_TRUE(failure.has_value());
            // When both attempts fail, the message includes why the removal failed.
            EXPECT_TRUE(failure->contains(QStringLiteral("Operation not permitted")));
            EXPECT_EQ(Store::forgetFailureMessage(*failure), QStringLiteral("Couldn't forget voices: ") + *failure);
            EXPECT_EQ(log.countContaining(QStringLiteral("Voice"), QStringLiteral("couldn't forget voices: ")), 1);
        }
    }
}

TEST(VoiceMemoryPerson, CentroidAndMeetings) {
    Store::Person p;
    EXPECT_FALSE(p.centroid().has_value());
    // The third vector has three components where the first has two, so it stays out of the
    // centroid. The other two average to (0.5, 0.5), which scaled to length 1 gives 0.7071 twice.
    // Meetings are counted by distinct session, a and b, so the one left out still counts there.
    p.exemplars = {{"a", 0, voice(1, 0), {}}, {"a", 1, voice(0, 1), {}}, {"b", 0, VoiceVector{{5, 5, 5}, 1}, {}}};
    const auto c = p.centroid();
    ASSERT_TRUE(c.has_value());
    EXPECT_NEAR((*c)[0], 0.70710678, 1e-6);
    EXPECT_NEAR((*c)[1], 0.70710678, 1e-6);
    EXPECT_EQ(p.meetings(), 2);
    // Opposite voices cancel out to (0, 0), which has no direction and can't be scaled to length
    // 1, so there is no centroid. An empty vector gives none either.
    p.exemplars = {{"a", 0, voice(1, 0), {}}, {"b", 0, voice(-1, 0), {}}};
    EXPECT_FALSE(p.centroid().has_value());
    p.exemplars = {{"a", 0, VoiceVector{}, {}}};
    EXPECT_FALSE(p.centroid().has_value());
}

}  // namespace
