// build/tools/quillmere-screens <outdir> [name…]: writes every screen and
// sheet (or only those named) as a 680 by 760 PNG, light and dark
// (docs/main-window.md lists them). Runs on the offscreen platform in UTC and
// en_US, and takes each picture of its views at rest (Screens.h, settle()),
// so every run draws the same pictures, byte for byte.
#include "Screens.h"

#include "core/Settings.h"
#include "core/ThemePreference.h"
#include "ui/common/Appearance.h"
#include "ui/sessiondetail/NotesEditorConfiguration.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QHashFunctions>
#include <QLocale>
#include <QStyleHints>

#include <unicode/locid.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillmere-screens <outdir> [name...]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // The same hash order on every run, for whatever is drawn in that order.
    QHashSeed::setDeterministicGlobalSeed();
    QApplication app(argc, argv);
    // A caret that blinks is caught on or off by chance: it stays on.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));

    const QString outdir = QString::fromLocal8Bit(argv[1]);
    QStringList only;
    for (int i = 2; i < argc; ++i) only.append(QString::fromLocal8Bit(argv[i]));
    if (!QDir().mkpath(outdir)) {
        std::fprintf(stderr, "quillmere-screens: cannot make %s\n", argv[1]);
        return 1;
    }
    // The program warms the notes editor once its window has drawn: the
    // pictures are of a warmed program (warming changes nothing drawn).
    ui::sessiondetail::warmNotesEditor(1.0);
    core::InMemorySettings settings;
    ui::common::Appearance appearance(settings, QDBusConnection(QStringLiteral("none")));
    int written = 0;
    for (core::ThemePreference preference : {core::ThemePreference::light, core::ThemePreference::dark}) {
        core::storeThemePreference(settings, preference);
        appearance.apply();
        for (const screens::Screen& screen : screens::allScreens()) {
            if (!only.isEmpty() && !only.contains(screen.name)) continue;
            const QImage image = screen.render();
            const QString file = QDir(outdir).filePath(screen.name + QLatin1Char('-') + core::rawValue(preference) +
                                                       QStringLiteral(".png"));
            if (image.isNull() || !image.save(file)) {
                std::fprintf(stderr, "quillmere-screens: could not write %s\n", qPrintable(file));
                return 1;
            }
            ++written;
        }
    }
    std::printf("%d pictures in %s\n", written, qPrintable(outdir));
    return 0;
}
