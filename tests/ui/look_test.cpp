// The shared look: the appearance preference and the text zoom as stored, the
// palette every window and dialog draws with, the artwork and its fallbacks,
// the ghost glyph's geometry and the panel spring.
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "core/TextZoom.h"
#include "core/ThemePreference.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "ui/common/Appearance.h"
#include "ui/common/Artwork.h"
#include "ui/common/GhostGlyph.h"
#include "ui/common/Look.h"
#include "ui/common/Motion.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ui::common::Appearance;

// The stored text is compared as it stands, with no trimming and no case folding: "Dark" and "
// dark" each differ from "dark" by one detail and read as system. So a damaged or foreign value
// cannot force a look, it only hands the choice back to the desktop.
TEST(ThemePreference, OnlyTheExactRawValuesCountAndEverythingElseIsSystem) {
    struct Case {
        const char* stored;
        core::ThemePreference expected;
    };
    const Case cases[] = {
        {"system", core::ThemePreference::system}, {"light", core::ThemePreference::light},
        {"dark", core::ThemePreference::dark},     {"Dark", core::ThemePreference::system},
        {" dark", core::ThemePreference::system},  {"", core::ThemePreference::system},
        {"sepia", core::ThemePreference::system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        core::InMemorySettings settings;
        settings.set(core::setting::themePreference, QString::fromUtf8(c.stored));
        EXPECT_EQ(core::storedThemePreference(settings), c.expected);
    }
    // A setting never written is a case of its own beside the empty string above; both read as
    // system.
    core::InMemorySettings nothing;
    EXPECT_EQ(core::storedThemePreference(nothing), core::ThemePreference::system);
    EXPECT_EQ(core::label(core::ThemePreference::dark), QStringLiteral("Dark"));
}

// resolve() takes the preference, then what the desktop states (which may be nothing), then the
// platform's value. The arguments in each call are chosen so that taking the wrong source gives
// the wrong answer: with system, a dark desktop beats a light platform, and a forced light wins
// although both others say dark.
TEST(ThemePreference, SystemFollowsTheDesktopAndElseThePlatformWhileLightAndDarkForceTheirOwn) {
    using P = core::ThemePreference;
    EXPECT_EQ(Appearance::resolve(P::system, core::theme::Appearance::dark, core::theme::Appearance::light),
              core::theme::Appearance::dark);
    EXPECT_EQ(Appearance::resolve(P::system, std::nullopt, core::theme::Appearance::dark),
              core::theme::Appearance::dark);
    EXPECT_EQ(Appearance::resolve(P::light, core::theme::Appearance::dark, core::theme::Appearance::dark),
              core::theme::Appearance::light);
    EXPECT_EQ(Appearance::resolve(P::dark, core::theme::Appearance::light, core::theme::Appearance::light),
              core::theme::Appearance::dark);
    // The portal's color-scheme: 1 prefers dark, 2 light, 0 (and anything else) states nothing.
    EXPECT_EQ(Appearance::schemeFromPortal(1), core::theme::Appearance::dark);
    EXPECT_EQ(Appearance::schemeFromPortal(2), core::theme::Appearance::light);
    // No statement is nullopt and not light, because resolve() passes on to the platform's value
    // only when the desktop's is absent.
    EXPECT_EQ(Appearance::schemeFromPortal(0), std::nullopt);
    EXPECT_EQ(Appearance::schemeFromPortal(7), std::nullopt);
}

// The palette follows the preference live, and a dialog made later draws with it too.
TEST(Appearance, WindowsAndDialogsDrawWithThePaletteOfThePreference) {
    // The palette belongs to the whole application, so it is saved here and put back at the end
    // for the tests that follow. The inner block ends the Appearance first, so it is gone by the
    // time the old palette returns.
    const QPalette before = QApplication::palette();
    core::InMemorySettings settings;
    {
        // No bus connection was opened under this name, so nothing arrives from a real desktop and
        // setDesktopScheme() is the only source of the desktop's wish.
        Appearance appearance(settings, QDBusConnection(QStringLiteral("none")));
        appearance.setDesktopScheme(core::theme::Appearance::light);
        appearance.apply();
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xD6D1C0));
        EXPECT_EQ(core::theme::currentAppearance(), core::theme::Appearance::light);

        // The spy starts after the first apply(), so the single change it counts comes from
        // storing the preference. There is no second apply(): writing the setting must be enough
        // to turn the palette.
        QSignalSpy changed(&appearance, &Appearance::changed);
        core::storeThemePreference(settings, core::ThemePreference::dark);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x1E1D1A));
        EXPECT_EQ(ui::common::color(core::theme::palette::background), QColor(0x1E1D1A));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"));
        EXPECT_EQ(box.palette().color(QPalette::Window), QColor(0x1E1D1A));
        EXPECT_EQ(box.palette().color(QPalette::WindowText), QColor(0xEDEAE0));

        // Back to system: the desktop's wish again, and it is followed when it changes.
        core::storeThemePreference(settings, core::ThemePreference::system);
        // The light wish set at the start was kept while dark was forced, so it takes effect again
        // without being stated anew.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xD6D1C0));
        appearance.setDesktopScheme(core::theme::Appearance::dark);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x1E1D1A));
        QDialog dialog;
        EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(0x1E1D1A));
    }
    QApplication::setPalette(before);
}

// A view that sets its own background again on every palette change.
class RepaintsItsOwnBackground : public QWidget {
public:
    // Applied once on construction too, since a PaletteChange comes only with a later change.
    explicit RepaintsItsOwnBackground(QWidget* parent) : QWidget(parent) { apply(); }

protected:
    // setPalette() called from here raises a further PaletteChange if it alters anything. The
    // nested round sets the same colour again, which Qt takes as no change, so the nesting ends
    // there. A colour that differed on each call would recurse without end.
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) apply();
    }

private:
    void apply() {
        // Starts from the palette the widget has now and sets one role in it, so the other roles
        // keep their current values.
        QPalette p = palette();
        p.setColor(QPalette::Window, ui::common::color(core::theme::palette::background));
        setPalette(p);
    }
};

// A view that took a colour from a token for its own palette or style sheet
// has the token's other value after a change; other colours stay. A view
// that restyles itself keeps what it set (the light tooltip's colour is the
// dark background's: moved again it turned the settings page grey).
TEST(Appearance, ColoursViewsTookFromTokensFollowAChange) {
    namespace p = core::theme::palette;
    using core::theme::Appearance;
    const QPalette before = QApplication::palette();
    core::InMemorySettings settings;
    {
        ui::common::Appearance appearance(settings, QDBusConnection(QStringLiteral("none")));
        appearance.setDesktopScheme(Appearance::light);
        appearance.apply();
        QWidget page;
        // Three kinds of colour in one palette: a token's as it is, a token's with a reduced
        // alpha, and one that belongs to no token. The first two must move with the appearance and
        // the third must stay, and the style sheet of the label below mixes the same two sorts in
        // text.
        QPalette pal = page.palette();
        pal.setColor(QPalette::Window, ui::common::color(p::background));
        pal.setColor(QPalette::WindowText, ui::common::color(p::mutedText, 0.5));
        pal.setColor(QPalette::Base, QColor(0x123456));
        page.setPalette(pal);
        QLabel title(&page);
        title.setStyleSheet(
            QStringLiteral("QLabel { color: %1; border: 1px solid #123456; }").arg(ui::common::color(p::text).name()));
        // This child sets no palette of its own. The page did not set the Text role either, so the
        // child's Text colour can only come from the application's palette.
        QWidget plain(&page);
        // Under the page as well, so it gets the page's change and the application's while it also
        // sets its own background; the result must still be the background of the new appearance.
        RepaintsItsOwnBackground canvas(&page);

        core::storeThemePreference(settings, core::ThemePreference::dark);
        EXPECT_EQ(page.palette().color(QPalette::Window), p::background.resolve(Appearance::dark));
        QColor muted = p::mutedText.resolve(Appearance::dark);
        // Half of 255 is 127.5, so the expected alpha is read from the helper that made the colour
        // instead of being rounded here. Only the alpha of that call is used; the colour comes
        // from the dark value above.
        muted.setAlpha(ui::common::color(p::mutedText, 0.5).alpha());
        EXPECT_EQ(page.palette().color(QPalette::WindowText), muted) << "the alpha kept";
        EXPECT_EQ(page.palette().color(QPalette::Base), QColor(0x123456)) << "no token's colour";
        EXPECT_EQ(title.styleSheet(), QStringLiteral("QLabel { color: %1; border: 1px solid #123456; }")
                                          .arg(p::text.resolve(Appearance::dark).name()));
        EXPECT_EQ(plain.palette().color(QPalette::Text), p::text.resolve(Appearance::dark)) << "from the application";
        EXPECT_EQ(canvas.palette().color(QPalette::Window), p::background.resolve(Appearance::dark));

        // The way back needs its own check: the views now hold the dark values, and those must be
        // recognised as the tokens' colours just as the light ones were.
        core::storeThemePreference(settings, core::ThemePreference::light);
        EXPECT_EQ(page.palette().color(QPalette::Window), p::background.resolve(Appearance::light));
        EXPECT_EQ(canvas.palette().color(QPalette::Window), p::background.resolve(Appearance::light));
        EXPECT_EQ(title.styleSheet(), QStringLiteral("QLabel { color: %1; border: 1px solid #123456; }")
                                          .arg(p::text.resolve(Appearance::light).name()));
    }
    QApplication::setPalette(before);
}

// The desktop's colour scheme changing while the program runs: the portal's
// SettingChanged on the session bus turns the look with "system".
TEST(Appearance, TheDesktopsColourSchemeIsFollowedFromThePortalLive) {
    // A bus of the test's own keeps the real desktop out. One connection takes the portal's
    // well-known name and sends as the portal, while the Appearance gets a second connection to
    // the same bus, so the messages really travel between two peers.
    testsupport::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection portal = bus.connect(QStringLiteral("portal"));
    ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    const QPalette before = QApplication::palette();
    core::InMemorySettings settings;
    {
        Appearance appearance(settings, bus.connect(QStringLiteral("application")));
        appearance.setDesktopScheme(core::theme::Appearance::light);
        appearance.apply();
        QSignalSpy changed(&appearance, &Appearance::changed);
        // Sends the signal with its three arguments: group, key and value. The value is wrapped in
        // a QDBusVariant so that it goes out as a D-Bus variant holding an unsigned integer; a
        // bare uint would give the message another signature. The ASSERT inside leaves only the
        // lambda, not the test.
        const auto send = [&](uint scheme) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                             QStringLiteral("org.freedesktop.portal.Settings"),
                                                             QStringLiteral("SettingChanged"));
            signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                   << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
            ASSERT_TRUE(portal.send(signal));
        };
        // The look starts light, so 1 is a real change and must raise changed. The next send goes
        // out only after this one has arrived, which keeps the two changes apart. wait() runs the
        // event loop the message needs to be delivered.
        send(1);
        ASSERT_TRUE(changed.wait(5000));
        EXPECT_EQ(core::theme::currentAppearance(), core::theme::Appearance::dark);
        send(2);
        ASSERT_TRUE(changed.wait(5000));
        EXPECT_EQ(core::theme::currentAppearance(), core::theme::Appearance::light);
        // Another key of the group changes nothing.
        QDBusMessage other = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                        QStringLiteral("org.freedesktop.portal.Settings"),
                                                        QStringLiteral("SettingChanged"));
        // The value is 1 on purpose: the look is light at this point, so code that ignored the key
        // would read it as a wish for dark and raise changed.
        other << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("accent-color")
              << QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1))));
        ASSERT_TRUE(portal.send(other));
        // Nothing is expected, so this waits out the full 300 ms; a shorter wait could end before
        // a wrong reaction arrives.
        EXPECT_FALSE(changed.wait(300));
    }
    QApplication::setPalette(before);
}

TEST(TextZoom, StepsStayInRangeAndEveryChangeIsAnnounced) {
    struct Case {
        std::optional<int> stored;
        int step;
        int expected;
    };
    // The range is -3 to 6. The step is added to the stored number first and the sum is then
    // brought into the range: a stored 10 with step -1 gives 9 and so 6, where limiting first
    // would give 5. In the same way -9 + 1 = -8 ends at -3.
    const Case cases[] = {
        {std::nullopt, 1, 1}, {6, 1, 6}, {-3, -1, -3}, {10, -1, 6}, {-9, 1, -3}, {2, -1, 1},
    };
    for (const Case& c : cases) {
        // 999 only labels the case with nothing stored in the trace; it is never written to the
        // settings.
        SCOPED_TRACE(c.stored.value_or(999));
        core::InMemorySettings settings;
        if (c.stored) settings.set(core::setting::textZoomLevel, *c.stored);
        core::TextZoom zoom(settings);
        zoom.bump(c.step);
        EXPECT_EQ(settings.get(core::setting::textZoomLevel), c.expected);
        EXPECT_EQ(zoom.level(), c.expected);
    }
    core::InMemorySettings settings;
    core::TextZoom zoom(settings);
    EXPECT_DOUBLE_EQ(zoom.factor(), 1.0);
    QSignalSpy changed(&zoom, &core::TextZoom::levelChanged);
    zoom.bump(2);
    // Each level multiplies by 1.1, so two levels give 1.21 and a 12 point text becomes 14.52.
    EXPECT_NEAR(12 * zoom.factor(), 14.52, 1e-9);
    settings.set(core::setting::textZoomLevel, 9);  // written by other means: read as 6
    EXPECT_EQ(zoom.level(), 6);
    zoom.reset();
    EXPECT_EQ(settings.get(core::setting::textZoomLevel), 0);
    // One announcement each for the step, the write past the object and the reset. The second
    // carries 6, the level in effect, and not the stored 9.
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 6);
    // factorFor() limits its argument too: -5 counts as -3 and 9 as 6, whoever calls it.
    EXPECT_NEAR(core::TextZoom::factorFor(-5), std::pow(1.1, -3), 1e-12);
    EXPECT_NEAR(core::TextZoom::factorFor(9), std::pow(1.1, 6), 1e-12);
}

// The Part's points at 100 by 100: sides, dome, the hem's three scallops and the eyes.
TEST(GhostGlyph, ItsPathRunsThroughTheGivenPointsAt100By100) {
    const QRectF box(0, 0, 100, 100);
    const QPainterPath outline = ui::common::ghostShape(box, false);
    // boundingRect() measures the curves themselves and not their control points, so 93 is the
    // depth the hem is really drawn to.
    const QRectF bounds = outline.boundingRect();
    EXPECT_NEAR(bounds.left(), 14, 0.01);
    EXPECT_NEAR(bounds.right(), 86, 0.01);
    EXPECT_NEAR(bounds.top(), 10, 0.01);
    EXPECT_NEAR(bounds.bottom(), 93, 0.01);  // the scallops' lowest point
    // The outline begins at the lower left corner of the hem and first runs straight up the left
    // side, to where the dome starts.
    EXPECT_EQ(outline.elementAt(0), QPointF(14, 86));
    EXPECT_EQ(outline.elementAt(1), QPointF(14, 46));
    // The scallops dip to y = 93 at x = 74, 50 and 26 (their middles).
    for (qreal x : {74.0, 50.0, 26.0}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(outline.contains(QPointF(x, 92.5)));
        EXPECT_FALSE(outline.contains(QPointF(x, 93.5)));
    }
    EXPECT_FALSE(outline.contains(QPointF(62, 87)));  // between two scallops the hem comes up to 86
    const QPainterPath eyes = ui::common::ghostEyes(box);
    // One polygon per eye, the left one first. Curves become short straight pieces here, hence the
    // wider tolerance of 0.05.
    const QList<QPolygonF> parts = eyes.toSubpathPolygons();
    ASSERT_EQ(parts.size(), 2);
    const QRectF left = parts[0].boundingRect(), right = parts[1].boundingRect();
    EXPECT_NEAR(left.left(), 31.5, 0.05);
    EXPECT_NEAR(left.top(), 36.5, 0.05);
    EXPECT_NEAR(left.width(), 13, 0.05);
    EXPECT_NEAR(left.height(), 17, 0.05);
    EXPECT_NEAR(right.left(), 55.5, 0.05);
    // The width does not shrink in proportion: 1.8 at 20 is 0.09 for each unit, which would give
    // 0.72 at 8, yet 1.0 is expected there.
    EXPECT_NEAR(ui::common::ghostLineWidth(8), 1.0, 1e-12);
    EXPECT_NEAR(ui::common::ghostLineWidth(20), 1.8, 1e-12);
    // Filled, the eyes are holes.
    QPainterPath filled = ui::common::ghostShape(box, true);
    filled.setFillRule(Qt::OddEvenFill);
    // The middle of the left eye: 31.5 + 13 / 2 = 38 and 36.5 + 17 / 2 = 45. It lies within the
    // body and within the eye, an even count, so this fill rule leaves it open; (50, 70) lies in
    // the body alone.
    EXPECT_FALSE(filled.contains(QPointF(38, 45)));
    EXPECT_TRUE(filled.contains(QPointF(50, 70)));
}

TEST(Artwork, EverySymbolIsDrawnInTheColourItIsGiven) {
    const QStringList names = {
        "BrandMark",     "BrandLockup", "TranscriptWave",    "magnifyingglass", "gearshape",
        "person.2",      "plus",        "chevron.left",      "chevron.right",   "doc.text",
        "lock.document", "phone",       "xmark.circle.fill", "square",          "checkmark.square.fill"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Fits each symbol into 96 by 24 without distorting it: a square one becomes 24 by 24, and
        // a shape four times as wide as high fills the whole box.
        const QSizeF size = ui::common::Artwork::naturalSize(name).scaled(QSizeF(96, 24), Qt::KeepAspectRatio);
        const QImage image = ui::common::Artwork::render(name, size, QColor(0x12, 0x34, 0x56)).toImage();
        ASSERT_FALSE(image.isNull());
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Pixels on a smoothed edge are partly transparent and their colour can be off by
                // rounding, so only fully opaque ones are compared.
                if (c.alpha() < 255) continue;
                ++inked;
                EXPECT_EQ(c.rgb(), QColor(0x12, 0x34, 0x56).rgb());
            }
        // Without this an empty picture would pass, as the loop above would have compared nothing.
        EXPECT_GT(inked, 10);
    }
    // The lockup keeps its proportions at 16 high.
    const QPixmap lockup = ui::common::Artwork::brandLockup(Qt::black);
    EXPECT_EQ(lockup.height(), 16);
    EXPECT_EQ(lockup.width(), 64);
}

TEST(Artwork, MissingFilesAreLoggedOnceAndTheBrandFallsBackToDrawnBarsAndAWordmark) {
    testsupport::TempDir empty;
    // The directory is shared by all users of Artwork, so it is set back below as soon as the
    // pictures are made; otherwise later tests would look in the empty directory.
    ui::common::Artwork::setDirectoryForTests(empty.path());
    testsupport::LogLines log;
    EXPECT_FALSE(ui::common::Artwork::exists(QStringLiteral("gearshape")));
    // Asked a second time so that a log line written on every miss would show up as a count of 2.
    EXPECT_FALSE(ui::common::Artwork::exists(QStringLiteral("gearshape")));
    const QPixmap mark = ui::common::Artwork::brandMark(Qt::black);
    // The mark is drawn twice and the lockup, which falls back to the mark, comes after it, yet
    // the log may name the missing mark only once.
    const QPixmap again = ui::common::Artwork::brandMark(Qt::black);
    const QPixmap lockup = ui::common::Artwork::brandLockup(Qt::black);
    ui::common::Artwork::setDirectoryForTests({});
    EXPECT_EQ(log.count(QStringLiteral("Artwork"), QStringLiteral("gearshape.svg missing from the resource bundle")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("Brand"),
                        QStringLiteral("BrandMark.svg missing — falling back to the waveform symbol")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("Brand"),
                        QStringLiteral("BrandLockup.svg missing — falling back to mark + text wordmark")),
              1);
    EXPECT_EQ(mark.size(), QSize(18, 18));
    // A picture in pure black counts as all gray, so for this mark the check comes down to its
    // centre pixel, which must carry some ink.
    EXPECT_FALSE(mark.toImage().allGray() && mark.toImage().pixelColor(9, 9).alpha() == 0);
    // Wider than the 18 of the mark plus 12, so there is something beside it: the wordmark.
    EXPECT_GT(lockup.width(), 18 + 12);
}

TEST(Motion, ThePanelSpringOvershootsALittleAndSettlesAtOne) {
    const QEasingCurve spring = ui::common::panelSpring();
    EXPECT_DOUBLE_EQ(spring.valueForProgress(0), 0);
    EXPECT_DOUBLE_EQ(spring.valueForProgress(1), 1);
    qreal peak = 0;
    // 101 evenly spaced samples find the peak closely enough: it must pass 1, but by less than 5
    // percent. The ends are checked exactly above, because a curve that stopped short of 1 would
    // leave the panel off its place.
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, spring.valueForProgress(i / 100.0));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.05);
}

// In an action's text Qt takes a single ampersand as the mark of a shortcut letter, so "R&D" would
// lose it on the screen; a doubled one is drawn as one.
TEST(Look, OutsideTextInAnActionShowsItsAmpersands) {
    EXPECT_EQ(ui::common::actionText(QStringLiteral("R&D sync")), QStringLiteral("R&&D sync"));
}

}  // namespace
