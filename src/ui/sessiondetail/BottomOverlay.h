#pragma once
// What floats over the bottom of the note page: the transcript panel rising
// from the bottom edge, the small pill with the transcript toggle and the
// record control (Stop, Finishing…, Resume), "Generate notes" for a finished
// meeting without a summary, and under the open panel the note that the
// transcription ran on this computer.
#include "ui/sessiondetail/PillsRow.h"
#include "ui/sessiondetail/SessionDetailInputs.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace capture {
class LiveAudioLevels;
}
namespace ui::common {
class BusyIndicator;
class ClickAway;
}  // namespace ui::common

namespace ui::sessiondetail {

// h = 0.45 × the window's height, at least 280 and at most 560.
int panelHeight(int windowHeight);

enum class RecordControlCase { none, finishing, stop, resume };
RecordControlCase recordControlCase(const SessionDetailInputs& inputs);
// "Generate notes": a finished meeting with lines and no summary, unless the
// Summary body already offers "Retry" for a failed one.
bool showsGeneratePill(const SessionDetailInputs& inputs, BodyMode mode);

inline const QString kOnDeviceNote = QStringLiteral("Transcribed on-device. Audio never leaves this computer.");

// The live level bars of both tracks, easing to each new set over 0.3 s; the
// warning colour on every bar while nothing has been heard for too long.
class LiveTranscriptWave final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEaseMs = 300;
    explicit LiveTranscriptWave(int height, QWidget* parent = nullptr);
    void setLevels(capture::LiveAudioLevels* levels);
    // The colours of the microphone's and the far end's bars now.
    std::pair<QColor, QColor> barColors() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    QPointer<capture::LiveAudioLevels> levels_;
    int height_;
    std::array<float, 6> from_{1, 1, 1, 1, 1, 1};
    std::array<float, 6> to_{1, 1, 1, 1, 1, 1};
    qreal progress_ = 1;
    QVariantAnimation* ease_;
    QMetaObject::Connection barsChanged_;
    QMetaObject::Connection silentChanged_;
};

// A button of the floating pill whose hover highlight follows a flag that
// both copies of the cluster share.
class ClusterButton : public QAbstractButton {
    Q_OBJECT
public:
    ClusterButton(bool& sharedHover, std::function<bool()> reports, QWidget* parent = nullptr);
    void setHoverShape(PillSegmentHover hover) {
        hover_ = hover;
        update();
    }
    const PillSegmentHover& hoverShape() const { return hover_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintHover(QPainter& painter);

private:
    bool& shared_;
    std::function<bool()> reports_;
    PillSegmentHover hover_;
    // The fill fades towards the shared flag over 0.12 s.
    QVariantAnimation* fade_;
    qreal shown_ = 0;
};

// The waveform (live while recording) and a chevron; opens or closes the panel.
class TranscriptToggle final : public ClusterButton {
    Q_OBJECT
public:
    TranscriptToggle(bool collapsed, bool& sharedHover, std::function<bool()> reports, QWidget* parent = nullptr);
    void setLive(capture::LiveAudioLevels* levels, bool panelOpen, bool circular);
    LiveTranscriptWave* wave() const { return wave_; }
    QSize sizeHint() const override { return {56, 56}; }
    bool hitButton(const QPoint& pos) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveTranscriptWave* wave_;
    bool panelOpen_ = false;
    bool circular_ = false;
};

// Stop, Resume, or the finishing label with its spinner.
class RecordControl final : public ClusterButton {
    Q_OBJECT
public:
    RecordControl(bool& sharedHover, std::function<bool()> reports, QWidget* parent = nullptr);
    void setCase(RecordControlCase c, bool enabled);
    RecordControlCase currentCase() const { return case_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RecordControlCase case_ = RecordControlCase::none;
    ui::common::BusyIndicator* spinner_;
};

// The toggle and the record control side by side.
class ControlCluster final : public QWidget {
    Q_OBJECT
public:
    ControlCluster(bool collapsed, SessionDetailState& state, QWidget* parent = nullptr);
    TranscriptToggle* toggle() const { return toggle_; }
    RecordControl* record() const { return record_; }
    void setInputs(const SessionDetailInputs& inputs);

private:
    bool collapsed_;
    SessionDetailState& state_;
    TranscriptToggle* toggle_;
    RecordControl* record_;
};

// The closed panel's floating pill: a raised capsule around the cluster.
class CollapsedControl final : public QWidget {
    Q_OBJECT
public:
    CollapsedControl(SessionDetailState& state, QWidget* parent = nullptr);
    ControlCluster* cluster() const { return cluster_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ControlCluster* cluster_;
};

class GeneratePill final : public QAbstractButton {
    Q_OBJECT
public:
    explicit GeneratePill(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The panel's reveal: shows the bottom `progress` of its content, clipped to
// 20 px corners, faded and scaled from 0.98 about the bottom centre.
class PanelReveal final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)
public:
    explicit PanelReveal(QWidget* content, QWidget* parent = nullptr);
    qreal progress() const { return progress_; }
    void setProgress(qreal progress);
    // Where the content would stand fully open (the parent's coordinates).
    void setFullGeometry(const QRect& full);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    QWidget* content_;
    QRect full_;
    qreal progress_ = 0;
};

class BottomOverlay final : public QWidget {
    Q_OBJECT
public:
    BottomOverlay(SessionDetailState& state, QWidget* parent = nullptr);
    ~BottomOverlay() override;
    void setInputs(const SessionDetailInputs& inputs);
    // Opens or closes the panel with the panel spring.
    void setPanel(bool open, bool animated = true);
    // Lays the layers out for a page of this size; the page calls it on resize.
    void place(const QSize& page);

    std::function<void()> onGenerate;  // the page switches to Summary, then asks
    std::function<void(bool open)> onPanelChanged;

    PanelReveal* panel() const { return reveal_; }
    QFrame* card() const { return card_; }
    CollapsedControl* collapsed() const { return collapsed_; }
    ControlCluster* footerCluster() const { return footer_; }
    GeneratePill* generatePill() const { return generate_; }
    QLabel* onDeviceNote() const { return onDevice_; }
    // The panel's content above its divider and footer (the page's transcript panel).
    void setPanelContent(QWidget* content);
    ui::common::ClickAway* clickAway() const { return clickAway_; }

private:
    void applyPanelState();
    void updateMask();

    SessionDetailState& state_;
    SessionDetailInputs inputs_;
    QFrame* card_;
    ControlCluster* footer_;
    PanelReveal* reveal_;
    CollapsedControl* collapsed_;
    GeneratePill* generate_;
    QLabel* onDevice_;
    ui::common::ClickAway* clickAway_;
    QVariantAnimation* spring_;
    QSize page_;
};

}  // namespace ui::sessiondetail
