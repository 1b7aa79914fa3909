// The device identifier: a stored non-empty value is kept as it is, anything
// else gets one new upper-case UUID, written once even when many threads ask.
#include "core/DeviceIdentity.h"
#include "core/SettingKeys.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts the writes that come through the Settings interface and passes them on to the in-memory
// store. Tests seed and inspect `inner` directly, which leaves the count untouched.
class CountingSettings final : public core::Settings {
public:
    QVariant read(const QString& key) const override { return inner.value(key); }
    void write(const QString& key, const QVariant& value) override {
        ++writes;
        inner.setValue(key, value);
    }
    void erase(const QString& key) override { inner.remove(key); }

    core::InMemorySettings inner;
    // Atomic because a write may come from any of the threads in the test of first use.
    std::atomic<int> writes = 0;
};

// The fixed 4 is the version digit of a random UUID, and 8, 9, A or B its variant digit. The
// anchors and upper-case ranges refuse braces and lower-case letters.
const QRegularExpression
    kUpperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));

TEST(DeviceIdentity, StoredValuesAreKeptAndMissingOnesMadeOnce) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        bool kept;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"empty", QString(""), false},
        {"lower case", QString("abcdef01-0000-4000-8000-000000000000"), true},
        {"any text", QString("my-laptop"), true},
    };
    for (const Case& c : cases) {
        CountingSettings settings;
        // An absent value is left unset, which differs from the row that stores an empty string;
        // both must lead to a new identifier.
        if (c.stored) settings.inner.setValue(core::setting::deviceIdentifier.key, *c.stored);
        core::DeviceIdentity identity(settings);
        const QString id = identity.id();
        EXPECT_EQ(identity.id(), id) << c.name;
        if (c.kept) {
            EXPECT_EQ(id, *c.stored) << c.name;
            EXPECT_EQ(settings.writes, 0) << c.name;
        } else {
            EXPECT_TRUE(kUpperUuid.match(id).hasMatch()) << c.name << ": " << id.toStdString();
            EXPECT_EQ(settings.writes, 1) << c.name;
            EXPECT_EQ(settings.inner.get(core::setting::deviceIdentifier), id) << c.name;
            EXPECT_EQ(core::DeviceIdentity(settings).id(), id) << c.name << ": the next launch reads it back";
        }
    }
}

TEST(DeviceIdentity, FirstUseFromManyThreadsGivesOneIdentifier) {
    CountingSettings settings;
    core::DeviceIdentity identity(settings);
    // Sized before the threads start, so each one assigns its own element and the vector never
    // reallocates under them.
    std::vector<QString> seen(8);
    std::vector<std::thread> threads;
    // `i` is captured by value, since the loop changes it while earlier threads may still be
    // running.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = identity.id(); });
    // Joining first makes the reads of `seen` below free of races.
    for (auto& t : threads) t.join();
    for (const QString& id : seen) EXPECT_EQ(id, seen[0]);
    EXPECT_EQ(settings.writes, 1);
}

}  // namespace
