/*
 * Offers two repairs for stored notes: generating missing summaries and renaming notes from the
 * summary they have. The buttons only call the library; what then changes comes back through its
 * signals, which lead to refresh(). That recounts the notes and sets the rows' visibility and text
 * from the counts and the backfill's state, so no click handler touches a row itself.
 */
#include "ui/settings/SummariesSettingsCard.h"

#include "app/Library.h"
#include "ui/common/BusyIndicator.h"

#include <QHBoxLayout>

namespace ui::settings {

namespace {

// Every count but 1 takes the plural, 0 included: refresh() sets the title even when the row is
// hidden.
QString missingSummariesTitle(int count) {
    if (count == 1) return QStringLiteral("1 meeting has no summary");
    return QString::number(count) + QStringLiteral(" meetings have no summary");
}

QString renameTitle(int count) {
    if (count == 1) return QStringLiteral("1 meeting could be named from its summary");
    return QString::number(count) + QStringLiteral(" meetings could be named from their summaries");
}

}  // namespace

SummariesSettingsCard::SummariesSettingsCard(app::Library& library)
    : SettingsPageCard(QStringLiteral("Summaries")),
      library_(library) {
    SettingsCard* card = this->card();
    generate_ = new SettingsButton(QStringLiteral("Generate"), core::theme::palette::accent);
    stop_ = new SettingsButton(QStringLiteral("Stop"));
    backfillSpinner_ = new ui::common::BusyIndicator(14);
    // The title is empty here because refresh() fills it in with the count.
    backfillRow_ = card->add(new SettingsRow(
        QStringLiteral("text.append"), {},
        QStringLiteral("Usually because summarizing failed while you were signed out. Without one, a meeting is "
                       "almost invisible to chat - it can only be found by its title and date."),
        backfillSpinner_));
    // Stop and Generate share the row with the spinner; refresh() shows one of the two, never
    // both.
    backfillRow_->controls()->addWidget(stop_);
    backfillRow_->controls()->addWidget(generate_);
    backfillProgress_ = card->add(new Footnote);
    renameDivider_ = card->add(rowDivider());
    auto* rename = new SettingsButton(QStringLiteral("Rename"), core::theme::palette::accent);
    renameRow_ = card->add(new SettingsRow(
        QStringLiteral("text.cursor"), {},
        QStringLiteral("Notes summarized before naming existed kept \"New note\". This renames them from their own "
                       "summary - nothing is sent anywhere, and you can rename any of them back."),
        rename));
    renameExample_ = card->add(new Footnote);
    connect(generate_, &QPushButton::clicked, this, [this] { library_.backfillMissingSummaries(); });
    connect(stop_, &QPushButton::clicked, this, [this] { library_.cancelBackfill(); });
    connect(rename, &QPushButton::clicked, this, [this] { library_.retitleFromSummaries(); });
    // The card's presence follows the notes and the backfill.
    for (auto signal : {&app::Library::sessionRemoved, &app::Library::sessionAdded})
        connect(&library_, signal, this, &SummariesSettingsCard::refresh);
    // Connected singly, since the braced list above takes only signals of one pointer type.
    connect(&library_, &app::Library::sessionUpdated, this, &SummariesSettingsCard::refresh);
    connect(&library_, &app::Library::sessionsReset, this, &SummariesSettingsCard::refresh);
    connect(&library_, &app::Library::isBackfillingSummariesChanged, this, &SummariesSettingsCard::refresh);
    connect(&library_, &app::Library::backfillRemainingChanged, this, &SummariesSettingsCard::refresh);
}

void SummariesSettingsCard::refresh() {
    const app::Library& library = library_;
    counts_ = repairCounts_.count(library.sessionsWithTexts());
    const bool running = library.isBackfillingSummaries();
    // A running backfill keeps the row, and with it Stop, on show even when no retryable note is
    // left. With 3 retryable notes, none to rename and no run, the row reads "3 meetings have no
    // summary" with Generate, while the spinner, Stop, the progress line and the rename half are
    // hidden.
    const bool backfill = counts_.retryable > 0 || running;
    const bool rename = counts_.retitle > 0;
    setVisible(backfill || rename);

    backfillRow_->setVisible(backfill);
    backfillRow_->setTitle(missingSummariesTitle(counts_.retryable));
    backfillSpinner_->setVisible(running);
    stop_->setVisible(running);
    generate_->setVisible(!running);
    backfillProgress_->setVisible(backfill && running);
    backfillProgress_->setText(QString::number(library.backfillRemaining()) +
                               QStringLiteral(" to go. They run one at a time through the language model, so this "
                                              "takes a while - you can leave this page."));

    // The divider separates the two halves, so it needs both.
    renameDivider_->setVisible(backfill && rename);
    renameRow_->setVisible(rename);
    renameRow_->setTitle(renameTitle(counts_.retitle));
    renameExample_->setVisible(rename);
    // firstDerived is empty when nothing is to be renamed, but then this line is hidden.
    renameExample_->setText(QStringLiteral("For example: \"") + counts_.firstDerived + QStringLiteral("\"."));
}

}  // namespace ui::settings
