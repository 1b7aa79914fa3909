#pragma once
// The short lines under the pills: that the note came back after a crash;
// while a meeting records, what is wrong with the recording or its
// transcription, what the speech model is doing, and which microphone is in
// use. Nothing while the recording is being finished.
#include "ui/sessiondetail/SessionDetailInputs.h"

#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace ui::sessiondetail {

// A refused microphone on Linux: the sound server could not be reached. The
// tray says it the same way.
inline const QString kMicrophoneUnreachable =
    QStringLiteral("Your microphone is not being recorded - the sound server can't be reached (is PulseAudio or "
                   "PipeWire running?)");

// The warnings at `now`, in order: each track's transcription health, the
// microphone's, then the system audio's.
QStringList healthWarnings(const SessionDetailInputs& inputs, core::Date now);

inline const QString kRecoveredAfterCrash =
    QStringLiteral("Recovered after Quillmere quit unexpectedly during the recording");

struct LiveStatusLine {
    QString text;
    bool warning = false;
    friend bool operator==(const LiveStatusLine&, const LiveStatusLine&) = default;
};
// Every line at `now`: the recovery, then while live the warnings, the
// model's message, "Microphone: " and the name.
std::vector<LiveStatusLine> liveStatusLines(const SessionDetailInputs& inputs, core::Date now);

class LiveStatusLines final : public QWidget {
    Q_OBJECT
public:
    explicit LiveStatusLines(QWidget* parent = nullptr);
    void setLines(const std::vector<LiveStatusLine>& lines, double zoom);
    const std::vector<LiveStatusLine>& lines() const { return lines_; }

private:
    QVBoxLayout* column_;
    std::vector<LiveStatusLine> lines_;
    double zoom_ = 0;
};

}  // namespace ui::sessiondetail
