// The rename sheet and the delete confirmation, from a row's menu.
#include "UiTestBed.h"
#include "support/PrintQString.h"
#include "ui/main/DeleteConfirmation.h"
#include "ui/main/MainWindow.h"
#include "ui/main/RenameSheet.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using app::Route;
using ui::main::MainWindow;

// Drives the real main window over the test bed's library and checks each step against what the
// library stored, not just what the window shows. A test calls open() once, which fills the
// library with two notes and waits until the window is exposed; then it asks for a sheet by note
// id and works its buttons. The window is built on the bed's state and zoom, so the destructor
// lets go of it first, before the bed, a base class, is torn down. storedTitle() dereferences the
// lookup, so it may be called only while the note is still in the library.
struct Sheets : ::testing::Test, uitest::UiTestBed {
    std::unique_ptr<MainWindow> window;
    sessions::Session standup = uitest::noteAt(QStringLiteral("Standup"), 2);

    MainWindow& open() {
        start({standup, uitest::noteAt(QStringLiteral("Retro"), 26)});
        window = std::make_unique<MainWindow>(*state, *zoom);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    ~Sheets() override { window.reset(); }
    QString storedTitle() const { return state->library().session(standup.id)->title; }
};

TEST_F(Sheets, RenameSendsTheDraftAsTypedOnlyWhenItIsNotBlank) {
    MainWindow& w = open();
    struct Case {
        const char* name;
        QString typed;
        // True sends the Return key to the field, false clicks the Rename button, so both ways in
        // face the same check for blank text.
        bool byReturn;
        bool enabled;
        QString stored;
    };
    // The cases share one window and build on each other: the two blank ones leave "Standup"
    // stored, the third stores "Daily sync", and the fourth opens on that.
    const Case cases[] = {
        {"spaces only", QStringLiteral("   "), true, false, QStringLiteral("Standup")},
        {"a line break only", QStringLiteral("\n"), false, false, QStringLiteral("Standup")},
        {"spaces around it, by Rename", QStringLiteral("  Daily sync  "), false, true, QStringLiteral("Daily sync")},
        {"by Return", QStringLiteral("Team standup"), true, true, QStringLiteral("Team standup")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.requestRename(standup.id);
        ui::main::RenameSheet* sheet = w.renameSheet();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->field()->text(), storedTitle());  // opens on the current title
        EXPECT_EQ(sheet->field()->accessibleName(), QStringLiteral("Title"));
        sheet->field()->setText(c.typed);
        EXPECT_EQ(sheet->renameButton()->isEnabled(), c.enabled);
        // In the blank cases the button is disabled: a click on it does nothing, but Return still
        // reaches the field and has to be refused separately.
        if (c.byReturn)
            QTest::keyClick(sheet->field(), Qt::Key_Return);
        else
            sheet->renameButton()->click();
        EXPECT_EQ(storedTitle(), c.stored);
        // An accepted title closes the sheet at once; a refused one leaves it open, so it is
        // cancelled here before the next case asks for a new one.
        EXPECT_EQ(sheet->isVisible(), !c.enabled);
        if (sheet->isVisible()) sheet->cancelButton()->click();
        EXPECT_FALSE(w.renamingSession());
    }
    // Cancel after editing changes nothing.
    w.requestRename(standup.id);
    w.renameSheet()->field()->setText(QStringLiteral("Something else"));
    w.renameSheet()->cancelButton()->click();
    // "Team standup" is what the last case stored, not the title the test began with.
    EXPECT_EQ(storedTitle(), QStringLiteral("Team standup"));
}

TEST_F(Sheets, DeleteAsksFirstThenForgetsTheNoteInTheHistoryAndTheStore) {
    MainWindow& w = open();
    EXPECT_EQ(ui::main::deleteConfirmationTitle(QStringLiteral("Standup")),
              QStringLiteral("Delete \u201CStandup\u201D?"));

    w.requestDelete(standup.id);
    QMessageBox* box = w.deleteConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Delete \u201CStandup\u201D?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("This removes the notes and transcript from this computer. It can't be undone."));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Wide enough for its title in the title bar and its message on two lines, not its shortest line.
    ASSERT_TRUE(testsupport::waitUntil([&] { return box->isVisible(); }));
    QFont bold = box->font();
    bold.setBold(true);
    EXPECT_GE(box->width(), 380);
    EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 100);
    // button() gives null when the box has no standard Cancel button; the button bound to Escape
    // is then the one that declines.
    box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click() : box->escapeButton()->click();
    EXPECT_TRUE(state->library().session(standup.id));
    EXPECT_FALSE(w.deletingSession());

    // From the note's own page: its entries go first, then the note.
    w.visit(Route::note(standup.id));
    w.visit(Route::people());
    w.goBack();
    w.requestDelete(standup.id);
    // Fetched afresh, because the earlier pointer belongs to the confirmation that was already
    // declined.
    box = w.deleteConfirmation();
    ASSERT_TRUE(box);
    box->findChild<QPushButton*>(QStringLiteral("delete"))->click();
    EXPECT_FALSE(state->library().session(standup.id));
    EXPECT_EQ(app::describe(w.route()), QStringLiteral("list"));
    // The visits made list, note, people, and going back left people ahead of the note. Taking the
    // note out leaves list and people, with the window on list.
    ASSERT_EQ(w.history().entries().size(), 2u);
    EXPECT_EQ(app::describe(w.history().entries()[1]), QStringLiteral("people"));
    EXPECT_FALSE(w.deletingSession());
}

}  // namespace
