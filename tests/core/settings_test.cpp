// The settings store: every key declared once with the default the code has
// always read, typed values kept through the file, and one change signal per
// real change.
#include "core/SettingKeys.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

TEST(Settings, EveryDeclaredKeyHasTheDefaultItWasAlwaysReadWith) {
    const std::map<QString, QVariant> expected{
        {QStringLiteral("promptAtEventStartOptOut"), false},
        {QStringLiteral("voiceMemoryEnabled"), false},
        {QStringLiteral("selectedTemplateID"), QString()},
        {QStringLiteral("deviceIdentifier"), QString()},
        {QStringLiteral("declinedDetectionPrompts"), QByteArray()},
        {QStringLiteral("excludedCalendarIDs"), QStringList()},
        {QStringLiteral("googleCalendarCache"), QByteArray()},
        {QStringLiteral("calendarCloudNudgePending"), false},
        {QStringLiteral("calendarIntegrationEnabled"), false},
        {QStringLiteral("themePreference"), QStringLiteral("system")},
        {QStringLiteral("textZoomLevel"), 0},
        {QStringLiteral("QuillmereDevLastOpenNote"), QString()},
        {QStringLiteral("onboarding.completed.v1"), false},
    };
    std::map<QString, QVariant> declared;
    for (const core::setting::Declared& d : core::setting::declared()) declared.emplace(d.key, d.fallback);
    EXPECT_EQ(declared, expected);
    EXPECT_EQ(core::setting::keychainMigrated(QStringLiteral("svc"), QStringLiteral("acct")).key,
              QStringLiteral("keychain.migrated.svc.acct"));
}

// Both stores: what is written reads back with its type, nothing stored reads
// as the default, and each real change is announced once.
TEST(Settings, TypedValuesRoundTripAndEachChangeIsAnnouncedOnce) {
    testsupport::TempDir dir;
    const QString file = dir.file(QStringLiteral("Quillmere.ini"));
    struct Store {
        const char* name;
        std::function<std::unique_ptr<core::Settings>()> open;
    };
    const Store stores[] = {
        {"memory", [] { return std::make_unique<core::InMemorySettings>(); }},
        {"file", [&] { return std::make_unique<core::QSettingsStore>(file); }},
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        std::unique_ptr<core::Settings> settings = store.open();
        QSignalSpy changed(settings.get(), &core::Settings::changed);

        EXPECT_FALSE(settings->get(core::setting::voiceMemoryEnabled));
        EXPECT_FALSE(settings->isStored(core::setting::voiceMemoryEnabled));
        settings->set(core::setting::voiceMemoryEnabled, true);
        settings->set(core::setting::voiceMemoryEnabled, true);  // the same again: no change
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.takeFirst().at(0).toString(), QStringLiteral("voiceMemoryEnabled"));
        settings->set(core::setting::selectedTemplateID, QStringLiteral("builtin.general"));
        settings->set(core::setting::excludedCalendarIDs, QStringList{QStringLiteral("work")});
        settings->set(core::setting::googleCalendarCache, QByteArray("{\"events\":[]}"));
        settings->set(core::setting::textZoomLevel, -2);
        EXPECT_EQ(changed.count(), 4);
        changed.clear();

        // Read back, from a new object over the same file where there is one.
        std::unique_ptr<core::Settings> reopened = store.name == std::string("file") ? store.open() : nullptr;
        core::Settings& reader = reopened ? *reopened : *settings;
        EXPECT_TRUE(reader.get(core::setting::voiceMemoryEnabled));
        EXPECT_EQ(reader.get(core::setting::selectedTemplateID), QStringLiteral("builtin.general"));
        EXPECT_EQ(reader.get(core::setting::excludedCalendarIDs), QStringList{QStringLiteral("work")});
        EXPECT_EQ(reader.get(core::setting::googleCalendarCache), QByteArray("{\"events\":[]}"));
        EXPECT_EQ(reader.get(core::setting::textZoomLevel), -2);

        settings->reset(core::setting::voiceMemoryEnabled);
        settings->reset(core::setting::voiceMemoryEnabled);  // nothing left to remove
        EXPECT_EQ(changed.count(), 1);
        EXPECT_FALSE(settings->get(core::setting::voiceMemoryEnabled));
    }
}

// A stored value of the wrong kind reads as the default, not as a list of one.
TEST(Settings, AStoredValueThatIsNoListReadsAsNoList) {
    core::InMemorySettings settings;
    settings.setValue(core::setting::excludedCalendarIDs.key, 7);
    EXPECT_TRUE(settings.get(core::setting::excludedCalendarIDs).isEmpty());
    settings.setValue(core::setting::excludedCalendarIDs.key, QStringLiteral("lone"));
    EXPECT_EQ(settings.get(core::setting::excludedCalendarIDs), QStringList{QStringLiteral("lone")});
    // A whole number written as text (a file store) reads as the number; other text as the default.
    settings.setValue(core::setting::textZoomLevel.key, QStringLiteral("4"));
    EXPECT_EQ(settings.get(core::setting::textZoomLevel), 4);
    settings.setValue(core::setting::textZoomLevel.key, QStringLiteral("big"));
    EXPECT_EQ(settings.get(core::setting::textZoomLevel), 0);
}

}  // namespace
