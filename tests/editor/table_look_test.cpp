// The look of rendered tables: the fixture note with a narrow table, a wide
// one in its strip and a code block with its copy button, in the notes
// page's editor, light and dark, written to build/editor-tables-{light,dark}.png
// for reviewers. Checked here: the size, that the picture is not blank, and
// that the strip and the button are on it.
#include "core/Settings.h"
#include "core/ThemePreference.h"
#include "editor/CodeBlockButtons.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/NativeTextViewWrapper.h"
#include "editor/WideTableOverlay.h"
#include "ui/common/Appearance.h"
#include "ui/sessiondetail/NotesEditorConfiguration.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

namespace {

QImage tableLookShot(core::ThemePreference preference) {
    QFile file(QStringLiteral(QUILLMERE_TEST_DIR "/fixtures/tables.md"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    core::InMemorySettings settings;
    ui::common::Appearance appearance(settings, QDBusConnection(QStringLiteral("none")));
    core::storeThemePreference(settings, preference);
    appearance.apply();

    editor::NativeTextViewWrapper::Inputs inputs;
    inputs.text = QString::fromUtf8(file.readAll());
    inputs.documentId = QStringLiteral("tables");
    inputs.configuration = ui::sessiondetail::notesEditorConfiguration();
    inputs.fontName = QStringLiteral("DejaVu Sans");
    inputs.fontSize = 16;
    QScrollArea area;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Notes")));
    auto* wrapper = new editor::NativeTextViewWrapper(inputs, page);
    layout->addWidget(wrapper);
    layout->addStretch();
    area.setWidget(page);
    area.setWidgetResizable(true);
    area.resize(700, 760);
    area.show();
    // The editor does not follow the appearance by itself yet: it is told here.
    wrapper->coordinator()->setAppearance(core::theme::currentAppearance());
    wrapper->coordinator()->restyleParagraphs({{0, wrapper->coordinator()->text().size()}});
    wrapper->textView()->clearFocus();
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();

    EXPECT_EQ(wrapper->textView()->wideTableOverlays()->overlays().size(), 1u);
    EXPECT_EQ(wrapper->textView()->viewport()->findChildren<editor::CodeBlockButton*>().size(), 1);
    return area.grab().toImage();
}

TEST(TableLook, FixtureLightAndDark) {
    const QPalette before = QApplication::palette();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    for (const auto& [preference, name] :
         {std::pair{core::ThemePreference::light, "light"}, std::pair{core::ThemePreference::dark, "dark"}}) {
        const QImage shot = tableLookShot(preference);
        ASSERT_EQ(shot.size(), QSize(700, 760)) << name;
        std::set<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 20u) << name;  // not blank
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/editor-tables-%1.png").arg(QLatin1String(name)))) << name;
    }
    QApplication::setPalette(before);
}

}  // namespace
