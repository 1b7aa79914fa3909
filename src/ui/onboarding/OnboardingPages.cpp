// The action column of each onboarding page, by the page's state: which notes
// and buttons stand there, and what each asks of the model or the state object.
#include "account/GoogleOAuth.h"
#include "app/AppState.h"
#include "ui/common/Artwork.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"
#include "ui/onboarding/OnboardingParts.h"
#include "ui/onboarding/OnboardingView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui::onboarding {

namespace {

using Kind = capture::SystemAudioProbeOutcome::Kind;

// A null widget is skipped, so callers can pass on a maker's result unchecked. The layout gives an
// added widget to the widget it lays out, which then owns it.
void addToColumn(QVBoxLayout* column, QWidget* widget) {
    if (widget) column->addWidget(widget);
}
// The alignment keeps the widget at its own width; without it the link would stretch over the
// column and the blank space beside its words would take clicks too.
void addLinkToColumn(QVBoxLayout* column, QWidget* widget) {
    if (widget) column->addWidget(widget, 0, Qt::AlignLeft);
}

// A spinner or a check mark, then a 13 px muted line.
QWidget* pageStatusRow(QWidget* leading, const QString& text) {
    // Takes over the leading widget, which must not be null because it goes into the layout
    // unchecked. The label gets all the stretch, so a long line wraps beside the mark.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("statusRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(leading, 0, Qt::AlignVCenter);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("statusLine"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ui::common::uiFont(13));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::common::color(core::theme::palette::mutedText));
    label->setPalette(pal);
    layout->addWidget(label, 1);
    return row;
}

NoteLine* warningNote(const QString& text) {
    return new NoteLine(text, QStringLiteral("exclamationmark.shield"), Tone::warning);
}
NoteLine* successNote(const QString& text) { return new NoteLine(text, QStringLiteral("checkmark"), Tone::success); }
NoteLine* neutralNote(const QString& text, const QString& symbol) { return new NoteLine(text, symbol, Tone::neutral); }

}  // namespace

// Like the other methods here, this reads the model once while filling the column and updates no
// widget afterwards, so a changed state shows only when the column is filled again. The lambdas
// capture the view and reach the model through it when they run.
void OnboardingView::signInActions(QVBoxLayout* column) {
    // What this build lacks is said before any click; the refusal a click on
    // "Sign in with Google" brings would only say part of it again.
    const std::optional<QString> needs = model_.signInNeeds();
    if (needs) addToColumn(column, warningNote(*needs));
    // With needs set and the missing client ID as the error, one note appears; with needs set and
    // another error, two. Without needs, whatever error there is gets shown.
    if (const std::optional<QString>& error = model_.signInError())
        if (!needs || *error != account::GoogleOAuth::missingClientIDMessage())
            addToColumn(column, warningNote(*error));
    addToColumn(column,
                providerButton(QStringLiteral("Sign in with Google"), model_.busy(), [this] { model_.signIn(); }));
}

// The error note comes before the connection test, so it can stand above either outcome.
void OnboardingView::calendarActions(QVBoxLayout* column) {
    if (const std::optional<QString>& error = model_.calendarError()) addToColumn(column, warningNote(*error));
    if (model_.state().googleCalendarConnected) {
        addToColumn(column, successNote(QStringLiteral("Google Calendar connected.")));
        // Continue passes false where the connect button passes model_.busy(): it starts no work
        // of its own and need not wait for any.
        addToColumn(column, primary(QStringLiteral("Continue"), false,
                                    [this] { model_.acknowledge(app::onboarding::Step::calendar); }));
    } else {
        addToColumn(column, providerButton(QStringLiteral("Connect Google Calendar"), model_.busy(),
                                           [this] { model_.connectCalendar(); }));
    }
}

void OnboardingView::microphoneActions(QVBoxLayout* column) {
    // Once access is granted the page offers Continue alone; the early return keeps the warning,
    // the retry and the skip link off it.
    if (model_.state().microphoneGranted) {
        addToColumn(column, successNote(QStringLiteral("Microphone access granted.")));
        addToColumn(column, primary(QStringLiteral("Continue"), false,
                                    [this] { model_.acknowledge(app::onboarding::Step::microphone); }));
        return;
    }
    // Linux has no microphone permission: the sound server answering is the grant.
    addToColumn(column, warningNote(QStringLiteral("The sound server isn't answering, so Quillmere can't hear your "
                                                   "microphone. Start PulseAudio or PipeWire, then check again.")));
    addToColumn(column, primary(QStringLiteral("Check again"), model_.busy(), [this] { model_.requestMicrophone(); }));
    addLinkToColumn(column, skipLink(app::onboarding::Step::microphone, QStringLiteral("Skip for now")));
}

// No branch here adds a skip link. The way on is Continue, which appears for the opened and
// confirmed outcomes alone; the others lead back to another check.
void OnboardingView::systemAudioActions(QVBoxLayout* column) {
    // The listening row is added on top of what follows, not instead of it: if the model still
    // holds an earlier outcome during a new check, that outcome's note and button stay below the
    // row.
    if (model_.probingSystemAudio())
        addToColumn(column, pageStatusRow(new ui::common::BusyIndicator(14),
                                          QStringLiteral("Listening to this computer's output…")));
    const std::optional<capture::SystemAudioProbeOutcome>& outcome = model_.systemAudioProbe();
    // Both lambdas capture the view and not the local outcome reference, so the buttons can keep
    // them after this method has returned.
    const auto check = [this] { model_.requestSystemAudio(); };
    // One press does two things in this order: the audio result is accepted, then the step is
    // acknowledged. Neither happens merely because a probe succeeded.
    const auto accept = [this] {
        model_.acceptSystemAudio();
        model_.acknowledge(app::onboarding::Step::systemAudio);
    };
    // With no outcome there is nothing to dereference below, so this return has to stay ahead of
    // the switch.
    if (!outcome) {
        addToColumn(column, primary(QStringLiteral("Allow meeting audio"), model_.busy(), check));
        return;
    }
    // There is no default case: a new kind without a case of its own would add no note and no
    // button, leaving the user without a way on.
    switch (outcome->kind) {
    case Kind::blocked:
        // The reason the tap gave is for the log, not the page.
        addToColumn(column, warningNote(QStringLiteral(
                                "Quillmere couldn't listen to this computer's output. It needs this to hear anyone but "
                                "you, so it can't be skipped — check that PulseAudio or PipeWire is running with an "
                                "output device, then press Check again.")));
        addToColumn(column, primary(QStringLiteral("Check again"), model_.busy(), check));
        break;
    case Kind::timedOut:
        addToColumn(column, neutralNote(QStringLiteral("The sound server hasn't answered yet — press Check again."),
                                        QStringLiteral("clock.arrow.circlepath")));
        addToColumn(column, primary(QStringLiteral("Check again"), model_.busy(), check));
        break;
    // Silence is not treated as a failure, since an idle computer plays nothing; the note is
    // neutral and the user may go on, just as after a confirmed probe.
    case Kind::opened:
        addToColumn(column,
                    neutralNote(QStringLiteral("The output opened, but nothing was playing. Quillmere re-checks "
                                               "during your first meeting and will say so if it hears nothing."),
                                QStringLiteral("waveform")));
        addToColumn(column, primary(QStringLiteral("Continue"), false, accept));
        break;
    case Kind::confirmed:
        addToColumn(column, successNote(QStringLiteral("Meeting audio is working.")));
        addToColumn(column, primary(QStringLiteral("Continue"), false, accept));
        break;
    }
}

// Two sources are read: the delivery state decides on a warning line, the model's granted flag
// decides between Continue and the retry. They are tested separately, so a warning can stand above
// either.
void OnboardingView::notificationsActions(QVBoxLayout* column) {
    const app::NotificationDelivery delivery = state_.prompts().notificationDelivery();
    // Never on Linux (no denied, banners-off or summary states), kept for the rule's sake.
    if (delivery != app::NotificationDelivery::ok)
        if (const std::optional<QString> line = app::menuBarLine(delivery)) addToColumn(column, warningNote(*line));
    if (model_.state().notificationsGranted) {
        addToColumn(column, successNote(QStringLiteral("Notifications will be delivered.")));
        addToColumn(column, primary(QStringLiteral("Continue"), false,
                                    [this] { model_.acknowledge(app::onboarding::Step::notifications); }));
        return;
    }
    // Neutral and not a warning, because meeting offers still have the app's own panel to appear
    // in.
    addToColumn(column, neutralNote(QStringLiteral("No notification service answered. Meeting offers still appear in "
                                                   "Quillmere's own panel."),
                                    QStringLiteral("bubble.left")));
    addToColumn(column,
                primary(QStringLiteral("Check again"), model_.busy(), [this] { model_.requestNotifications(); }));
    addLinkToColumn(column, skipLink(app::onboarding::Step::notifications, QStringLiteral("Skip for now")));
}

void OnboardingView::modelsActions(QVBoxLayout* column) {
    using Stt = transcription::SttModelStatus::Kind;
    // The mark and the way on follow different tests. This one looks at the speech model alone and
    // picks check mark or spinner; modelsBothReady() decides on the Continue button. With speech
    // ready and the speaker model loading, the page shows a check mark and still offers just the
    // background link.
    const bool sttReady = state_.live().sttModelStatus().kind == Stt::ready;
    // Both branches below set this, which pageStatusRow() relies on.
    QWidget* leading = nullptr;
    if (sttReady) {
        auto* check = new QLabel;
        check->setObjectName(QStringLiteral("modelsReadyMark"));
        // Drawn at 14 by 14, the size given to the spinner, so the status text keeps its place
        // when one replaces the other. The pixel ratio is passed along to keep the mark sharp on
        // scaled screens.
        check->setPixmap(ui::common::Artwork::render(QStringLiteral("checkmark"), QSizeF(14, 14),
                                                     ui::common::color(core::theme::palette::online),
                                                     check->devicePixelRatioF()));
        leading = check;
    } else {
        leading = new ui::common::BusyIndicator(14);  // also when loading failed
    }
    addToColumn(column, pageStatusRow(leading, model_.modelsStatusLine()));
    if (model_.modelsBothReady()) {
        addToColumn(column, primary(QStringLiteral("Continue"), false,
                                    [this] { model_.acknowledge(app::onboarding::Step::models); }));
        return;
    }
    const bool speakerLoading =
        state_.live().diarizationStatus().kind == transcription::DiarizationStatus::Kind::loading;
    // The link is there whenever a model is not ready, so a slow or failed load does not hold the
    // user on this page. Its wording depends on the speaker model's status alone.
    addLinkToColumn(column,
                    skipLink(app::onboarding::Step::models,
                             speakerLoading ? QStringLiteral("Continue - finish the speaker model in the background")
                                            : QStringLiteral("Continue in the background")));
}

void OnboardingView::extrasActions(QVBoxLayout* column) {
    auto* toggle = new QCheckBox(QStringLiteral("Open Quillmere at login"));
    toggle->setObjectName(QStringLiteral("openAtLogin"));
    toggle->setAccessibleName(toggle->text());
    toggle->setFont(ui::common::uiFont(13));
    toggle->setCursor(Qt::PointingHandCursor);
    // Any state other than enabled leaves the box unchecked.
    toggle->setChecked(state_.loginItem().loginItemState() == app::LoginItemState::enabled);
    // The state object flips the entry by its own state; the box follows the state it reads back.
    connect(toggle, &QCheckBox::clicked, this, [this] { state_.loginItem().toggleLoginItem(); });
    addLinkToColumn(column, toggle);
    // The last page calls advance() where the other pages' Continue buttons call acknowledge().
    addToColumn(column, primary(QStringLiteral("Start using Quillmere"), false,
                                [this] { model_.advance(app::onboarding::Step::extras); }));
}

}  // namespace ui::onboarding
