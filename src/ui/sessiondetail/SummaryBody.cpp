/*
 * Shows a note's summary and, below it, what can be said or done about it: progress, a failure
 * with a retry button, a muted hint or the footer for making a new summary. SummaryStatus::of()
 * picks one status from the inputs, and setInputs() keeps a copy of them and sets the text and
 * visibility of the widgets to match. The buttons act later through the callback in that copy, so
 * setInputs() has to be called again whenever the inputs change.
 */
#include "ui/sessiondetail/SummaryBody.h"

#include "account/AccountManager.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Divider.h"
#include "ui/common/Look.h"
#include "ui/common/NoteBodyView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui::sessiondetail {

namespace {

void tintSummaryLabel(QLabel* label, const core::theme::DynamicColor& token) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::common::color(token));
    label->setPalette(pal);
}

// A prominent button is filled with the accent colour and gets the raised surface's colour for its
// text; the other kind just has accent text.
void tintSummaryButton(QPushButton* button, bool prominent) {
    QPalette pal = button->palette();
    const QColor accent = ui::common::color(core::theme::palette::accent);
    if (prominent) {
        pal.setColor(QPalette::Button, accent);
        pal.setColor(QPalette::ButtonText, ui::common::color(core::theme::palette::surfaceRaised));
    } else {
        pal.setColor(QPalette::ButtonText, accent);
    }
    button->setPalette(pal);
}

}  // namespace

// The order of the tests is the order of precedence. Work in progress hides an earlier error, and
// an error comes before an existing summary, so a failed regeneration is reported even though the
// old summary is still there.
SummaryStatus SummaryStatus::of(const SessionDetailInputs& in, bool signedIn) {
    if (!in.session) return {};
    const sessions::Session& s = *in.session;
    if (in.isSummarizing)
        return {Kind::analyzing,
                s.summary ? QStringLiteral("Regenerating summary") : QStringLiteral("Analyzing transcript")};
    if (s.summaryError) return {Kind::failed, *s.summaryError};
    if (s.summary) return {};
    // From here on there is neither a summary nor an error. Live is tested before the empty
    // transcript, because a meeting that has just begun may have no segments yet and should not be
    // told that there is nothing to summarize.
    if (in.isLive) return {Kind::muted, QStringLiteral("Available after the meeting.")};
    if (s.segments.empty()) return {Kind::muted, QStringLiteral("No transcript to summarize.")};
    // Signing in is suggested last, when there is a transcript that could be summarized.
    return {Kind::muted,
            signedIn ? QStringLiteral("No summary yet.") : QStringLiteral("Sign in to generate summaries.")};
}

// The session is tested first, as the later conditions read through it. An existing summary is not
// enough: without segments there is nothing to make a new one from.
bool showsRegenerateFooter(const SessionDetailInputs& in, BodyMode mode) {
    // One action at a time: "Retry" after a failure, "Generate notes" (the
    // overlay's pill) before there is a summary, "Regenerate" once there is one.
    return in.session && mode == BodyMode::summary && in.canSummarize && !in.session->segments.empty() &&
           !in.isSummarizing && in.session->summary && !in.session->summaryError;
}

SummaryBody::SummaryBody(QWidget* parent)
    : QWidget(parent),
      summary_(new ui::common::NoteBodyView),
      analyzing_(new QWidget),
      analyzingText_(new QLabel),
      statusText_(new QLabel),
      retry_(new QPushButton(QStringLiteral("Retry"))),
      footer_(new QWidget),
      regenerate_(new QPushButton(QStringLiteral("Regenerate"))) {
    setObjectName(QStringLiteral("summaryBody"));
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setAccessibleName(QStringLiteral("Summary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(summary_);
    // What follows the summary starts where its text does, past the heading marks' gutter.
    auto* status = new QWidget;
    // Holds everything below the summary, so that setInputs() can indent it all with one margin.
    statusColumn_ = new QVBoxLayout(status);
    statusColumn_->setContentsMargins(0, 0, 0, 0);
    statusColumn_->setSpacing(8);
    column->addWidget(status);

    auto* card = new QHBoxLayout(analyzing_);
    card->setContentsMargins(0, 6, 0, 6);
    card->setSpacing(8);
    card->addWidget(new ui::common::BusyIndicator(14));
    card->addWidget(analyzingText_, 1);
    analyzingText_->setFont(ui::common::uiFont(13));
    tintSummaryLabel(analyzingText_, core::theme::palette::mutedText);
    statusColumn_->addWidget(analyzing_);

    // An error message is shown here as it came, so markup in it must not be interpreted.
    statusText_->setTextFormat(Qt::PlainText);
    statusText_->setWordWrap(true);
    statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusColumn_->addWidget(statusText_);
    tintSummaryButton(retry_, true);
    // The buttons can be reached with the Tab key but do not take the focus when clicked.
    for (QPushButton* button : {retry_, regenerate_}) button->setFocusPolicy(Qt::TabFocus);
    statusColumn_->addWidget(retry_, 0, Qt::AlignLeft);

    auto* footer = new QVBoxLayout(footer_);
    footer->setContentsMargins(0, 0, 0, 0);
    // The layout adds no gaps of its own; the fixed ones give 4 pixels above the divider and 12
    // below it.
    footer->setSpacing(0);
    auto* divider = new ui::common::Divider;
    footer->addSpacing(4);
    footer->addWidget(divider);
    footer->addSpacing(4 + 8);
    tintSummaryButton(regenerate_, false);
    footer->addWidget(regenerate_, 0, Qt::AlignLeft);
    statusColumn_->addWidget(footer_);
    // Takes up the spare height, so a short summary and its status stay at the top.
    column->addStretch(1);

    // Retry asks for the summary without the checks that regenerate() makes; it is visible only
    // while the status is a failure.
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (inputs_.onGenerateSummary) runInputCallback(inputs_.onGenerateSummary);
    });
    connect(regenerate_, &QPushButton::clicked, this, &SummaryBody::regenerate);
}

// Brings all widgets in line with the new inputs. The summary and the status are decided
// separately, so an existing summary stays visible above a progress or failure message.
void SummaryBody::setInputs(const SessionDetailInputs& inputs, BodyMode mode, double zoom) {
    // Copied because the buttons use the callback and canSummarize after this call has returned.
    inputs_ = inputs;
    const bool signedIn = inputs.account && inputs.account->isSignedIn();
    status_ = SummaryStatus::of(inputs, signedIn);
    // The two branches have different types, so the result is a temporary copy. Binding it to a
    // const reference keeps it alive to the end of the function.
    const std::optional<QString>& summary = inputs.session ? inputs.session->summary : std::nullopt;
    summary_->setVisible(summary.has_value());
    // The same text is not set again, so repeated inputs with an unchanged summary leave the view
    // as it is.
    if (summary && summary_->text() != *summary) summary_->setText(*summary);
    if (summary_->zoom() != zoom) summary_->setZoom(zoom);
    // With a summary the margin is its gutter rounded to whole pixels, 17.6 giving 18. Without one
    // there is no text to align with, and statusIndent_ is used.
    statusColumn_->setContentsMargins(summary ? int(std::lround(summary_->gutter())) : statusIndent_, 0, 0, 0);

    // A status has one kind, so the progress card and the status text are not visible together.
    // Both are given the text, and the hidden one has no effect.
    analyzing_->setVisible(status_.kind == SummaryStatus::Kind::analyzing);
    analyzingText_->setText(status_.text);
    const bool failed = status_.kind == SummaryStatus::Kind::failed;
    statusText_->setVisible(failed || status_.kind == SummaryStatus::Kind::muted);
    statusText_->setText(status_.text);
    // The status text grows with the summary: a zoom of 1.5 gives 19.5 pixels. The progress card
    // keeps the 13 set in the constructor.
    statusText_->setFont(ui::common::uiFont(13 * zoom));
    tintSummaryLabel(statusText_, failed ? core::theme::palette::warning : core::theme::palette::mutedText);
    retry_->setVisible(failed);
    footer_->setVisible(showsRegenerateFooter(inputs, mode));
}

void SummaryBody::regenerate() {
    // The conditions are checked again: the mode or the summariser may have changed since.
    const BodyMode mode = currentMode_ ? currentMode_() : BodyMode::summary;
    if (mode != BodyMode::summary || !inputs_.canSummarize) return;
    if (inputs_.onGenerateSummary) runInputCallback(inputs_.onGenerateSummary);
}

}  // namespace ui::sessiondetail

#include "moc_SummaryBody.cpp"  // meta-object code, compiled with this file
