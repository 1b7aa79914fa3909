// Copy buttons on rendered code blocks, in a real editor offscreen: what
// each report holds, when a block is left out, when nothing is reported, and
// the buttons laid out from the reports.
#include "editor/CodeBlockButtons.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/NativeTextViewWrapper.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using editor::CodeBlockSelection;
using editor::NativeTextViewWrapper;

// Four passes instead of one, so that work which posts further work to the event loop gets through
// before a test looks at `reports`.
void codeTurns() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// Every line ends in a line feed, so a code block put after the filler has its opening fence at
// the start of a line.
QString codeFiller(int lines) {
    QString s;
    for (int i = 0; i < lines; ++i) s += QStringLiteral("Filler line %1\n").arg(i);
    return s;
}

// `wrapper` is the last member and so the first destroyed: a report made while it goes down still
// finds `reports` alive. The callback holds `this`, so a host must stay where it was built.
struct CodeHost {
    explicit CodeHost(const QString& text) {
        inputs.text = text;
        inputs.fontName = QStringLiteral("DejaVu Sans");
        inputs.fontSize = 13;
        inputs.documentId = QStringLiteral("A");
        inputs.configuration.heightBehavior = markdown::MarkdownEditorConfiguration::HeightBehavior::scrolls;
        // Set before the wrapper is built from `inputs`. Reports are only appended, so `back()` is
        // the latest state and `size()` tells whether a new one came.
        inputs.onCodeBlockSelectionChange = [this](const std::vector<CodeBlockSelection>& r) { reports.push_back(r); };
        wrapper = std::make_unique<NativeTextViewWrapper>(inputs);
        wrapper->resize(600, 300);
        wrapper->show();
        codeTurns();
    }
    void putCaret(qsizetype at) {
        // textCursor() hands out a copy; the move takes effect only with setTextCursor.
        QTextCursor c = wrapper->textView()->textCursor();
        c.setPosition(int(at));
        wrapper->textView()->setTextCursor(c);
        codeTurns();
    }
    // The buttons are direct children of the viewport, so their geometry compares with a report's
    // rectangle without any mapping.
    QList<editor::CodeBlockButton*> buttons() const {
        return wrapper->textView()->viewport()->findChildren<editor::CodeBlockButton*>(Qt::FindDirectChildrenOnly);
    }
    std::vector<std::vector<CodeBlockSelection>> reports;
    NativeTextViewWrapper::Inputs inputs;
    std::unique_ptr<NativeTextViewWrapper> wrapper;
};

const QString kJsonBlock = QStringLiteral("```json\n{\"a\": 1}\n```\n");

TEST(CodeBlockButton, ReportHoldsLanguageCodeAndRectAndTheButtonShowsIt) {
    CodeHost host(QStringLiteral("Intro\n\n") + kJsonBlock + QStringLiteral("\nAfter.\n"));
    ASSERT_FALSE(host.reports.empty());
    // A reference into `reports`: another report could reallocate the vector and leave it
    // dangling, so it is read only before the click below.
    const auto& last = host.reports.back();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].language, QStringLiteral("json"));
    EXPECT_EQ(last[0].code, QStringLiteral("{\"a\": 1}\n"));
    EXPECT_GT(last[0].rect.top(), 0);
    EXPECT_GT(last[0].rect.width(), 100);

    const auto buttons = host.buttons();
    ASSERT_EQ(buttons.size(), 1u);
    editor::CodeBlockButton* button = buttons[0];
    EXPECT_EQ(button->languageLabel(), QStringLiteral("JSON"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Copy code"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Copy code"));
    // Top-trailing corner of the block, inside it.
    EXPECT_NEAR(button->geometry().right() + 1, last[0].rect.right() - editor::CodeBlockButton::trailingInset, 1);
    // Widgets stand on whole pixels while the rectangle may hold fractions, hence the tolerance of
    // 1. The +1 above is there because QRect::right() is left + width - 1.
    EXPECT_NEAR(button->y(), last[0].rect.top() + editor::CodeBlockButton::topInset, 1);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("{\"a\": 1}\n"));

    // Without a language only the symbol shows.
    editor::CodeBlockButton plain(CodeBlockSelection{0, {}, std::nullopt, QStringLiteral("x")});
    EXPECT_TRUE(plain.languageLabel().isEmpty());
    EXPECT_LT(plain.sizeHint().width(), button->sizeHint().width());
}

TEST(CodeBlockButton, CaretInsideHidesTheEntryAndAnUnchangedStateReportsNothing) {
    CodeHost host(QStringLiteral("Intro\n\n") + kJsonBlock + QStringLiteral("\nAfter.\n"));
    const qsizetype inside = host.wrapper->coordinator()->text().indexOf(QStringLiteral("\"a\""));
    host.putCaret(inside);
    ASSERT_FALSE(host.reports.empty());
    // The block's disappearance is itself reported, as an empty list; silence would leave the
    // earlier entry standing.
    EXPECT_TRUE(host.reports.back().empty());
    EXPECT_TRUE(host.buttons().empty());
    host.putCaret(1);
    EXPECT_EQ(host.reports.back().size(), 1u);

    // A caret move that changes no active token, scroll, width or parse: no report.
    const std::size_t count = host.reports.size();
    // Positions 1 and 2 both lie in "Intro", outside the block.
    host.putCaret(2);
    EXPECT_EQ(host.reports.size(), count);
}

TEST(CodeBlockButton, OnlyBlocksInViewAndScrollingReportsAgain) {
    CodeHost host(QStringLiteral("Intro\n\n") + kJsonBlock + codeFiller(80) + kJsonBlock);
    ASSERT_FALSE(host.reports.empty());
    ASSERT_EQ(host.reports.back().size(), 1u);  // the second block is out of view
    const qsizetype firstID = host.reports.back()[0].id;

    // Scrolled a little: the first block is partly visible and still reported, its rectangle above the top.
    QScrollBar* bar = host.wrapper->textView()->verticalScrollBar();
    const std::size_t before = host.reports.size();
    // `rect.top()` is the distance from the top of the view, so scrolling by it brings the block
    // to the edge and 3 more takes it past: a top of 40 would end at -3.
    bar->setValue(bar->value() + int(host.reports.back()[0].rect.top()) + 3);
    codeTurns();
    ASSERT_GT(host.reports.size(), before);
    ASSERT_EQ(host.reports.back().size(), 1u);
    EXPECT_LT(host.reports.back()[0].rect.top(), 0);
    const double top = host.reports.back()[0].rect.top();
    bar->setValue(bar->value() + 2);
    codeTurns();
    ASSERT_EQ(host.reports.back().size(), 1u);
    EXPECT_EQ(host.reports.back()[0].rect.top(), top - 2);  // every scroll reports anew

    // At the end only the second block is in view.
    bar->setValue(bar->maximum());
    codeTurns();
    ASSERT_EQ(host.reports.back().size(), 1u);
    EXPECT_GT(host.reports.back()[0].rect.top(), 0);
    // Both blocks have the same language and code, so the id cannot come from the content alone.
    EXPECT_NE(host.reports.back()[0].id, firstID);
}

TEST(CodeBlockButton, NoBlocksReportsEmptyAndRemovesTheButtons) {
    CodeHost host(QStringLiteral("Intro\n\n") + kJsonBlock);
    ASSERT_EQ(host.buttons().size(), 1u);
    // The document id stays "A", so this is a change of text within the same document.
    host.inputs.text = QStringLiteral("Just text now.");
    host.wrapper->update(host.inputs);
    codeTurns();
    EXPECT_TRUE(host.reports.back().empty());
    EXPECT_TRUE(host.buttons().empty());
}

}  // namespace
