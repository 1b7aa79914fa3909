/*
 * Fills a dialog with a read-only, selectable list of text lines and keeps the strings behind it.
 * The constructor builds the widgets, colours and button wiring once; setContent then replaces the
 * whole text and may be called again whenever the data changes. Copying works from the strings
 * setContent stored, not from what the list displays, so a copy matches the latest call.
 */
#include "ui/sessiondetail/DiagnosticsSheet.h"

#include "ui/common/Look.h"
#include "ui/sessiondetail/NoteSheetColumn.h"
#include "ui/sessiondetail/StatsText.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace ui::sessiondetail {

namespace {

QFont diagnosticsFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A pixel size keeps the text at 11 px whatever the screen's logical DPI, which a point size
    // would follow.
    f.setPixelSize(11);
    return f;
}

}  // namespace

DiagnosticsSheet::DiagnosticsSheet(QWidget* parent)
    : QDialog(parent),
      title_(new QLabel),
      list_(new QPlainTextEdit),
      copyAll_(new QPushButton(QStringLiteral("Copy All"))),
      done_(new QPushButton(QStringLiteral("Done"))) {
    QVBoxLayout* column =
        noteSheetColumn(*this, QStringLiteral("diagnosticsSheet"), QStringLiteral("Diagnostics"), kWidth, title_);
    list_->setObjectName(QStringLiteral("diagnosticsList"));
    list_->setAccessibleName(QStringLiteral("Diagnostics"));
    list_->setReadOnly(true);
    // Must come after setReadOnly, which resets these flags itself and would drop selection by
    // keyboard.
    list_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list_->setLineWrapMode(QPlainTextEdit::NoWrap);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setFont(diagnosticsFont());
    list_->setMinimumHeight(kListMinHeight);
    list_->setMaximumHeight(kListMaxHeight);
    list_->setFrameStyle(QFrame::NoFrame);
    list_->document()->setDocumentMargin(8);
    QPalette raised = list_->palette();
    raised.setColor(QPalette::Base, ui::common::color(core::theme::palette::surfaceRaised));
    raised.setColor(QPalette::Text, ui::common::color(core::theme::palette::text));
    list_->setPalette(raised);
    column->addWidget(list_, 1);
    // The buttons were created without a parent; they become the sheet's children, and are deleted
    // with it, once this row joins the column.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copyAll_);
    buttons->addStretch(1);
    buttons->addWidget(done_);
    column->addLayout(buttons);
    // Push buttons in a dialog are auto-default, so a focused Copy All would take Enter; with this
    // off, Enter stays with Done.
    copyAll_->setAutoDefault(false);
    done_->setDefault(true);
    QPalette accent = done_->palette();
    accent.setColor(QPalette::Button, ui::common::color(core::theme::palette::accent));
    accent.setColor(QPalette::ButtonText, ui::common::color(core::theme::palette::background));
    done_->setPalette(accent);
    connect(copyAll_, &QPushButton::clicked, this, &DiagnosticsSheet::copyAll);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
}

void DiagnosticsSheet::setContent(const QStringList& summary, const QStringList& entries) {
    summary_ = summary;
    entries_ = entries;
    // Counts the entries only: 4 summary lines and 12 entries give "Diagnostics · 12".
    title_->setText(QStringLiteral("Diagnostics \u00B7 ") + QString::number(entries.size()));
    list_->clear();
    QTextCursor cursor(list_->document());
    QTextCharFormat plain;
    plain.setForeground(ui::common::color(core::theme::palette::text));
    QTextCharFormat muted;
    muted.setForeground(ui::common::color(core::theme::palette::mutedText));
    bool first = true;
    const auto addLine = [&](const QString& text, const QTextCharFormat& format, qreal gapAbove) {
        // A cleared document still holds one empty block, which the first line fills; inserting a
        // block there too would leave a blank line on top.
        if (!first) cursor.insertBlock();
        first = false;
        QTextBlockFormat block;
        block.setTopMargin(gapAbove);
        block.setBottomMargin(2);
        cursor.setBlockFormat(block);
        cursor.insertText(text, format);
    };
    for (const QString& line : summary) addLine(line, plain, 0);
    if (entries.isEmpty()) {
        addLine(DiagnosticsText::kNoEntries, muted, 6);
    } else {
        bool gap = true;
        for (const QString& entry : entries) {
            addLine(entry, muted, gap ? 6 : 0);
            gap = false;
        }
    }
    // The text went in through a separate cursor, so the list's own cursor is sent to the start to
    // show the first line.
    list_->moveCursor(QTextCursor::Start);
}

void DiagnosticsSheet::copyAll() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(DiagnosticsText::copyAllText(summary_, entries_));
}

}  // namespace ui::sessiondetail

#include "moc_DiagnosticsSheet.cpp"  // meta-object code, compiled with this file
