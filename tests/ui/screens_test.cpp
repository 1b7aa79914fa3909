// The screenshot program writes every screen light and dark, each a full
// 680 by 760 picture with more in it than a flat fill.
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

namespace {

#ifdef QUILLMERE_SCREENS_PROGRAM
// Runs the screenshot program once as a separate process, with a temporary directory as its
// argument, and judges it by the PNG files it leaves there. Each file is checked by itself for
// size and colours, and its name without the suffix goes into a light or a dark set. Comparing the
// sets finds a screen that lacks one of its two pictures, and the list of names finds one that
// lacks both. The test exists only in builds that define the path of the program.
TEST(Screens, EveryScreenIsWrittenLightAndDarkAtFullSizeAndIsNotBlank) {
    testsupport::TempDir out;
    QProcess program;
    program.start(QStringLiteral(QUILLMERE_SCREENS_PROGRAM), {out.path()});
    // False both when the program could not be started and when it is still running after two
    // minutes, so start() needs no check of its own. The exit code below has a meaning only once
    // the process has ended.
    ASSERT_TRUE(program.waitForFinished(120000));
    // The program's own error output goes into the failure message, as its files alone would not
    // tell why it gave up.
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    const QStringList files = QDir(out.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    // With no files the loop would check nothing and the two empty sets would compare equal.
    // Stopping here also gives one clear failure in place of one for each name in the list.
    ASSERT_FALSE(files.isEmpty());
    QSet<QString> light, dark;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QImage image(QDir(out.path()).filePath(file));
        // Ends the test at the first picture that cannot be read, since the checks of size and
        // colour would say nothing useful about it.
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(680, 760));
        QSet<QRgb> colours;
        // Every second pixel in both directions is looked at, at most 340 × 380 = 129200 samples
        // for a full picture. Both loops stop as soon as 17 colours are known, so a normal screen
        // is done early and a flat one is searched to its end.
        for (int y = 0; y < image.height() && colours.size() <= 16; y += 2)
            for (int x = 0; x < image.width() && colours.size() <= 16; x += 2) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 16);
        // The suffixes are 10 and 9 characters long with their dash, so note-page-light.png and
        // note-page-dark.png both become note-page. Change the number together with the suffix, or
        // the names no longer match. A file with neither ending is still checked for size and
        // colours but enters neither set.
        if (file.endsWith(QLatin1String("-light.png"))) light.insert(file.chopped(10));
        if (file.endsWith(QLatin1String("-dark.png"))) dark.insert(file.chopped(9));
    }
    EXPECT_EQ(light, dark);
    // Names stand here without suffix and must match the file names exactly, so renaming a screen
    // means changing its entry too. Looking in the light set is enough, because the comparison
    // above already ties the dark set to it. A screen that is written but not listed passes, so a
    // new one is guarded against disappearing only once it is added here. Each name is an EXPECT,
    // so one run reports all the missing ones.
    for (const char* name : {"look",
                             "tooltip",
                             "list",
                             "empty-library",
                             "search-results",
                             "search-no-match",
                             "note-page",
                             "rename-sheet",
                             "delete-confirmation",
                             "tray-menu-recording",
                             "note-body",
                             "note-body-zoomed",
                             "share-sheet-create",
                             "share-sheet-working",
                             "share-sheet-published",
                             "share-sheet-never-expires",
                             "share-sheet-signed-out",
                             "share-sheet-error",
                             "live-preview",
                             "live-preview-zoomed",
                             "note-page-mention",
                             "note-page-summary",
                             "note-page-analyzing",
                             "note-page-failed",
                             "note-page-live-warnings",
                             "note-page-finishing",
                             "note-page-generate",
                             "note-page-generate-panel",
                             "note-page-summary-arrives",
                             "people-list",
                             "people-search-empty",
                             "people-organisation",
                             "person",
                             "person-directory-only",
                             "person-not-found",
                             "chat-empty",
                             "chat-answered",
                             "chat-streaming",
                             "chat-failed",
                             "chat-stopped",
                             "chat-history-menu",
                             "onboarding-sign-in",
                             "onboarding-sign-in-needs-setup",
                             "sign-in-browser-failed",
                             "onboarding-calendar-done",
                             "onboarding-system-audio-blocked",
                             "onboarding-system-audio-confirmed",
                             "onboarding-notifications-refused",
                             "onboarding-models-done",
                             "onboarding-extras",
                             "settings-signed-in",
                             "settings-signed-in-end",
                             "settings-signed-out",
                             "settings-summaries-idle",
                             "settings-summaries-running",
                             "settings-probe-confirmed",
                             "settings-probe-opened",
                             "settings-probe-blocked",
                             "settings-probe-timed-out",
                             "settings-sign-out-confirmation",
                             "sync-recover",
                             "sync-recover-failed",
                             "sync-recovery-checking",
                             "sync-recovery-add-mismatch",
                             "sync-recovery-change-failed-armed",
                             "sync-devices",
                             "agent-setup-busy",
                             "agent-setup-list",
                             "agent-setup-error",
                             "agent-approval-empty",
                             "agent-approval-typed",
                             "agent-approval-checking",
                             "agent-approval-consent",
                             "agent-approval-consent-unknown",
                             "agent-approval-deciding",
                             "agent-approval-approved",
                             "agent-approval-denied",
                             "agent-approval-error",
                             "agent-approval-blocked",
                             "agent-approval-mirror-off",
                             "sync-card-up-to-date",
                             "sync-card-retrying",
                             "sync-card-syncing",
                             "sync-card-pending-asked",
                             "sync-card-pending-not-set-up",
                             "sync-card-awaiting",
                             "sync-card-awaiting-asked",
                             "sync-card-revoked",
                             "sync-card-revoked-asked",
                             "sync-card-waiting-devices",
                             "ai-card-uploading",
                             "ai-card-up-to-date",
                             "ai-card-blocked-by-sync",
                             "ai-card-too-large",
                             "ai-card-none",
                             "ai-card-checking",
                             "ai-card-cant-check",
                             "ai-card-disconnecting",
                             "ai-card-not-allowed-here",
                             "sync-banners-both",
                             "sync-offer-no-vault",
                             "sync-offer-removed"})
        EXPECT_TRUE(light.contains(QString::fromLatin1(name))) << name;
}
#endif

}  // namespace
