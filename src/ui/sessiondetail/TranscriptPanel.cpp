/*
 * Runs the transcript panel: its header, find, copying and speaker naming, and the path of the
 * lines into the list. setInputs leads to refresh, which picks the segments or first loads them;
 * requestBuild works out the confirmed lines on a queue, built takes the result back, and
 * applyLive joins the live lines and fills the model. New hypotheses go straight to applyLive.
 * Before the first opening inputs are only stored. The find and rename state lives in the
 * SessionDetailState passed in, and generation_ tells the newest build from outdated ones.
 */
#include "ui/sessiondetail/TranscriptPanel.h"

#include "account/AccountManager.h"
#include "app/DeveloperAccess.h"
#include "core/Log.h"
#include "sessions/PersonIdentity.h"
#include "sessions/SpeakerLabels.h"
#include "sessions/TranscriptCopy.h"
#include "ui/common/Buttons.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"
#include "ui/sessiondetail/SpeakerRenameForm.h"
#include "ui/sessiondetail/TranscriptLineModel.h"
#include "ui/sessiondetail/TranscriptListView.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#ifndef QUILLMERE_PRIVACY_POLICY_URL
// Used only when the build defines no address of its own. Either one still has to pass
// privacyPageAddress before it is opened.
#define QUILLMERE_PRIVACY_POLICY_URL "https://quillmere.ai/privacy"
#endif

namespace ui::sessiondetail {

namespace {

// The button is made without a parent; the constructor's layouts take it over when it is added to
// them.
ui::common::IconButton* panelIcon(const QString& symbol, const QString& label, int side, qreal symbolPixels) {
    auto* b = new ui::common::IconButton(symbol, label);
    b->setFixedSize(side, side);
    b->setSymbolPixels(symbolPixels);
    ui::common::setTooltip(b, label, std::nullopt, ui::common::TooltipEdge::top);
    return b;
}

}  // namespace

// ---- small parts

FindCapsule::FindCapsule(QWidget* parent) : QWidget(parent) { setFixedHeight(30); }

void FindCapsule::paintEvent(QPaintEvent*) {
    namespace palette = core::theme::palette;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ui::common::color(palette::border), 1));
    p.setBrush(ui::common::color(palette::surface));
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height as radius makes the ends full half circles: 30 px less the inset is 29, so
    // the radius is 14.5.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// ---- the panel

TranscriptPanel::TranscriptPanel(SessionDetailState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      findButton_(panelIcon(QStringLiteral("magnifyingglass"), QStringLiteral("Find in transcript"), kIconSide, 13)),
      capsule_(new FindCapsule),
      field_(new QLineEdit),
      counter_(new QLabel),
      up_(panelIcon(QStringLiteral("chevron.up"), QStringLiteral("Previous match"), 18, 10)),
      down_(panelIcon(QStringLiteral("chevron.down"), QStringLiteral("Next match"), 18, 10)),
      close_(panelIcon(QStringLiteral("xmark"), QStringLiteral("End find"), 18, 10)),
      devButton_(panelIcon(QStringLiteral("info.circle"), QStringLiteral("Developer diagnostics"), kIconSide, 13)),
      statsButton_(
          panelIcon(QStringLiteral("slider.horizontal.3"), QStringLiteral("Sound settings and stats"), kIconSide, 13)),
      copyButton_(panelIcon(QStringLiteral("doc.on.doc"), QStringLiteral("Copy the full transcript with timecodes"),
                            kIconSide, 13)),
      hideButton_(panelIcon(QStringLiteral("minus"), QStringLiteral("Hide transcript"), kIconSide, 13)),
      model_(new TranscriptLineModel(this)),
      delegate_(new TranscriptDelegate(*model_, this)),
      list_(new TranscriptListView(*model_, *delegate_)),
      form_(new SpeakerRenameForm(this)) {
    setObjectName(QStringLiteral("transcriptPanelContent"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(4);
    row->addWidget(findButton_);
    row->addWidget(capsule_);
    row->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{devButton_, statsButton_, copyButton_, hideButton_})
        row->addWidget(w);
    col->addWidget(header);
    col->addWidget(list_, 1);

    auto* find = new QHBoxLayout(capsule_);
    find->setContentsMargins(10, 0, 10, 0);
    find->setSpacing(6);
    field_->setPlaceholderText(QStringLiteral("Find"));
    field_->setAccessibleName(QStringLiteral("Find"));
    field_->setFrame(false);
    field_->setFixedWidth(130);
    field_->setFont(ui::common::uiFont(13));
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Lets eventFilter see Escape and the loss of focus, for which QLineEdit has no fitting signal
    // here.
    field_->installEventFilter(this);
    counter_->setFont(ui::common::uiFont(11));
    QPalette muted = counter_->palette();
    muted.setColor(QPalette::WindowText, ui::common::color(core::theme::palette::mutedText));
    counter_->setPalette(muted);
    for (QWidget* w : std::initializer_list<QWidget*>{field_, counter_, up_, down_, close_}) find->addWidget(w);
    capsule_->hide();
    for (ui::common::IconButton* b : {up_, down_, close_}) b->setSymbolColor(core::theme::palette::mutedText);

    connect(findButton_, &QAbstractButton::clicked, this, &TranscriptPanel::startFind);
    connect(close_, &QAbstractButton::clicked, this, &TranscriptPanel::endFind);
    connect(up_, &QAbstractButton::clicked, this, [this] { stepFind(-1); });
    connect(down_, &QAbstractButton::clicked, this, [this] { stepFind(1); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { stepFind(1); });
    // textEdited is sent for the user's typing and not for clear(), so startFind and endFind can
    // empty the field without coming back here. Each edit starts again at the first match.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.findQuery = text;
        state_.findCursor = 0;
        recomputeMatches();
        scrollToCurrentMatch();
    });
    connect(copyButton_, &QAbstractButton::clicked, this, &TranscriptPanel::copyTranscript);
    connect(hideButton_, &QAbstractButton::clicked, this, [this] {
        if (onHide) onHide();
    });
    connect(statsButton_, &QAbstractButton::clicked, this, [this] {
        if (onStatsClicked) onStatsClicked(statsButton_);
    });
    connect(devButton_, &QAbstractButton::clicked, this, [this] {
        if (onDevStatsClicked) onDevStatsClicked(devButton_);
    });

    list_->onScrolledAway = [this](bool away) { state_.transcriptScrolledUp = away; };
    list_->onBadgeClicked = [this](int row) { openRenameForm(row); };
    list_->onRenameRequested = [this](int row) { openRenameForm(row); };
    // A reset drops the widgets set on rows, so the consent row gets its widget anew. The list
    // connected to the model earlier, so its own reset has run by then.
    connect(model_, &QAbstractItemModel::modelReset, this, &TranscriptPanel::installConsent);
    // The pointer given out leads into inputs_.session, so it must not be kept beyond the next
    // setInputs. Null stands for no note or no attribution for that speaker.
    delegate_->setAttributions([this](std::int64_t speakerId) -> const sessions::SpeakerAttribution* {
        if (!inputs_.session) return nullptr;
        for (const sessions::SpeakerAttribution& a : inputs_.session->speakerAttributions)
            if (a.speakerId == speakerId) return &a;
        return nullptr;
    });

    form_->onCommit = [this](const QString& name) { commitSpeakerName(form_->content().speakerId, name); };
    // The speaker is read first, then the rename state is cleared and the form hidden, and only
    // then does the callback run. New inputs that it may bring about then meet no open form.
    form_->onAccept = [this] {
        const std::int64_t speaker = form_->content().speakerId;
        state_.renamingBadgeID.reset();
        form_->hide();
        if (inputs_.onAcceptSpeakerSuggestion && inputs_.session)
            runInputCallback(inputs_.onAcceptSpeakerSuggestion, inputs_.session->id, int(speaker));
    };
    form_->onDismiss = [this] {
        const std::int64_t speaker = form_->content().speakerId;
        state_.renamingBadgeID.reset();
        form_->hide();
        if (inputs_.onDismissSpeakerSuggestion && inputs_.session)
            runInputCallback(inputs_.onDismissSpeakerSuggestion, inputs_.session->id, int(speaker));
    };
    form_->onOpenPerson = [this] {
        // A copy, so that it stays valid whatever happens to the form's content before the
        // callback uses it.
        const std::optional<sessions::SpeakerAttribution> a = form_->content().attribution;
        state_.renamingBadgeID.reset();
        form_->hide();
        if (a && inputs_.onOpenPerson)
            runInputCallback(inputs_.onOpenPerson, sessions::PersonIdentity::identity(a->name, a->email));
    };
    form_->onClosed = [this] { state_.renamingBadgeID.reset(); };

    installConsent();
    updateHeader();
}

TranscriptPanel::~TranscriptPanel() = default;

bool TranscriptPanel::showsDeveloperIcon(const account::AccountManager* account, const QSet<QString>& userIDs,
                                         const QSet<QString>& emails) {
    // The last test also guards the dereference below: a signed-in account may have no user.
    if (!account || !account->isSignedIn() || !account->state().user) return false;
    const account::SessionUser& user = *account->state().user;
    return app::DeveloperAccess::qualifies(user.id, user.email, userIDs, emails);
}

QString TranscriptPanel::emptyMessage(const SessionDetailInputs& inputs) {
    using Kind = transcription::SttModelStatus::Kind;
    // A note that is not live ignores the model's status. For a live one, idle and ready both fall
    // through to the listening text.
    if (!inputs.isLive) return QStringLiteral("No transcript.");
    switch (inputs.modelStatus.kind) {
    case Kind::loadingModel:
        return QStringLiteral("Preparing on-device model\u2026 recording continues and the transcript will catch up");
    case Kind::failed: return QStringLiteral("Transcription unavailable: ") + inputs.modelStatus.message;
    case Kind::idle:
    case Kind::ready: break;
    }
    return QStringLiteral("Listening\u2026");
}

void TranscriptPanel::installConsent() {
    const QModelIndex first = model_->index(0);
    // Calling this again is cheap and does nothing while the widget is in place, so applyLive can
    // call it after each change of lines.
    if (list_->indexWidget(first)) return;
    auto* consent = new QWidget;
    auto* row = new QHBoxLayout(consent);
    row->setContentsMargins(0, 6, 0, 4);
    row->setSpacing(3);
    auto* text = new QLabel(TranscriptLineModel::consentText());
    text->setFont(ui::common::uiFont(11.5));
    // Inside a list's viewport a label draws with the viewport's role (Text), so every role is tinted.
    QPalette muted = text->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        muted.setColor(role, ui::common::color(core::theme::palette::mutedText));
    text->setPalette(muted);
    auto* more = new QPushButton(QStringLiteral("Learn more \u203A"));
    more->setObjectName(QStringLiteral("learnMore"));
    more->setAccessibleName(more->text());
    more->setFlat(true);
    more->setFocusPolicy(Qt::TabFocus);  // no focus ring after a click
    more->setCursor(Qt::PointingHandCursor);
    more->setFont(ui::common::uiFont(11.5, QFont::DemiBold));
    more->setPalette(muted);
    more->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    connect(more, &QPushButton::clicked, this, &TranscriptPanel::openPrivacyPage);
    row->addStretch(1);
    row->addWidget(text);
    row->addWidget(more);
    row->addStretch(1);
    // The row's height comes from the delegate, not from the widget laid over it, so the delegate
    // has to be told how tall the widget wants to be.
    delegate_->setConsentHeight(consent->sizeHint().height());
    list_->setIndexWidget(first, consent);
}

std::optional<QUrl> TranscriptPanel::privacyPageAddress(const QString& configured) {
    // StrictMode refuses malformed text that the default mode would try to mend. QUrl gives the
    // scheme in lower case, so the comparison needs no case folding.
    const QUrl url(configured, QUrl::StrictMode);
    // Only an https address leaves for the browser.
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) return std::nullopt;
    return url;
}

void TranscriptPanel::openPrivacyPage() {
    if (const std::optional<QUrl> url = privacyPageAddress(QStringLiteral(QUILLMERE_PRIVACY_POLICY_URL)))
        QDesktopServices::openUrl(*url);
    else
        core::Log::app().error(QStringLiteral("The privacy page address is not https; not opened"));
}

// ---- inputs and the display lines

void TranscriptPanel::setInputs(const SessionDetailInputs& inputs, double zoom) {
    // Read before inputs_ is replaced. Notes are compared by identifier, so a new snapshot of the
    // same note is not a switch; no note counts as an empty identifier.
    const QString before = inputs_.session ? inputs_.session->id : QString();
    inputs_ = inputs;
    const QString now = inputs_.session ? inputs_.session->id : QString();
    if (before != now) {
        pendingLatest_ = true;
        // The form belongs to a line of the other note; the line it names is kept.
        if (form_->isVisible()) {
            // Saved and put back around hide(), so that a call of onClosed, which clears it, does
            // not lose it.
            const std::optional<QUuid> naming = state_.renamingBadgeID;
            form_->hide();
            state_.renamingBadgeID = naming;
        }
        // The loaded transcript and a copy still waiting for one belong to the note just left.
        loaded_.reset();
        copyWhenLoaded_ = false;
    }
    if (zoom != zoom_) {
        zoom_ = zoom;
        delegate_->setZoom(zoom, state_.zoomLevel);
        // A zoom changes the row heights, and no model signal would tell the list about it.
        list_->doItemsLayout();
    }
    // The page ends find when it seeds itself for a note.
    if (!state_.isFinding && !capsule_->isHidden()) endFind();
    updateHeader();
    // Before the first opening the inputs are only kept; the refresh in setOpen builds from them.
    if (!everOpened_) return;
    if (!state_.panelOpen) {
        stale_ = true;
        return;
    }
    refresh();
}

void TranscriptPanel::setLiveHypotheses(const app::TrackTexts& texts, const app::TrackTimes& starts) {
    inputs_.liveHypotheses = texts;
    inputs_.liveHypothesisStarts = starts;
    if (!everOpened_) return;
    if (!state_.panelOpen) {
        stale_ = true;
        return;
    }
    // Only the live lines can have changed, so the confirmed ones are taken as last built and no
    // build is requested.
    applyLive();
}

void TranscriptPanel::setOpen(bool open) {
    if (!open) {
        // Closing ends find but keeps the built lines. Opening refreshes, and requestBuild does
        // nothing if the segments and the handle are still the same.
        endFind();
        return;
    }
    everOpened_ = true;
    pendingLatest_ = true;
    refresh();
}

std::optional<QString> TranscriptPanel::myHandle() const {
    // No handle unless someone is signed in. requestBuild compares the handle too, so signing in
    // or out leads to a new build.
    if (!inputs_.account || !inputs_.account->isSignedIn() || !inputs_.account->state().user) return std::nullopt;
    return inputs_.account->state().user->handle;
}

const sessions::Session* TranscriptPanel::wholeSession() const {
    if (!inputs_.session) return nullptr;
    if (inputs_.session->hasTranscript()) return inputs_.session.get();
    // The loaded copy serves only while it fits the note: one with 40 segments is no longer used
    // once the note counts 41, and refresh then loads again.
    if (loaded_ && loaded_->id == inputs_.session->id && loaded_->segments.size() == inputs_.session->segments.size())
        return loaded_.get();
    return nullptr;
}

void TranscriptPanel::refresh() {
    stale_ = false;
    model_->setEmptyMessage(inputs_.session ? emptyMessage(inputs_) : QString());
    if (!inputs_.session) return;
    const sessions::Session* whole = wholeSession();
    if (!whole && inputs_.session->segments.empty()) {
        // A note without segments is built as an empty list, which lets the model show its empty
        // message and any live lines.
        requestBuild({}, myHandle());
    } else if (!whole) {
        // A listed note is its header: its lines are read off this thread first.
        if (loadingID_ != inputs_.session->id && inputs_.onLoadTranscript) {
            // Remembered until the answer comes, so that repeated refreshes do not start a second
            // load of the same note.
            loadingID_ = inputs_.session->id;
            loadWhole(QPointer<TranscriptPanel>(this), loadingID_, inputs_.onLoadTranscript);
        }
    } else {
        requestBuild(whole->segments, myHandle());
    }
    // While a new build is under way, the last one stays in use with the current live text.
    if (built_) applyLive();
}

QCoro::Task<> TranscriptPanel::loadWhole(QPointer<TranscriptPanel> self, QString id,
                                         std::function<QCoro::Task<app::SessionSnapshot>()> load) {
    // The arguments are taken by value because they must outlive the wait. The QPointer turns null
    // if the panel is deleted meanwhile, and the answer is then dropped.
    app::SessionSnapshot whole = co_await load();
    if (self) self->loaded(id, std::move(whole));
}

void TranscriptPanel::loaded(const QString& id, app::SessionSnapshot whole) {
    // Cleared only by the load it names: a late answer for an earlier note must not release the
    // newer one. Clearing comes before the checks, so a load without a result can be tried again.
    if (loadingID_ == id) loadingID_.clear();
    if (!inputs_.session || inputs_.session->id != id || !whole || !whole->hasTranscript()) return;
    loaded_ = std::move(whole);
    if (state_.panelOpen) refresh();
    // The flag is taken down before the call, since copyTranscript sets it again if it still finds
    // no whole session.
    if (std::exchange(copyWhenLoaded_, false)) copyTranscript();
}

void TranscriptPanel::requestBuild(const sessions::Session::Transcript& segments,
                                   const std::optional<QString>& handle) {
    // Unchanged lines (a notes keystroke republishes the note) build nothing.
    if (requestedSegments_ && *requestedSegments_ == segments && requestedHandle_ == handle) return;
    // Compared with the last request and not the last result, so lines whose build is still queued
    // are not queued twice.
    requestedSegments_ = segments;
    requestedHandle_ = handle;
    // The number is kept twice: generation_ for the check in built, and the shared latestRequest_
    // for the worker. If 5, 6 and 7 are asked for while the queue is busy, the worker skips 5 and
    // 6 and builds only 7.
    const int generation = ++generation_;
    latestRequest_->store(generation);
    building_ = true;
    // Everything is captured by value. Holding base keeps the previous build alive while its echo
    // verdicts and lines are read on the worker.
    queue_.async([this, generation, latest = latestRequest_, segments, handle, base = built_] {
        if (latest->load() != generation) return;  // a newer request is queued behind
        const std::vector<sessions::Session::Segment> plain = sessions::withoutWordTimings(segments);
        auto result = std::make_shared<Built>();
        result->confirmed = TranscriptLines::confirmed(plain, handle, base ? &base->confirmed : nullptr);
        result->showLabels = sessions::SpeakerLabels::shouldShowLabels(plain);
        // Compared here, so that the list's diff does not walk the unchanged lines again.
        if (base) {
            // The pointer shares ownership of the whole build but points at its lines, as the one
            // in applyLive does, so the model can recognise the list it shows. known.base is weak,
            // so builds do not keep one another alive in a chain.
            result->known.base =
                std::shared_ptr<const std::vector<TranscriptLines::Line>>(base, &base->confirmed.lines);
            result->known.sameHead = TranscriptLineModel::sameHead(base->confirmed.lines, result->confirmed.lines);
        }
        // Queued, so built runs on the panel's thread and built_ and the model are not touched
        // from the worker.
        QMetaObject::invokeMethod(
            this, [this, generation, result] { built(generation, result); }, Qt::QueuedConnection);
    });
}

void TranscriptPanel::built(int generation, std::shared_ptr<const Built> result) {
    // The worker's own check is not enough: a newer request may have come while this build was
    // running or its result was waiting.
    if (generation != generation_) return;  // stale
    building_ = false;
    std::shared_ptr<const Built> previous = std::exchange(built_, std::move(result));
    // Done before the old build is handed over, so that the model has let go of its share and the
    // worker's can be the last.
    if (state_.panelOpen) applyLive();
    // Thousands of lines no longer shown are freed on the worker, not between two frames.
    if (previous) queue_.async([previous = std::move(previous)] {});
}

void TranscriptPanel::applyLive() {
    if (!built_) return;
    std::vector<TranscriptLines::Line> live =
        TranscriptLines::live(built_->confirmed, inputs_.liveHypotheses, inputs_.liveHypothesisStarts);
    // Shares ownership of built_ and points at its lines. The same build gives the same address
    // each time, which is what holds compares before it looks at the live lines.
    std::shared_ptr<const std::vector<TranscriptLines::Line>> confirmed(built_, &built_->confirmed.lines);
    // A redraw that changed no line (a notes keystroke) leaves the list and the matches alone.
    if (!model_->holds(confirmed, live)) {
        // Set before the lines, because the list measures a few new rows while they are being
        // inserted.
        model_->setShowLabels(built_->showLabels);
        model_->setLines(std::move(confirmed), std::move(live), built_->known);
        installConsent();
        // Matches are stored as line indexes and offsets, which no longer fit once the lines have
        // changed.
        if (state_.isFinding) recomputeMatches();
    }
    // The request waits until there is a build and the panel is visible, and is then used up, so
    // later updates do not pull the reader to the end.
    if (pendingLatest_ && isVisible()) {
        pendingLatest_ = false;
        list_->scrollToLatest();
    }
}

// ---- find

void TranscriptPanel::startFind() {
    state_.isFinding = true;
    findButton_->hide();
    capsule_->show();
    field_->clear();
    recomputeMatches();
    // Once the field is on screen.
    QTimer::singleShot(0, this, [this] {
        // Find may have ended before this turn came; the focus is then left where it is.
        if (!state_.isFinding) return;
        state_.findFocused = true;
        field_->setFocus(Qt::OtherFocusReason);
    });
}

void TranscriptPanel::endFind() {
    // The capsule counts as well: setInputs calls this when the state already says that find is
    // over but the capsule still shows, and the marks must go then too.
    const bool wasFinding = state_.isFinding || capsule_->isVisible();
    state_.isFinding = false;
    state_.findQuery.clear();
    state_.findCursor = 0;
    state_.findFocused = false;
    field_->clear();
    capsule_->hide();
    findButton_->show();
    // Runs after the state is cleared, so it finds no query and removes the matches and their
    // marks.
    if (wasFinding) recomputeMatches();
}

void TranscriptPanel::stepFind(int delta) {
    const int n = int(occurrences_.size());
    if (n == 0) return;
    // The second + n is there because % keeps the sign in C++: with 5 matches, one step back from
    // 0 gives -1, then 4. One step on from 4 gives 0.
    state_.findCursor = ((effectiveCursor() + delta) % n + n) % n;
    applyMarks();
    scrollToCurrentMatch();
}

int TranscriptPanel::effectiveCursor() const {
    const int n = int(occurrences_.size());
    // findCursor can point past the end when the matches become fewer: 6 with 3 matches is read as
    // 2. The stored value is left alone, and -1 means that there is no match.
    return n == 0 ? -1 : std::clamp(state_.findCursor, 0, n - 1);
}

void TranscriptPanel::recomputeMatches() {
    occurrences_.clear();
    const QString query = state_.findQuery.trimmed();
    if (state_.isFinding && !query.isEmpty()) {
        QStringList texts;
        texts.reserve(qsizetype(model_->lineCount()));
        // One text for each line, live ones included, in model order, so an occurrence's lineIndex
        // can be used directly as a line index of the model.
        for (std::size_t i = 0; i < model_->lineCount(); ++i) texts.push_back(model_->line(i).text());
        occurrences_ = sessions::TranscriptFind::occurrences(texts, query);
    }
    applyMarks();
}

void TranscriptPanel::applyMarks() {
    const QString query = state_.findQuery.trimmed();
    const int n = int(occurrences_.size());
    const int current = effectiveCursor();
    TranscriptDelegate::Marks marks;
    for (int i = 0; i < n; ++i) {
        const sessions::TranscriptFind::Occurrence& o = occurrences_[std::size_t(i)];
        // Marks are grouped by line, and only the match at the cursor is flagged as current.
        marks[o.lineIndex].push_back({o.offset, i == current});
    }
    // A mark holds only its offset; all share the length of the trimmed query, which must be the
    // same text that recomputeMatches searched for.
    delegate_->setMarks(std::move(marks), query.size());
    const bool counting = state_.isFinding && !query.isEmpty();
    // The cursor counts from 0 and the display from 1, so cursor 2 of 12 matches reads 3/12.
    const QString counter = n > 0 ? QStringLiteral("%1/%2").arg(current + 1).arg(n) : QStringLiteral("0/0");
    counter_->setText(counting ? counter : QString());
    counter_->setAccessibleName(counting ? counter : QString());
    counter_->setVisible(counting);
    up_->setEnabled(n > 0);
    down_->setEnabled(n > 0);
    // The marks reach the delegate without passing through the model, so no data change would
    // repaint the rows.
    list_->viewport()->update();
}

void TranscriptPanel::scrollToCurrentMatch() {
    const int current = effectiveCursor();
    if (current < 0) return;
    const std::size_t line = occurrences_[std::size_t(current)].lineIndex;
    if (line < model_->lineCount()) list_->centreRow(TranscriptLineModel::rowOfLine(line));
}

bool TranscriptPanel::eventFilter(QObject* watched, QEvent* event) {
    // Escape is consumed here and goes no further than the field. The loss of focus is only noted,
    // and the field still gets that event.
    if (watched == field_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        endFind();
        return true;
    }
    if (watched == field_ && event->type() == QEvent::FocusOut) state_.findFocused = false;
    return QWidget::eventFilter(watched, event);
}

// ---- header

void TranscriptPanel::updateHeader() {
    devButton_->setVisible(
        showsDeveloperIcon(inputs_.account, app::DeveloperAccess::userIDs(), app::DeveloperAccess::emails()));
    // A note known only by its header still counts its segments, so the button shows before the
    // text is loaded; copyTranscript then fetches it.
    copyButton_->setVisible(inputs_.session && !inputs_.session->segments.empty());
    updateCopyTick();
}

void TranscriptPanel::updateCopyTick() {
    const QString symbol = state_.didCopyTranscript ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
    // The header is updated on every change of the note: an unchanged icon is not painted again.
    if (copyButton_->symbol() != symbol) copyButton_->setSymbol(symbol);
}

void TranscriptPanel::copyTranscript() {
    const sessions::Session* whole = wholeSession();
    if (!whole) {
        // The copy is put off until loaded calls this again. A load that refresh has already
        // started is joined, not repeated.
        copyWhenLoaded_ = true;
        if (inputs_.session && loadingID_ != inputs_.session->id && inputs_.onLoadTranscript) {
            loadingID_ = inputs_.session->id;
            loadWhole(QPointer<TranscriptPanel>(this), loadingID_, inputs_.onLoadTranscript);
        }
        return;
    }
    // From the stored segments, not the display lines.
    QGuiApplication::clipboard()->setText(sessions::transcriptForCopy(*whole, true));
    if (onCopied) onCopied();
}

// ---- naming a speaker

void TranscriptPanel::openRenameForm(int row) {
    const TranscriptLineModel::Line* line = model_->lineAt(row);
    const sessions::Session::Segment* s = line ? line->segment() : nullptr;
    // Only a line with a stored segment and a speakerId of 0 or more can be named; other rows
    // leave the form and the state untouched.
    if (!s || !s->speakerId || *s->speakerId < 0 || !inputs_.session) return;
    const std::int64_t speaker = *s->speakerId;
    state_.renamingBadgeID = s->id;
    // A placeholder label is no name to edit, so the draft starts empty; a real name is offered
    // for correction.
    state_.speakerNameDraft = sessions::SpeakerLabels::isPlaceholder(s->speaker) ? QString() : s->speaker;
    state_.speakerNameError.reset();
    SpeakerRenameForm::Content content;
    content.speakerId = speaker;
    content.current = s->speaker;
    for (const sessions::SpeakerAttribution& a : inputs_.session->speakerAttributions)
        if (a.speakerId == speaker) {
            content.attribution = a;
            break;
        }
    // Suggestions need the whole transcript. While only the header is there, the form opens
    // without them.
    if (const sessions::Session* whole = wholeSession())
        content.suggestions =
            sessions::SpeakerLabels::suggestions(whole->candidateNames(), speaker, whole->segments.toVector());
    // The link needs a named attribution that is more than a suggestion, and a callback to open
    // the person with.
    content.offersPersonLink = content.attribution &&
                               content.attribution->state != sessions::SpeakerAttribution::State::suggested &&
                               !content.attribution->name.isEmpty() && bool(inputs_.onOpenPerson);
    content.draft = state_.speakerNameDraft;
    const QModelIndex index = model_->index(row);
    QRectF badge = delegate_->geometry(row).badge.translated(list_->visualRect(index).topLeft());
    // A row without a badge area has no small target to point at, so the form is anchored to the
    // whole row.
    if (badge.isEmpty()) badge = QRectF(list_->visualRect(index));
    const QRect anchor(list_->viewport()->mapToGlobal(badge.topLeft().toPoint()), badge.size().toSize());
    form_->present(content, anchor);
}

void TranscriptPanel::commitSpeakerName(std::int64_t speakerId, const QString& name) {
    state_.speakerNameDraft = name;
    if (inputs_.onRenameSpeaker && inputs_.session) {
        // The callback and the identifier are copied, because the rename may lead to setInputs,
        // which replaces inputs_ while the call is still running.
        const auto rename = inputs_.onRenameSpeaker;
        const QString id = inputs_.session->id;
        // A returned text is a refusal: the form stays open with the message, and renamingBadgeID
        // and the draft are kept for another try.
        if (std::optional<QString> refusal = rename(id, int(speakerId), name)) {
            state_.speakerNameError = refusal;
            form_->showError(refusal);
            return;
        }
    }
    state_.speakerNameError.reset();
    state_.renamingBadgeID.reset();
    form_->hide();
}

}  // namespace ui::sessiondetail

#include "moc_TranscriptPanel.cpp"  // meta-object code, compiled with this file
