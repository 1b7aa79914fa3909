/*
 * Keeps one page on screen for the step the model calls current, and replaces that page whenever a
 * signal reports a change in something the pages read. Signals lead to render, which sets the
 * counter, swaps the page, looks after the keyboard focus and ends in followStep, where the work
 * tied to arriving at a step is done. A page is never updated in place: buildPage picks the texts,
 * and stepPage lays them out and lets an action function fill the column of buttons. Some calls
 * made by render and followStep signal back into render, so the order of their lines matters.
 */
#include "ui/onboarding/OnboardingView.h"

#include "app/AppState.h"
#include "ui/common/Artwork.h"
#include "ui/common/Divider.h"
#include "ui/common/Look.h"
#include "ui/common/OverlayScrollers.h"
#include "ui/onboarding/OnboardingParts.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ui::onboarding {

using ui::common::color;
using ui::common::uiFont;
namespace palette = core::theme::palette;

namespace {

// Starts from the widget's own palette, so its other roles are kept. The palette stores the colour
// as resolved now; a widget shows a later value of the token only after another call.
void setTextColor(QWidget* widget, const core::theme::DynamicColor& token) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color(token));
    pal.setColor(QPalette::Text, color(token));
    widget->setPalette(pal);
}

// The lockup drawn in the text colour, 16 px high.
class LockupLabel final : public QLabel {
public:
    LockupLabel() {
        setObjectName(QStringLiteral("brandLockup"));
        // A pixmap has no text for a screen reader to speak, so the name is given here.
        setAccessibleName(QStringLiteral("Quillmere"));
        setPixmap(ui::common::Artwork::brandLockup(color(palette::text), devicePixelRatioF()));
    }
};

}  // namespace

// The view keeps references to the state and its model, so both must outlive it. The widgets are
// made before the connections and the closing render, because render uses counter_ and
// columnLayout_ without checking them.
OnboardingView::OnboardingView(app::AppState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      model_(state.onboarding()) {
    setObjectName(QStringLiteral("onboarding"));
    setAccessibleName(QStringLiteral("Onboarding"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color(palette::background));
    setPalette(pal);

    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("onboardingHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);
    row->addWidget(new LockupLabel, 0, Qt::AlignVCenter);
    row->addStretch(1);
    counter_ = new QLabel;
    counter_->setObjectName(QStringLiteral("stepCounter"));
    counter_->setFont(uiFont(12));
    setTextColor(counter_, palette::mutedText);
    row->addWidget(counter_, 0, Qt::AlignVCenter);
    screen->addWidget(header);
    screen->addWidget(new ui::common::Divider);

    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("onboardingScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so the paragraphs wrap again on a resize. That is
    // what lets the horizontal scroll bar stay off.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui::common::useOverlayScrollers(scroll_);
    auto* viewport = new QWidget;
    viewport->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(viewport);
    centring->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget;
    column_->setObjectName(QStringLiteral("onboardingColumn"));
    column_->setMaximumWidth(kColumnMaxWidth);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(kSideInset, kTopInset, kSideInset, kTopInset);
    columnLayout_->setSpacing(0);
    // This stretch stays last in the column and takes the spare height, which keeps a short page
    // at the top.
    columnLayout_->addStretch(1);
    // The column has the only stretch factor, so it takes the whole width until it reaches its
    // maximum; the two spacers then share the rest. A viewport 800 px wide gives a column of 560
    // with 120 on each side, and 472 for the text inside the side insets.
    centring->addStretch(0);
    centring->addWidget(column_, 1);
    centring->addStretch(0);
    scroll_->setWidget(viewport);
    scroll_->viewport()->setAutoFillBackground(false);
    screen->addWidget(scroll_, 1);

    connect(&model_, &app::OnboardingModel::changed, this, &OnboardingView::render);
    // A start that waits for onboarding: the way forward is what the user meets.
    connect(&model_, &app::OnboardingModel::recordingHeldBack, this, &OnboardingView::focusPageAction);
    // What the pages read besides the model.
    connect(&state_.live(), &app::LiveMeeting::sttModelStatusChanged, this, &OnboardingView::render);
    connect(&state_.live(), &app::LiveMeeting::diarizationStatusChanged, this, &OnboardingView::render);
    connect(&state_.prompts(), &app::Prompts::notificationDeliveryChanged, this, &OnboardingView::render);
    connect(&state_.loginItem(), &app::LoginItem::loginItemStateChanged, this, &OnboardingView::render);
    // Back from another program: permissions may have changed meanwhile.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
        // While the view is hidden nothing is asked; showEvent refreshes when it comes back.
        if (appState == Qt::ApplicationActive && isVisible()) model_.refresh();
    });
    // Puts the first page up while the view is still hidden, so moving the focus and marking the
    // step seen are left to showEvent.
    render();
}

// Makes up for what render and followStep leave out while the view is hidden. The refresh comes
// first, so that the step marked seen is read from the model after it.
void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.refresh();
    if (const std::optional<Step> current = model_.currentStep()) model_.markSeen(*current);
    // A widget of the window that already has the focus keeps it.
    if (!window()->focusWidget()) focusPageAction();
}

// Returns the first enabled primary or provider button at once, and remembers the first enabled
// secondary in case there is none. With an enabled secondary followed by an enabled primary the
// primary wins; if that primary is disabled, the secondary is returned. Skip links are not
// PageButtons, so they are never the answer.
QWidget* OnboardingView::pageAction() const {
    if (!page_) return nullptr;
    PageButton* secondaryAction = nullptr;
    for (PageButton* button : page_->findChildren<PageButton*>()) {
        if (!button->isEnabled()) continue;
        if (button->kind() != PageButton::Kind::secondary) return button;
        if (!secondaryAction) secondaryAction = button;
    }
    return secondaryAction;
}

void OnboardingView::focusPageAction() {
    if (QWidget* action = pageAction()) action->setFocus(Qt::OtherFocusReason);
}

// Rebuilds everything from the model and is the slot for all the change signals, so it has to cope
// with running again before an earlier run has finished.
void OnboardingView::render() {
    // The closing page applies the open-at-login default when it shows (once
    // a run); the state it reads back renders again before this goes on.
    if (model_.currentStep() == Step::extras) state_.loginItem().applyLoginItemDefault();
    const app::onboarding::State& s = model_.state();
    const std::optional<Step> current = app::onboarding::next(s);
    if (model_.showsStepCounter()) {
        const app::onboarding::Progress progress = app::onboarding::progress(s);
        // The step on show comes after those done, hence the one added: 2 done of a total of 6
        // reads "Step 3 of 6".
        counter_->setText(QStringLiteral("Step %1 of %2").arg(progress.done + 1).arg(progress.total));
        counter_->show();
    } else {
        counter_->hide();
        counter_->clear();
    }
    // The focus stays on the page when the page it was on is replaced.
    const QWidget* focused = window()->focusWidget();
    // Decided before the old page is hidden, since hiding a focused widget moves the focus away.
    // No focus at all counts as being on the page; a focus elsewhere in the window is left alone.
    const bool focusOnPage = !focused || (page_ && page_->isAncestorOf(focused));
    // If the login item call above rendered in between, page_ is already the page from that run,
    // and it is the one replaced here.
    if (page_) {
        page_->hide();
        // Deleted later, not now: render can be running inside a click on one of this page's own
        // buttons, as when the skip link calls the model, and that button must survive until its
        // signal has returned. Until then the page is still in the layout, but being hidden it
        // takes no room.
        page_->deleteLater();
    }
    if (current) {
        page_ = buildPage(*current);
        // Index 0 puts the page ahead of the closing stretch and of an old page still waiting to
        // be deleted.
        columnLayout_->insertWidget(0, page_);
        // Shown now, not on the layout's next pass: a hidden button cannot
        // take the window's focus, which would stay with the page just gone.
        if (isVisible()) page_->show();
    }
    if (focusOnPage && isVisible()) focusPageAction();
    // Comes last because marking a step seen renders again. By then the new page is in place, and
    // nothing is left here that could work on a page the inner run has replaced.
    followStep();
}

// Acts only when the step differs from the one handled last, so the many renders within one step
// do not repeat its work.
void OnboardingView::followStep() {
    const std::optional<Step> current = model_.currentStep();
    if (current == shownStep_) return;
    // Recorded before the calls below. When markSeen renders again, the inner followStep finds the
    // step unchanged and returns; set afterwards, the two would keep calling each other.
    shownStep_ = current;
    // With no current step shownStep_ is now empty, so a step that comes up later counts as new,
    // even the same one.
    if (!current) return;
    // The models page warms the models each time it comes up.
    if (*current == Step::models) state_.prewarmSpeechModels();
    if (isVisible()) model_.markSeen(*current);  // re-renders, with the same step
}

// Returns a page without a parent; render hands it to the column's layout. The action functions
// run before stepPage returns, so the buttons show the state at the moment of building.
QWidget* OnboardingView::buildPage(Step step) {
    using app::onboarding::Step;
    switch (step) {
    case Step::signIn:
        return stepPage(QStringLiteral("Welcome to Quillmere"),
                        QStringLiteral("Your notes are encrypted to your account, and stay on this computer unless "
                                       "you turn on sync — then they reach your phone too.\n\nSigning in also asks "
                                       "for read-only calendar access, so Quillmere knows which meeting it's taking "
                                       "notes for."),
                        [this](QVBoxLayout* c) { signInActions(c); });
    case Step::calendar:
        return stepPage(QStringLiteral("Connect your calendar"),
                        QStringLiteral("Meeting titles, attendees and what's coming up all come from your calendar. "
                                       "Without it Quillmere records audio but can't tell you what any of it was."
                                       "\n\nQuillmere connects to Google Calendar directly, read-only."),
                        [this](QVBoxLayout* c) { calendarActions(c); });
    case Step::microphone:
        return stepPage(QStringLiteral("Let Quillmere hear you"),
                        QStringLiteral("Microphone access captures your side of a conversation. Audio is transcribed "
                                       "on this computer and never uploaded."),
                        [this](QVBoxLayout* c) { microphoneActions(c); });
    case Step::systemAudio:
        return stepPage(QStringLiteral("…and everyone else"),
                        QStringLiteral("Meeting audio is recorded **separately** from your microphone — Quillmere "
                                       "listens to what this computer plays through its default output. Without it "
                                       "Quillmere hears only you, which is the single most common way it looks "
                                       "broken."),
                        [this](QVBoxLayout* c) { systemAudioActions(c); });
    case Step::notifications:
        return stepPage(QStringLiteral("Know when a meeting starts"),
                        QStringLiteral("Quillmere notices when a call begins and offers to take notes. Without "
                                       "notifications that offer has nowhere to appear."),
                        [this](QVBoxLayout* c) { notificationsActions(c); });
    case Step::models:
        return stepPage(QStringLiteral("Getting the models ready"),
                        QStringLiteral("Transcription runs entirely on this computer, so the models live here too. "
                                       "This happens once — better now than in the middle of your first meeting."),
                        [this](QVBoxLayout* c) { modelsActions(c); });
    case Step::extras:
        return stepPage(QStringLiteral("You're set up"),
                        QStringLiteral("Quillmere keeps running in the background, in the tray where your desktop "
                                       "has one. It'll offer to take notes when it spots a meeting, or you can start "
                                       "one yourself any time."),
                        [this](QVBoxLayout* c) { extrasActions(c); });
    }
    // For a value outside the cases: an empty widget and not null, because render inserts the
    // result without a check.
    return new QWidget;
}

// ---- the page template and its blocks

QWidget* OnboardingView::stepPage(const QString& title, const QString& body,
                                  const std::function<void(QVBoxLayout*)>& actions) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("onboardingPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setFont(uiFont(26, QFont::DemiBold));
    setTextColor(heading, palette::text);
    heading->setAccessibleName(title);
    layout->addWidget(heading);

    // One label per paragraph: a label's Markdown puts no space between them.
    auto* bodyColumn = new QVBoxLayout;
    bodyColumn->setSpacing(10);
    // Split at blank lines: the sign-in body gives two labels, the system audio body one.
    for (const QString& paragraph : body.split(QStringLiteral("\n\n"))) {
        auto* text = new QLabel;
        text->setObjectName(QStringLiteral("pageBody"));
        text->setTextFormat(Qt::MarkdownText);  // **bold**
        text->setText(paragraph);
        text->setWordWrap(true);
        text->setFont(uiFont(14));
        setTextColor(text, palette::mutedText);
        bodyColumn->addWidget(text);
    }
    layout->addLayout(bodyColumn);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignTop);
    // The column has no parent widget yet, so what the function adds has none either. Adding the
    // column to the page's layout below makes the page their parent, and they are deleted with it.
    actions(column);
    layout->addLayout(column);
    return page;
}

// The view is the context of the connection, so the action is not called once the view is gone.
// The button has no parent until it is put in a layout.
PageButton* OnboardingView::primary(const QString& label, bool busy, std::function<void()> action) {
    auto* button = new PageButton(PageButton::Kind::primary, label);
    button->setBusy(busy);
    connect(button, &QAbstractButton::clicked, this, std::move(action));
    return button;
}

PageButton* OnboardingView::secondary(const QString& label, std::function<void()> action) {
    auto* button = new PageButton(PageButton::Kind::secondary, label);
    connect(button, &QAbstractButton::clicked, this, std::move(action));
    return button;
}

// pageAction ranks this kind with the primary one, so an enabled provider button gets the focus
// ahead of a secondary.
PageButton* OnboardingView::providerButton(const QString& label, bool busy, std::function<void()> action) {
    auto* button = new PageButton(PageButton::Kind::provider, label, new GoogleGlyph);
    button->setBusy(busy);
    connect(button, &QAbstractButton::clicked, this, std::move(action));
    return button;
}

// Can return null, so a caller has to check before adding the link to a layout.
QWidget* OnboardingView::skipLink(Step step, const QString& label) {
    // These three cannot be skipped.
    if (step == Step::signIn || step == Step::calendar || step == Step::systemAudio) return nullptr;
    auto* link = new SkipLink(label);
    // The step is captured when the link is made. A click skips the step its page was built for,
    // whatever step is current by then.
    connect(link, &QAbstractButton::clicked, this, [this, step] { model_.skip(step); });
    return link;
}

}  // namespace ui::onboarding

#include "moc_OnboardingView.cpp"  // meta-object code, compiled with this file
