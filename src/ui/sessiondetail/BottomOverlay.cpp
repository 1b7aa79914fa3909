/*
 * Lays the transcript panel, its controls and the pill for generating notes over the bottom of a
 * session's page. Inputs arrive through setInputs(), which decides what the buttons offer; clicks
 * on either toggle go to setPanel(), which changes the shared state and drives the spring that
 * PanelReveal turns into size and opacity. The controls exist twice, in the collapsed pill and in
 * the panel's footer, and share their hover flags through the state object. Whenever geometry or
 * visibility changes, updateMask() must run, because the mask decides where the overlay takes
 * clicks.
 */
#include "ui/sessiondetail/BottomOverlay.h"

#include "capture/LiveAudioLevels.h"
#include "ui/common/Artwork.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/ClickAway.h"
#include "ui/common/Divider.h"
#include "ui/common/Look.h"
#include "ui/common/Motion.h"
#include "ui/common/Tooltip.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace ui::sessiondetail {

namespace {

// The cluster's top lies 28 + 56 = 84 px above the bottom edge, so a bottom padding of 96 leaves
// the generate pill 12 px above it. Changing one of these three moves that gap.
constexpr int kOverlayBottomPadding = 28;
constexpr int kGenerateBottomPadding = 96;
constexpr int kOverlayMaxWidth = 704;
constexpr int kOverlaySidePadding = 12;
constexpr int kClusterHeight = 56;
constexpr qreal kRecordRadius = 23;

QFont recordActionFont() { return ui::common::uiFont(13); }

}  // namespace

// 45% of the height, held between 280 and 560: a height of 800 gives 360, 500 gives 280 instead of
// 225, and 1400 gives 560 instead of 630.
int panelHeight(int windowHeight) { return std::min(std::max(int(std::lround(windowHeight * 0.45)), 280), 560); }

// The order decides: a recording that is being finished shows "Finishing…" even if it still counts
// as live, and a live one offers Stop even when a resume callback is set.
RecordControlCase recordControlCase(const SessionDetailInputs& in) {
    if (in.isFinalizing) return RecordControlCase::finishing;
    if (in.isLive) return RecordControlCase::stop;
    if (in.onResume) return RecordControlCase::resume;
    return RecordControlCase::none;
}

bool showsGeneratePill(const SessionDetailInputs& in, BodyMode mode) {
    // A failed summary shown on the page offers "Retry" there instead.
    return in.session && !in.isLive && !in.session->summary && !in.isSummarizing && in.canSummarize &&
           !in.session->segments.empty() && !(mode == BodyMode::summary && in.session->summaryError);
}

// ---- the live wave

LiveTranscriptWave::LiveTranscriptWave(int height, QWidget* parent)
    : QWidget(parent),
      height_(height),
      ease_(new QVariantAnimation(this)) {
    setAccessibleName(QStringLiteral("Transcript, recording"));
    // The wave lies on top of the transcript toggle; clicks and hovering must pass through it to
    // the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ease_->setDuration(kEaseMs);
    ease_->setEasingCurve(QEasingCurve::InOutQuad);
    ease_->setStartValue(0.0);
    ease_->setEndValue(1.0);
    connect(ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toReal();
        update();
    });
    // sizeHint() depends on height_, which the initialiser list has already set.
    setFixedSize(sizeHint());
}

// The unit is a fifteenth of the height. Three bars and two gaps, each two units wide, make 10
// units: at height 20 that is 13.3, rounded up to 14.
QSize LiveTranscriptWave::sizeHint() const {
    const qreal w = height_ / 15.0;
    return {int(std::ceil(10 * w)), height_};
}

void LiveTranscriptWave::setLevels(capture::LiveAudioLevels* levels) {
    if (levels == levels_) return;
    // The old source is disconnected first, so its readings no longer move the bars. With a null
    // source the wave keeps its last levels and goes back to the normal colours.
    disconnect(barsChanged_);
    disconnect(silentChanged_);
    levels_ = levels;
    if (levels) {
        barsChanged_ = connect(levels, &capture::LiveAudioLevels::barsChanged, this, &LiveTranscriptWave::follow);
        silentChanged_ =
            connect(levels, &capture::LiveAudioLevels::silentTooLongChanged, this, qOverload<>(&QWidget::update));
        follow();
    }
    update();
}

// Starts a new ease towards the latest levels. A reading may arrive while the last ease still
// runs, so the start is moved to what is on screen: halfway from 2 to 6 the new ease begins at 4,
// and the bars do not jump.
void LiveTranscriptWave::follow() {
    if (!levels_) return;
    // From wherever the bars are now.
    for (std::size_t i = 0; i < 6; ++i) from_[i] = from_[i] + (to_[i] - from_[i]) * float(progress_);
    const capture::LevelBars& bars = levels_->bars();
    // Slots 0 to 2 hold the user's bars, 3 to 5 the others'; paintEvent() relies on the same
    // split.
    for (std::size_t i = 0; i < 3; ++i) {
        to_[i] = bars.you[i];
        to_[3 + i] = bars.them[i];
    }
    // Reset only after the loop above has used the old progress to find the bars' present heights.
    progress_ = 0;
    ease_->stop();
    ease_->start();
}

// After too long a silence both sides take the warning colour, so the whole wave changes at once.
std::pair<QColor, QColor> LiveTranscriptWave::barColors() const {
    namespace wave = core::theme::palette::wave;
    if (levels_ && levels_->silentTooLong()) {
        const QColor warn = ui::common::color(wave::silentWarning);
        return {warn, warn};
    }
    return {ui::common::color(wave::you), ui::common::color(wave::them)};
}

void LiveTranscriptWave::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal w = height_ / 15.0;
    const auto [you, them] = barColors();
    const qreal total = 3 * 2 * w + 2 * 2 * w;
    qreal x = (width() - total) / 2;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto at = [&](std::size_t k) { return from_[k] + (to_[k] - from_[k]) * float(progress_); };
        // Both bars of a pair share one x, with "them" drawn first and "you" over it, so the
        // taller one shows behind the shorter if it is "them". Levels run from 0 to 10: at height
        // 20 a level of 5 draws a bar 10 px high, centred.
        for (const auto& [level, colour] : {std::pair{at(3 + i), them}, std::pair{at(i), you}}) {
            const qreal h = height_ * std::clamp<qreal>(level, 0, 10) / 10;
            p.setBrush(colour);
            p.drawRoundedRect(QRectF(x, (height() - h) / 2, 2 * w, h), w, w);
        }
        // Two units of bar and two of gap, matching the total used for centring.
        x += 4 * w;
    }
}

// ---- the cluster's buttons

ClusterButton::ClusterButton(bool& sharedHover, std::function<bool()> reports, QWidget* parent)
    : QAbstractButton(parent),
      shared_(sharedHover),
      reports_(std::move(reports)),
      fade_(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    fade_->setDuration(ui::common::kHoverFadeMs);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toReal();
        update();
    });
}

// Only the copy that reports may write the shared flag; otherwise the hidden copy's leave event
// could clear a hover that the visible one has just set. The parent is updated so the whole
// cluster repaints.
void ClusterButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (reports_ && reports_()) shared_ = true;
    if (parentWidget()) parentWidget()->update();
}

void ClusterButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (reports_ && reports_()) shared_ = false;
    if (parentWidget()) parentWidget()->update();
}

void ClusterButton::paintHover(QPainter& painter) {
    // Both copies of the cluster draw from the one flag; each fades its own fill towards it.
    const qreal target = shared_ && isEnabled() ? 1 : 0;
    // Called on each repaint, and the fade itself causes repaints. A new fade therefore starts
    // only when none is already heading for this target; without that test every frame would
    // restart it.
    if (target != shown_ && (fade_->state() != QAbstractAnimation::Running || fade_->endValue().toReal() != target)) {
        fade_->stop();
        // Starting from the fill shown now lets a fade turn round halfway without a jump.
        fade_->setStartValue(shown_);
        fade_->setEndValue(target);
        // A copy that is not visible skips the fade and takes the final value, so it is already
        // right when it appears.
        if (isVisible())
            fade_->start();
        else
            shown_ = target;
    }
    hover_.paint(painter, QRectF(rect()), ui::common::color(core::theme::palette::floatingHover), shown_);
}

TranscriptToggle::TranscriptToggle(bool collapsed, bool& sharedHover, std::function<bool()> reports, QWidget* parent)
    : ClusterButton(sharedHover, std::move(reports), parent),
      wave_(new LiveTranscriptWave(20, this)) {
    const QString label = collapsed ? QStringLiteral("Show transcript") : QStringLiteral("Hide transcript");
    setAccessibleName(label);
    ui::common::setTooltip(this, label, std::nullopt, ui::common::TooltipEdge::top);
    setFixedSize(56, kClusterHeight);
    wave_->hide();
}

// Null levels mean no recording to show: the wave is hidden and paintEvent() draws a still glyph
// instead. circular limits clicks to a round shape, for the pill when it holds this button alone.
void TranscriptToggle::setLive(capture::LiveAudioLevels* levels, bool panelOpen, bool circular) {
    panelOpen_ = panelOpen;
    circular_ = circular;
    wave_->setLevels(levels);
    wave_->setVisible(levels != nullptr);
    wave_->move(16, (height() - wave_->height()) / 2);
    update();
}

// In the round form the corners do not count. In a 56 × 56 button the point (2, 2) lies 26 px from
// the centre on both axes: 1352 is more than 28² = 784, so it misses.
bool TranscriptToggle::hitButton(const QPoint& pos) const {
    if (!circular_) return rect().contains(pos);
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= (height() / 2.0) * (height() / 2.0);
}

void TranscriptToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintHover(p);
    const QColor muted = ui::common::color(core::theme::palette::mutedText);
    qreal x = 16;
    // The live wave is a child widget and paints itself; here only its width is skipped, so the
    // chevron follows it as it follows the still glyph.
    if (!wave_->isVisible()) {
        const QString art = ui::common::Artwork::exists(QStringLiteral("TranscriptWave"))
                                ? QStringLiteral("TranscriptWave")
                                : QStringLiteral("waveform");
        ui::common::Artwork::paint(p, QRectF(x, (height() - 20) / 2.0, 20, 20), art, muted);
        x += 20;
    } else {
        x += wave_->width();
    }
    x += 6;
    p.save();
    const QRectF chevron(x, (height() - 10) / 2.0, 10, 10);
    // Rotation turns about the origin, so the origin is moved to the chevron's centre and back. An
    // open panel turns the arrow to point down.
    p.translate(chevron.center());
    if (panelOpen_) p.rotate(180);
    p.translate(-chevron.center());
    ui::common::Artwork::paint(p, chevron, QStringLiteral("chevron.up"), muted);
    p.restore();
}

RecordControl::RecordControl(bool& sharedHover, std::function<bool()> reports, QWidget* parent)
    : ClusterButton(sharedHover, std::move(reports), parent),
      spinner_(new ui::common::BusyIndicator(12, this)) {
    setFixedHeight(kClusterHeight);
    setHoverShape(PillSegmentHover{PillSegmentHover::Side::trailing, kClusterHeight, kRecordRadius, 5});
    spinner_->hide();
}

// Sets everything that depends on the case together: label, tooltip, enabled state, cursor,
// spinner and visibility. The case none hides the control.
void RecordControl::setCase(RecordControlCase c, bool enabled) {
    case_ = c;
    switch (c) {
    case RecordControlCase::stop: setText(QStringLiteral("Stop")); break;
    case RecordControlCase::resume: setText(QStringLiteral("Resume")); break;
    case RecordControlCase::finishing: setText(QStringLiteral("Finishing\u2026")); break;
    case RecordControlCase::none: setText({}); break;
    }
    setAccessibleName(text());
    ui::common::setTooltip(this,
                           c == RecordControlCase::stop     ? std::optional(QStringLiteral("End the recording"))
                           : c == RecordControlCase::resume ? std::optional(QStringLiteral("Continue transcribing "
                                                                                           "into this note"))
                                                            : std::nullopt,
                           std::nullopt, ui::common::TooltipEdge::top);
    // Finishing is a label: the control cannot be pressed then.
    setEnabled(c != RecordControlCase::finishing && enabled);
    setCursor(c == RecordControlCase::finishing ? Qt::ArrowCursor : Qt::PointingHandCursor);
    spinner_->setVisible(c == RecordControlCase::finishing);
    spinner_->move(9, (kClusterHeight - spinner_->height()) / 2);
    setVisible(c != RecordControlCase::none);
    // Comes last because sizeHint() reads the text and the case set above; measured earlier, the
    // width would be that of the former label.
    setFixedWidth(sizeHint().width());
    update();
}

// 9 px before the text and 14 after it; while finishing, also the spinner and a 6 px gap.
// paintEvent() starts its text with the same numbers, so the two must change together.
QSize RecordControl::sizeHint() const {
    qreal w = 9 + 14 + QFontMetricsF(recordActionFont()).horizontalAdvance(text());
    if (case_ == RecordControlCase::finishing) w += spinner_->width() + 6;
    return {int(std::ceil(w)), kClusterHeight};
}

void RecordControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintHover(p);
    qreal x = 9;
    QColor c = ui::common::color(core::theme::palette::accent);
    if (case_ == RecordControlCase::finishing) {
        x += spinner_->width() + 6;
        c = ui::common::color(core::theme::palette::mutedText);
    } else if (!isEnabled()) {
        // An accent colour at 40% marks a control that is shown but cannot be pressed, such as
        // Stop without a callback.
        c.setAlphaF(0.4);
    }
    p.setPen(c);
    p.setFont(recordActionFont());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

ControlCluster::ControlCluster(bool collapsed, SessionDetailState& state, QWidget* parent)
    : QWidget(parent),
      collapsed_(collapsed),
      state_(state) {
    // The copy on screen reports hovering: the pill while the panel is closed, the footer while open.
    const auto reports = [this, &state] { return collapsed_ != state.panelOpen; };
    // Both clusters get the same flags from the state object, so hovering carries over from the
    // copy that gives way to the one that replaces it. The state must outlive the buttons, which
    // may keep referring to it.
    toggle_ = new TranscriptToggle(collapsed, state.transcriptToggleHovered, reports);
    record_ = new RecordControl(state.recordControlHovered, reports);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(toggle_);
    row->addWidget(record_);
}

void ControlCluster::setInputs(const SessionDetailInputs& in) {
    const RecordControlCase c = recordControlCase(in);
    // Stop is enabled only with a callback to run. Resume needs no such test, since
    // recordControlCase() returns it only when onResume is set.
    record_->setCase(c, c != RecordControlCase::stop || bool(in.onStop));
    const bool alone = c == RecordControlCase::none;
    // Without a record control next to it the toggle is the whole pill, so its hover fill rounds
    // both ends rather than the leading one only.
    toggle_->setHoverShape(PillSegmentHover{alone ? PillSegmentHover::Side::whole : PillSegmentHover::Side::leading,
                                            kClusterHeight, kRecordRadius, 5});
    // Levels are passed on only during the recording itself; once finishing begins the wave gives
    // way to the still glyph.
    capture::LiveAudioLevels* live = in.isLive && !in.isFinalizing ? in.audioLevels : nullptr;
    // Only the collapsed pill is round, and only without the record control, when it is as wide as
    // it is high.
    toggle_->setLive(live, state_.panelOpen, collapsed_ && alone);
    adjustSize();
}

CollapsedControl::CollapsedControl(SessionDetailState& state, QWidget* parent)
    : QWidget(parent),
      cluster_(new ControlCluster(true, state)) {
    setObjectName(QStringLiteral("transcriptPill"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(cluster_);
    // A widget holds one graphics effect and owns it, so the effect needs no member. updateMask()
    // leaves room around the pill for this shadow.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
}

void CollapsedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const qreal radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(ui::common::color(core::theme::palette::surfaceRaised));
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(ui::common::color(core::theme::palette::border), 1));
    // The border is a stroke 1 px wide, centred on its path. Moving the path in by half a pixel
    // keeps the stroke inside the widget instead of cutting its outer half off.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

GeneratePill::GeneratePill(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("Generate notes"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    ui::common::setTooltip(this, QStringLiteral("Summarize the transcript"), std::nullopt,
                           ui::common::TooltipEdge::top);
    // The text is set before this, because the hint measures it.
    setFixedSize(sizeHint());
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
}

// 18 px of padding, a 12 px icon, a gap of 6, the text and 18 px again. paintEvent() places icon
// and text by the same numbers and font.
QSize GeneratePill::sizeHint() const {
    const qreal w = 18 + 12 + 6 + QFontMetricsF(ui::common::uiFont(13, QFont::DemiBold)).horizontalAdvance(text()) + 18;
    return {int(std::ceil(w)), 34};
}

void GeneratePill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(ui::common::color(core::theme::palette::accent));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QColor ink = ui::common::color(core::theme::palette::surfaceRaised);
    ui::common::Artwork::paint(p, QRectF(18, (height() - 12) / 2.0, 12, 12), QStringLiteral("sparkles"), ink);
    p.setPen(ink);
    p.setFont(ui::common::uiFont(13, QFont::DemiBold));
    p.drawText(QRectF(18 + 12 + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- the reveal

PanelReveal::PanelReveal(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    // The reveal becomes the content's parent and so owns it; from here on place() alone sets the
    // content's geometry.
    content_->setParent(this);
    setProgress(0);
}

void PanelReveal::setFullGeometry(const QRect& full) {
    full_ = full;
    place();
}

// Takes the spring's value, 0 for closed and 1 for open. Only the opacity is clamped to that
// range; a value above 1 still reaches place() and enlarges the card slightly.
void PanelReveal::setProgress(qreal progress) {
    progress_ = progress;
    // Fully open, the card paints directly: through an effect one changed row
    // would repaint all of the card and what lies under it.
    const qreal opacity = std::clamp<qreal>(progress, 0, 1);
    if (opacity >= 1) {
        // Qt deletes the effect when it is replaced by null, so the branch below makes a new one
        // once the panel starts to close.
        setGraphicsEffect(nullptr);
    } else {
        if (!graphicsEffect()) setGraphicsEffect(new QGraphicsOpacityEffect(this));
        static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->setOpacity(opacity);
    }
    place();
}

void PanelReveal::place() {
    // The constructor sets a progress before any geometry is known; there is nothing to place
    // until setFullGeometry() has run.
    if (full_.isEmpty()) return;
    const qreal p = std::max<qreal>(progress_, 0);
    // Scaled about the bottom centre, and only the bottom p × H of it shown.
    const qreal scale = 0.98 + 0.02 * p;
    const qreal w = full_.width() * scale;
    const qreal fullH = full_.height() * scale;
    // With a full height of 400 and p = 0.5 the scale is 0.99, the card 396 high and 200 px of it
    // shown. The content then starts at 200 − 396 = −196, so its lower part is what shows.
    const qreal shown = std::min(fullH, std::max<qreal>(p * full_.height(), 0));
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach its lower edge.
    // That edge stays fixed while the panel grows upwards.
    const QRectF r(full_.center().x() - w / 2 + 0.5, full_.bottom() + 1 - shown, w, shown);
    setGeometry(r.toAlignedRect());
    content_->setGeometry(0, int(std::lround(shown - fullH)), int(std::lround(w)), int(std::lround(fullH)));
    // The painted background has round corners, but child widgets would still fill theirs; the
    // mask cuts them to the same radius of 20.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), 20, 20);
    setMask(QRegion(clip.toFillPolygon().toPolygon()));
}

void PanelReveal::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::common::color(core::theme::palette::surfaceRaised));
    p.drawRoundedRect(QRectF(rect()), 20, 20);
}

// ---- the overlay

BottomOverlay::BottomOverlay(SessionDetailState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      card_(new QFrame),
      footer_(new ControlCluster(false, state)),
      reveal_(new PanelReveal(card_)),
      collapsed_(new CollapsedControl(state)),
      generate_(new GeneratePill),
      onDevice_(new QLabel(kOnDeviceNote)),
      spring_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("bottomOverlay"));
    // Later children lie above earlier ones, so this order is also the stacking order: panel,
    // collapsed pill, generate pill, note.
    for (QWidget* w : std::initializer_list<QWidget*>{reveal_, collapsed_, generate_, onDevice_}) w->setParent(this);
    card_->setObjectName(QStringLiteral("transcriptPanel"));
    card_->setAccessibleName(QStringLiteral("Transcript"));
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    // Divider and footer are the fixed lower part of the card; setPanelContent() puts the
    // transcript above them.
    auto* divider = new ui::common::Divider;
    cardColumn->addWidget(divider);
    auto* footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->addWidget(footer_);
    footerRow->addStretch(1);
    cardColumn->addLayout(footerRow);

    onDevice_->setAlignment(Qt::AlignCenter);
    onDevice_->setFont(ui::common::uiFont(11.5));
    onDevice_->setFixedHeight(28);
    QPalette muted = onDevice_->palette();
    muted.setColor(QPalette::WindowText, ui::common::color(core::theme::palette::mutedText));
    onDevice_->setPalette(muted);
    // Installed once and kept, as applyPanelState() casts the label's effect to this type to set
    // its opacity.
    onDevice_->setGraphicsEffect(new QGraphicsOpacityEffect(onDevice_));

    connect(collapsed_->cluster()->toggle(), &QAbstractButton::clicked, this, [this] { setPanel(true); });
    connect(footer_->toggle(), &QAbstractButton::clicked, this, [this] { setPanel(false); });
    for (ControlCluster* cluster : {collapsed_->cluster(), footer_})
        connect(cluster->record(), &QAbstractButton::clicked, this, [this] {
            // The case is worked out from the inputs at the moment of the click, so both copies of
            // the button act on the latest state and not on the one they were connected in.
            const RecordControlCase c = recordControlCase(inputs_);
            if (c == RecordControlCase::stop && inputs_.onStop) runInputCallback(inputs_.onStop);
            if (c == RecordControlCase::resume && inputs_.onResume) runInputCallback(inputs_.onResume);
        });
    connect(generate_, &QAbstractButton::clicked, this, [this] {
        if (onGenerate) onGenerate();
    });

    spring_->setDuration(ui::common::kPanelSpringMs);
    spring_->setEasingCurve(ui::common::panelSpring());
    // The reveal's geometry changes with each step of the spring, and the mask has to follow it.
    connect(spring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        reveal_->setProgress(v.toReal());
        updateMask();
    });
    // Once the spring has stopped, a closed panel no longer belongs in the mask; this last update
    // takes it out.
    connect(spring_, &QVariantAnimation::finished, this, &BottomOverlay::updateMask);
    // A click in this window outside the open panel closes it; other windows' clicks do not.
    clickAway_ = new ui::common::ClickAway(
        reveal_, [this] { setPanel(false); }, false);
    clickAway_->setParent(this);
    // Needs the click-away object and the note's opacity effect, so it comes after both have been
    // made.
    applyPanelState();
}

BottomOverlay::~BottomOverlay() = default;

// The copy is kept because clicks, applyPanelState() and later layouts read it. Placing runs last:
// a new case can change the pill's width, and the positions and mask depend on it.
void BottomOverlay::setInputs(const SessionDetailInputs& inputs) {
    inputs_ = inputs;
    collapsed_->cluster()->setInputs(inputs);
    footer_->setInputs(inputs);
    collapsed_->adjustSize();
    // Never over the open panel: it would cover the transcript's last lines.
    generate_->setVisible(!state_.panelOpen && showsGeneratePill(inputs, state_.bodyMode));
    const bool onDevice = inputs.session && !inputs.session->wasTranscribedInCloud();
    onDevice_->setVisible(onDevice);
    place(page_);
}

// Goes in above the divider with the only stretch in the column, so the content takes all the
// height the divider and footer leave.
void BottomOverlay::setPanelContent(QWidget* content) {
    static_cast<QVBoxLayout*>(card_->layout())->insertWidget(0, content, 1);
}

void BottomOverlay::setPanel(bool open, bool animated) {
    // Already in the wanted state and at rest: the widgets are brought up to date, but nothing
    // moves and onPanelChanged stays quiet.
    if (state_.panelOpen == open && spring_->state() != QAbstractAnimation::Running) {
        applyPanelState();
        return;
    }
    // Noted before the state is overwritten. A repeated request during the animation starts the
    // spring again but is not reported as a change.
    const bool changed = state_.panelOpen != open;
    state_.panelOpen = open;
    spring_->stop();
    if (animated && isVisible()) {
        // Starts from the present progress, so a panel closed while it is still opening turns back
        // from where it is.
        spring_->setStartValue(reveal_->progress());
        spring_->setEndValue(open ? 1.0 : 0.0);
        spring_->start();
    } else {
        reveal_->setProgress(open ? 1.0 : 0.0);
    }
    // Must follow the start of the spring: updateMask() keeps a closing panel in the mask only
    // while the spring is running.
    applyPanelState();
    if (changed && onPanelChanged) onPanelChanged(open);
}

void BottomOverlay::applyPanelState() {
    const bool open = state_.panelOpen;
    clickAway_->setActive(open);
    // A closing panel is still on screen for a moment but must no longer take clicks.
    reveal_->setAttribute(Qt::WA_TransparentForMouseEvents, !open);
    // The pill and the generate pill give way to the panel.
    collapsed_->setVisible(!open);
    generate_->setVisible(!open && showsGeneratePill(inputs_, state_.bodyMode));
    // The note stays a visible widget and is faded to nothing when the panel is closed; clearing
    // its accessible name below hides it from screen readers as well.
    static_cast<QGraphicsOpacityEffect*>(onDevice_->graphicsEffect())->setOpacity(open ? 0.55 : 0);
    onDevice_->setAccessibleName(open ? kOnDeviceNote : QString());
    for (ControlCluster* c : {collapsed_->cluster(), footer_}) c->setInputs(inputs_);
    updateMask();
    update();
}

// Works in the page's coordinates for the overlay and in the overlay's own for its children. A
// page of 1000 × 800 gives a width of 704 and a panel of 360, so the overlay is 360 + 28 + 28 =
// 416 high at (148, 384), with the panel starting 28 px below its top.
void BottomOverlay::place(const QSize& page) {
    page_ = page;
    // setInputs() can call this before the page has a size; the empty size is kept and the real
    // one arrives with a later call.
    if (page.isEmpty()) return;
    const int width = std::min(page.width() - 2 * kOverlaySidePadding, kOverlayMaxWidth);
    const int h = panelHeight(page.height());
    const int height = std::min(page.height(), h + kOverlayBottomPadding + 28);
    setGeometry((page.width() - width) / 2, page.height() - height, width, height);
    // Layer 1, the panel, h tall above 28 px of padding; layer 4, the note, in that padding.
    reveal_->setFullGeometry(QRect(0, height - kOverlayBottomPadding - h, width, h));
    onDevice_->setGeometry(0, height - 28, width, 28);
    // Layer 2, the pill, at the leading edge; layer 3, centred above it.
    collapsed_->adjustSize();
    collapsed_->move(0, height - kOverlayBottomPadding - collapsed_->height());
    generate_->move((width - generate_->width()) / 2, height - kGenerateBottomPadding - generate_->height());
    updateMask();
}

void BottomOverlay::updateMask() {
    // Only what takes clicks is part of the overlay: the page stays clickable around it.
    // The pills' shadows are drawn just outside them.
    constexpr int kShadowRoom = 12;
    // Pills get this margin on all sides, so the clickable region is a little larger than the
    // pills themselves.
    const QMargins shadow(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom);
    QRegion region;
    // The closing panel too: drawn through its opacity effect it is not clipped
    // by this mask, and what it drew outside the mask was never repainted (a
    // strip of its top edge stayed on the page after it closed).
    if (state_.panelOpen || spring_->state() == QAbstractAnimation::Running) region += reveal_->geometry();
    if (collapsed_->isVisible()) region += collapsed_->geometry().marginsAdded(shadow);
    if (generate_->isVisible()) region += generate_->geometry().marginsAdded(shadow);
    // An empty mask would mean none at all: a point outside stands for nothing.
    setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
}

}  // namespace ui::sessiondetail

#include "moc_BottomOverlay.cpp"  // meta-object code, compiled with this file
