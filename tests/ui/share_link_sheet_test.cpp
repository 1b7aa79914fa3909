// The share-link sheet over callbacks that answer after a second of virtual
// time, or fail with a sentence: which section shows for which link and
// account, progress, errors, copying and its tick, closing while a publish
// is in flight, and what each control says to a screen reader.
#include "core/Clock.h"
#include "core/DescribedError.h"
#include "support/PrintQString.h"
#include "ui/common/Look.h"
#include "ui/main/ShareLinkSheet.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using ShareTtl = sharing::NotePublisher::Ttl;
using SharedNote = sessions::Session::SharedNote;

// The central state's side of the sheet: publishing and withdrawing take a
// second of the virtual clock, then answer or fail with `failure`.
namespace sharesheettest {
// Each call is recorded at once, then sleeps on the virtual clock, and only afterwards fails or
// reports the new link. Between a click and the matching clock.advance(kDelayMs) the sheet is
// therefore in flight, and a test can look at it for as long as it likes.
struct FakeSharing {
    core::VirtualClock& clock;
    QObject context;
    // Read when the delay is over, not when the call starts. It stays set until a test clears it,
    // so repeated attempts fail in the same way.
    std::optional<QString> failure;
    bool plainFailure = false;  // a std::runtime_error rather than an error with a sentence
    SharedNote answer;
    std::vector<ShareTtl> published;
    int unpublished = 0;
    // What the presenter does when the session's link changes.
    std::function<void(std::optional<SharedNote>)> stored;
    static constexpr int kDelayMs = 1000;

    explicit FakeSharing(core::VirtualClock& c) : clock(c) {}

    // Errors with a sentence carry a log text besides it, which is not shown.
    void fail() const {
        // Without a failure this returns normally and the caller carries on to store its answer.
        if (!failure) return;
        if (plainFailure) throw std::runtime_error(failure->toStdString());
        throw core::DescribedError(*failure, "publish failed: status and body for the log");
    }

    QCoro::Task<SharedNote> publish(ShareTtl ttl) {
        // Recorded before the sleep, so attempts that fail later are counted too.
        published.push_back(ttl);
        co_await clock.sleep(kDelayMs, &context);
        // Comes before `stored`, so a failed publish leaves the sheet's link as it was.
        fail();
        // The sheet receives the new link through this callback before the awaiting caller gets
        // the result of the publish.
        if (stored) stored(answer);
        co_return SharedNote(answer);
    }
    QCoro::Task<> unpublish() {
        ++unpublished;
        co_await clock.sleep(kDelayMs, &context);
        fail();
        // An absent link is what tells the sheet that the note is no longer published.
        if (stored) stored(std::nullopt);
    }
};
}  // namespace sharesheettest

namespace {

using ui::main::ShareLinkSheet;

// Asks the accessibility interface, as a screen reader does, instead of reading the widget's
// accessibleName property. That way a name derived from the label is found as well.
QString accessibleName(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }

struct ShareLinkSheetTest : ::testing::Test {
    // Declared first because the fake keeps a reference to it and the sheet is built with it, so
    // it has to outlive both.
    core::VirtualClock clock{core::Date::fromUnix(1773144000)};  // 10 March 2026, 12:00 UTC
    QWidget window;
    sharesheettest::FakeSharing sharing{clock};
    std::unique_ptr<ShareLinkSheet> sheet;
    int done = 0;

    ShareLinkSheetTest() {
        // This address differs from the default one in link(), so a test can tell a freshly
        // published link from one the sheet was opened with.
        sharing.answer = link(std::nullopt, QStringLiteral("https://share.quillmere.ai/n/new-1"));
        window.resize(600, 500);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The clipboard is shared by the whole process, and text left by an earlier test would
        // spoil the checks on it.
        QGuiApplication::clipboard()->clear();
    }
    // The sheet is owned by the unique_ptr and is also a child of `window`. It has to go first,
    // because the window's destructor deletes its remaining children and the pointer would then
    // free the sheet a second time.
    ~ShareLinkSheetTest() override { sheet.reset(); }

    // The expiry is relative to the virtual now: 0 expires at this very moment, a negative value
    // has already expired, and no value means never.
    SharedNote link(std::optional<double> expiresInSeconds,
                    const QString& url = QStringLiteral("https://share.quillmere.ai/n/abc123")) const {
        SharedNote n;
        n.noteId = QStringLiteral("abc123");
        n.url = url;
        // Every link with an expiry carries the same preset, even one of seven days. The moment it
        // really ends is in expiresAt.
        n.ttlPreset = expiresInSeconds ? QStringLiteral("24h") : QStringLiteral("forever");
        if (expiresInSeconds) n.expiresAt = clock.now().addingSeconds(*expiresInSeconds);
        n.publishedAt = clock.now().addingSeconds(-60);
        return n;
    }

    // Replaces the previous sheet, so references returned by earlier calls are dangling
    // afterwards.
    ShareLinkSheet& open(std::optional<SharedNote> note, bool signedIn) {
        ShareLinkSheet::Inputs inputs;
        inputs.sharedNote = std::move(note);
        inputs.isSignedIn = signedIn;
        inputs.onPublish = [this](ShareTtl ttl) { return sharing.publish(ttl); };
        inputs.onUnpublish = [this] { return sharing.unpublish(); };
        inputs.onDone = [this] { ++done; };
        sheet = std::make_unique<ShareLinkSheet>(std::move(inputs), &window, clock);
        sharing.stored = [this](std::optional<SharedNote> n) {
            // A test may destroy the sheet while a publish is in flight, and the callback then
            // arrives with no sheet to update.
            if (sheet) sheet->setSharedNote(std::move(n));
        };
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return *sheet;
    }

    // Which parts show, in the order of the sheet.
    QStringList shown() const {
        QStringList parts;
        const ShareLinkSheet& s = *sheet;
        // The expected lists in the tests have to follow this order, for instance "error" before
        // "Cancel", because they are compared as whole lists.
        const std::pair<QWidget*, const char*> all[] = {
            {s.publishedSection(), "published"}, {s.expiryPicker(), "picker"},       {s.signInLabel(), "sign-in"},
            {s.errorLabel(), "error"},           {s.unpublishButton(), "Unpublish"}, {s.busyIndicator(), "busy"},
            {s.cancelButton(), "Cancel"},        {s.createButton(), "Create Link"},  {s.doneButton(), "Done"},
        };
        // isVisible() is also false when a parent is hidden, so on a closed sheet the result would
        // be empty.
        for (const auto& [widget, name] : all)
            if (widget->isVisible()) parts << QString::fromLatin1(name);
        return parts;
    }
};

TEST_F(ShareLinkSheetTest, TheSectionFollowsTheLiveLinkAndTheAccount) {
    const QString live = QStringLiteral("This note is live on the web. Anyone with the link can read it.");
    const QString notLive = QStringLiteral("Anyone with the link can read this note\u2019s summary and transcript.");
    struct Case {
        const char* name;
        std::optional<SharedNote> note;
        bool signedIn;
        QStringList parts;
        QString description;
        // Only the beginning is compared, since the rest of an expiry line is a formatted date. An
        // empty value matches any text, so those cases check nothing about the footnote.
        QString footnoteStart;
    };
    // A link counts as live only while its expiry lies after now, so link(0) already behaves like
    // no link. A live link outranks the account state: signed out, it is still shown and can still
    // be withdrawn.
    const Case cases[] = {
        {"no link", std::nullopt, true, {"picker", "Cancel", "Create Link"}, notLive, {}},
        {"a link expiring right now is gone", link(0), true, {"picker", "Cancel", "Create Link"}, notLive, {}},
        {"a link expired a while ago", link(-3600), true, {"picker", "Cancel", "Create Link"}, notLive, {}},
        {"a link that never expires",
         link(std::nullopt),
         true,
         {"published", "Unpublish", "Done"},
         live,
         QStringLiteral("Never expires. The link shows the note as it was when you shared it - unpublish and share "
                        "again to update it.")},
        {"a link for another hour",
         link(3600),
         true,
         {"published", "Unpublish", "Done"},
         live,
         QStringLiteral("Expires ")},
        {"signed out, no link", std::nullopt, false, {"sign-in", "Done"}, notLive, {}},
        {"signed out, an expired link", link(-1), false, {"sign-in", "Done"}, notLive, {}},
        {"signed out, a live link",
         link(3600),
         false,
         {"published", "Unpublish", "Done"},
         live,
         QStringLiteral("Expires ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShareLinkSheet& s = open(c.note, c.signedIn);
        EXPECT_EQ(shown(), c.parts);
        EXPECT_EQ(s.descriptionLabel()->text(), c.description);
        EXPECT_TRUE(s.footnoteLabel()->text().startsWith(c.footnoteStart)) << s.footnoteLabel()->text().toStdString();
        if (c.parts.contains(QStringLiteral("sign-in"))) {
            EXPECT_EQ(s.signInLabel()->text(),
                      QStringLiteral("Sign in to share notes - the link is published under your account."));
        }
        // Every new sheet starts on "Never", idle, with no error and no tick.
        EXPECT_EQ(s.ttl(), ShareTtl::forever);
        EXPECT_TRUE(s.lifetimeChoice(ShareTtl::forever)->isChecked());
        EXPECT_FALSE(s.isWorking());
        EXPECT_EQ(s.error(), std::nullopt);
        EXPECT_FALSE(s.didCopy());
        EXPECT_EQ(s.width(), 420);
    }
}

TEST_F(ShareLinkSheetTest, TheExpiryLineGivesTheDateAndTimeOrNever) {
    EXPECT_EQ(ShareLinkSheet::expiryLine(link(std::nullopt)), QStringLiteral("Never expires."));
    // Seven days after the fixture's start is 17 March 2026, well inside the year in any time
    // zone. The exact wording of the date is left open, and only its fixed parts are checked.
    const QString line = ShareLinkSheet::expiryLine(link(7 * 86400));
    EXPECT_TRUE(line.startsWith(QStringLiteral("Expires "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(u'.')) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("2026"))) << line.toStdString();
    EXPECT_NE(line, ShareLinkSheet::expiryLine(link(7 * 86400 + 3600)));  // the time is part of it
}

TEST_F(ShareLinkSheetTest, ALinkThatExpiresWhileOpenTurnsTheSheetToCreate) {
    open(link(90), true);
    EXPECT_EQ(shown(), (QStringList{"published", "Unpublish", "Done"}));
    // The link lasts 90 seconds. At 89 it is still live, and the next second brings it exactly to
    // its expiry, where the sheet has to change without any click.
    clock.advance(89'000);
    EXPECT_EQ(shown(), (QStringList{"published", "Unpublish", "Done"}));
    clock.advance(1'000);
    EXPECT_EQ(shown(), (QStringList{"picker", "Cancel", "Create Link"}));
}

TEST_F(ShareLinkSheetTest, AFailedPublishKeepsTheChoiceAndAGoodOneCopiesTheLinkWithATickFor2Seconds) {
    ShareLinkSheet& s = open(std::nullopt, true);
    // A choice other than the default "Never", so that a sheet falling back to its default after
    // the failure would be noticed.
    s.lifetimeChoice(ShareTtl::week)->click();
    EXPECT_EQ(s.ttl(), ShareTtl::week);

    sharing.failure = QStringLiteral("The server couldn't complete that (error 500).");
    s.createButton()->click();
    // Lets the fake's sleep run out, and the failure reaches the sheet within this call.
    clock.advance(sharesheettest::FakeSharing::kDelayMs);
    EXPECT_EQ(s.error(), sharing.failure);
    EXPECT_EQ(shown(), (QStringList{"picker", "error", "Cancel", "Create Link"}));
    EXPECT_EQ(s.errorLabel()->text(), *sharing.failure);
    EXPECT_EQ(s.errorLabel()->palette().color(QPalette::WindowText), ui::common::color(core::theme::palette::warning));
    EXPECT_TRUE(s.lifetimeChoice(ShareTtl::week)->isChecked());
    EXPECT_TRUE(s.createButton()->isEnabled());
    EXPECT_TRUE(s.expiryPicker()->isEnabled());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());  // a failed publish copies nothing
    // Choosing another lifetime leaves the error where it is.
    s.lifetimeChoice(ShareTtl::day)->click();
    // Ends on "week" again, because the second publish below is expected to send that lifetime.
    s.lifetimeChoice(ShareTtl::week)->click();
    EXPECT_EQ(s.error(), sharing.failure);

    sharing.failure.reset();
    s.createButton()->click();
    // In flight: the error is gone, the indicator stands between the space and
    // "Cancel", the picker and "Create Link" wait, "Cancel" does not.
    EXPECT_TRUE(s.isWorking());
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_EQ(shown(), (QStringList{"picker", "busy", "Cancel", "Create Link"}));
    EXPECT_LT(s.busyIndicator()->geometry().right(), s.cancelButton()->geometry().left());
    // With the line above, this places the indicator directly to the left of "Cancel", at most 10
    // pixels away.
    EXPECT_LE(s.cancelButton()->geometry().left() - s.busyIndicator()->geometry().right(), 10);
    EXPECT_FALSE(s.expiryPicker()->isEnabled());
    EXPECT_FALSE(s.createButton()->isEnabled());
    EXPECT_TRUE(s.cancelButton()->isEnabled());

    clock.advance(sharesheettest::FakeSharing::kDelayMs);
    // Both attempts were sent with the chosen lifetime, the failed one included.
    EXPECT_EQ(sharing.published, (std::vector<ShareTtl>{ShareTtl::week, ShareTtl::week}));
    EXPECT_FALSE(s.isWorking());
    // Nobody pressed the copy button: a successful publish puts the address on the clipboard by
    // itself and shows the tick as well.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sharing.answer.url);
    EXPECT_EQ(shown(), (QStringList{"published", "Unpublish", "Done"}));
    EXPECT_EQ(s.urlLabel()->accessibleName(), sharing.answer.url);
    EXPECT_EQ(s.copyButton()->text(), QStringLiteral("Copied"));
    // The tick starts when the publish completes, which happened within the last advance. It must
    // last until one millisecond before its time and be gone at exactly that time.
    clock.advance(ShareLinkSheet::kCopyTickMs - 1);
    EXPECT_TRUE(s.didCopy());
    clock.advance(1);
    EXPECT_FALSE(s.didCopy());
    EXPECT_EQ(s.copyButton()->text(), QStringLiteral("Copy Link"));
}

TEST_F(ShareLinkSheetTest, TwoCopiesASecondApartLoseTheTickTwoSecondsAfterTheFirst) {
    ShareLinkSheet& s = open(link(std::nullopt), true);
    s.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://share.quillmere.ai/n/abc123"));
    clock.advance(1000);
    // Overwriting the clipboard proves that the second click copies again, even though the tick is
    // still showing.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    s.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://share.quillmere.ai/n/abc123"));
    // The second copy does not restart the tick. The first click was at 0 and the second at 1000
    // ms; at 1999 ms the tick still shows, and at 2000 ms it is gone.
    clock.advance(999);
    EXPECT_TRUE(s.didCopy());
    clock.advance(1);
    EXPECT_FALSE(s.didCopy());
}

TEST_F(ShareLinkSheetTest, SignedOutWithALiveLinkAWithdrawalThatFailsSaysWhy) {
    ShareLinkSheet& s = open(link(3600), false);
    sharing.failure = QStringLiteral("Sign in to share notes.");
    s.unpublishButton()->click();
    // While a withdrawal is in flight, neither a second one nor a copy can be started, but the
    // sheet can still be closed.
    EXPECT_TRUE(s.isWorking());
    EXPECT_FALSE(s.unpublishButton()->isEnabled());
    EXPECT_FALSE(s.copyButton()->isEnabled());
    EXPECT_TRUE(s.doneButton()->isEnabled());
    clock.advance(sharesheettest::FakeSharing::kDelayMs);
    EXPECT_EQ(sharing.unpublished, 1);
    EXPECT_EQ(s.errorLabel()->text(), QStringLiteral("Sign in to share notes."));
    // The failure leaves the link in place, so the published section stays and the withdrawal can
    // be tried again.
    EXPECT_EQ(shown(), (QStringList{"published", "error", "Unpublish", "Done"}));
    EXPECT_TRUE(s.unpublishButton()->isEnabled());

    // Withdrawn for real: the presenter's new (absent) link turns the sheet.
    sharing.failure.reset();
    s.unpublishButton()->click();
    clock.advance(sharesheettest::FakeSharing::kDelayMs);
    // With the link gone the account decides what shows. Signed out, that is the request to sign
    // in, not the lifetime picker.
    EXPECT_EQ(shown(), (QStringList{"sign-in", "Done"}));
}

TEST_F(ShareLinkSheetTest, OutsideTextStaysPlainAndTheAddressIsNeverOpened) {
    // Contains tags and an entity that a label in rich-text mode would interpret instead of
    // showing.
    const QString url = QStringLiteral("https://e.org/<b>bold</b>/&amp;");
    ShareLinkSheet& s = open(link(std::nullopt, url), true);
    sharing.failure = QStringLiteral("<i>not italic</i>");
    // The message of an ordinary exception reaches the error label too, so it needs the same plain
    // treatment as an error with a sentence.
    sharing.plainFailure = true;
    s.unpublishButton()->click();
    clock.advance(sharesheettest::FakeSharing::kDelayMs);
    for (QLabel* label : {s.urlLabel(), s.errorLabel()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
    }
    EXPECT_EQ(s.errorLabel()->text(), QStringLiteral("<i>not italic</i>"));
    // The visible text may be shortened to fit, while the accessible name keeps the complete
    // address.
    EXPECT_EQ(s.urlLabel()->accessibleName(), url);
    EXPECT_TRUE(s.urlLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(ShareLinkSheetTest, ALongAddressIsElidedInTheMiddle) {
    const QString url = QStringLiteral("https://share.quillmere.ai/n/") + QString(300, u'x') + QStringLiteral("/end");
    ShareLinkSheet& s = open(link(std::nullopt, url), true);
    const QString shownText = s.urlLabel()->text();
    // The address has more than 300 characters and must not widen the sheet. Both ends stay
    // readable, so what is left out comes from the middle.
    EXPECT_LT(shownText.size(), url.size());
    EXPECT_TRUE(shownText.startsWith(QStringLiteral("https://share"))) << shownText.toStdString();
    EXPECT_TRUE(shownText.endsWith(QStringLiteral("/end"))) << shownText.toStdString();
    EXPECT_LE(s.width(), 420);
}

TEST_F(ShareLinkSheetTest, ClosingDuringAPublishStillCopiesTheLink) {
    // The first pass only hides the sheet, and the second also destroys it while the publish is
    // still outstanding.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "the sheet is destroyed" : "the sheet is hidden");
        QGuiApplication::clipboard()->clear();
        done = 0;
        ShareLinkSheet& s = open(std::nullopt, true);
        s.createButton()->click();
        s.cancelButton()->click();
        EXPECT_EQ(done, 1);
        EXPECT_FALSE(s.isVisible());
        // `s` dangles after this, so the checks below go through `sheet`, which is null in this
        // pass.
        if (destroyed) sheet.reset();
        // The fake belongs to the fixture and outlives the sheet, so the publish completes in both
        // passes, and its link has to reach the clipboard even with no sheet left.
        clock.advance(sharesheettest::FakeSharing::kDelayMs);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), sharing.answer.url);
        if (!destroyed) {
            EXPECT_TRUE(sheet->didCopy());
        }
        // Escape after Cancel does not close twice.
        if (sheet) QTest::keyClick(sheet.get(), Qt::Key_Escape);
        // `done` was set to zero at the start of the pass, so this counts one close per sheet.
        EXPECT_EQ(done, 1);
    }
}

TEST_F(ShareLinkSheetTest, EveryControlIsNamedByItsLabelOrTooltip) {
    ShareLinkSheet& creating = open(std::nullopt, true);
    EXPECT_EQ(accessibleName(creating.expiryPicker()), QStringLiteral("Link expires"));
    const std::pair<ShareTtl, const char*> choices[] = {
        {ShareTtl::day, "In 24 hours"}, {ShareTtl::week, "In 7 days"}, {ShareTtl::forever, "Never"}};
    // A radio button is announced by its own text, so the visible label and the spoken name have
    // to agree.
    for (const auto& [ttl, label] : choices) {
        EXPECT_EQ(creating.lifetimeChoice(ttl)->text(), QString::fromLatin1(label));
        EXPECT_EQ(accessibleName(creating.lifetimeChoice(ttl)), QString::fromLatin1(label));
    }
    for (QPushButton* b : {creating.cancelButton(), creating.createButton()}) EXPECT_EQ(accessibleName(b), b->text());

    // This destroys the first sheet, so `creating` must not be used from here on.
    ShareLinkSheet& published = open(link(std::nullopt), true);
    for (QPushButton* b : {published.copyButton(), published.unpublishButton(), published.doneButton()})
        EXPECT_EQ(accessibleName(b), b->text());
    EXPECT_EQ(published.copyButton()->text(), QStringLiteral("Copy Link"));
    published.copyButton()->click();
    // The spoken name follows the label when it changes, so the tick is announced as well as
    // shown.
    EXPECT_EQ(accessibleName(published.copyButton()), QStringLiteral("Copied"));
    // The consequence of withdrawing is given as the description, separate from the button's short
    // name.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(published.unpublishButton())->text(QAccessible::Description),
              QStringLiteral("Delete the published note - the link stops working immediately."));
}

}  // namespace
