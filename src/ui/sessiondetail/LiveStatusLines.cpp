/*
 * Turns the state of a recording into short text lines and shows them as a column of labels. Free
 * functions decide which lines apply and in what order, reading only the inputs and the given
 * time; the widget takes the finished list and only draws it. It remembers the last list and zoom
 * so that repeated updates with the same values leave the labels alone.
 */
#include "ui/sessiondetail/LiveStatusLines.h"

#include "ui/common/Look.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ui::sessiondetail {

namespace {

// Size at zoom 1; a zoom of 2 gives 22.
constexpr qreal kCaptionPixels = 11;

std::optional<QString> micWarning(const SessionDetailInputs& in) {
    if (!in.micStatus) return std::nullopt;
    switch (*in.micStatus) {
    case capture::CaptureStatus::micDenied: return kMicrophoneUnreachable;
    case capture::CaptureStatus::micUnavailable:
        return QStringLiteral(
            "Your microphone could not be started - only the other side of this meeting is being recorded");
    case capture::CaptureStatus::quiet:
        // Without a device name the sentence reads "Barely hearing your microphone - check it
        // is…".
        return QStringLiteral("Barely hearing %1 - check it is the input you are speaking into, and its level")
            .arg(in.micDeviceName.value_or(QStringLiteral("your microphone")));
    // A microphone that is still starting is no cause for a warning yet.
    case capture::CaptureStatus::starting:
    case capture::CaptureStatus::capturing: break;
    }
    return std::nullopt;
}

std::optional<QString> systemAudioWarning(const SessionDetailInputs& in) {
    if (!in.systemAudioStatus) return std::nullopt;
    switch (*in.systemAudioStatus) {
    case capture::SystemAudioStatus::silent:
        return QStringLiteral(
            "No system audio heard yet - if the meeting is playing, check that it plays through your default output");
    case capture::SystemAudioStatus::wentQuiet: return QStringLiteral("System audio went quiet - rebuilding the tap");
    case capture::SystemAudioStatus::capturing:
    case capture::SystemAudioStatus::unavailable: break;
    }
    return std::nullopt;
}

}  // namespace

// Does not look at isLive or isFinalizing; liveStatusLines makes those checks before it calls
// this.
QStringList healthWarnings(const SessionDetailInputs& inputs, core::Date now) {
    QStringList out = transcription::SttHealth::warnings(inputs.stats, now);
    if (auto w = micWarning(inputs)) out << *w;
    if (auto w = systemAudioWarning(inputs)) out << *w;
    return out;
}

std::vector<LiveStatusLine> liveStatusLines(const SessionDetailInputs& inputs, core::Date now) {
    std::vector<LiveStatusLine> lines;
    // The order of these checks matters: finishing hides even the recovery line, while that line
    // is added before the live check so that it also shows on a note no longer recording.
    if (inputs.isFinalizing) return lines;
    if (inputs.recoveredAfterCrash) lines.push_back({kRecoveredAfterCrash, false});
    if (!inputs.isLive) return lines;
    for (const QString& w : healthWarnings(inputs, now)) lines.push_back({w, true});
    if (auto message = inputs.modelStatus.userMessage()) lines.push_back({*message, false});
    if (inputs.micDeviceName) lines.push_back({QStringLiteral("Microphone: ") + *inputs.micDeviceName, false});
    return lines;
}

LiveStatusLines::LiveStatusLines(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 10, 0, 0);
    column_->setSpacing(2);
    setObjectName(QStringLiteral("liveStatusLines"));
}

void LiveStatusLines::setLines(const std::vector<LiveStatusLine>& lines, double zoom) {
    // Runs before the early return, so an empty list hides the widget even when nothing has
    // changed since the last call.
    setVisible(!lines.empty());
    if (lines == lines_ && zoom == zoom_) return;
    lines_ = lines;
    zoom_ = zoom;
    // takeAt hands the item over to the caller, and deleting an item does not delete its widget,
    // so both go here, the widget first because it is reached through the item.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const LiveStatusLine& line : lines_) {
        auto* label = new QLabel(line.text);
        // Device names end up in these lines; plain text keeps one containing markup from being
        // rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(ui::common::uiFont(kCaptionPixels * zoom));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText,
                     ui::common::color(line.warning ? core::theme::palette::warning : core::theme::palette::mutedText));
        label->setPalette(pal);
        column_->addWidget(label);
    }
}

}  // namespace ui::sessiondetail

#include "moc_LiveStatusLines.cpp"  // meta-object code, compiled with this file
