#pragma once
// The row of small capsules under a note's title: the My notes / Summary
// switcher, the meeting's day and invitees, its template, and the incognito
// mark; and the hover highlight that segmented capsules share.
#include "core/Theme.h"
#include "ui/sessiondetail/SessionDetailInputs.h"

#include <QAbstractButton>
#include <QMarginsF>
#include <QPainterPath>
#include <QWidget>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace ui::common {
class HoverFade;
}

namespace ui::sessiondetail {

// The hover highlight of one segment of a capsule: rounded on the capsule's
// outer side, nearly square (radius 4) where it meets its neighbour.
struct PillSegmentHover {
    enum class Side { leading, trailing, whole };
    Side side = Side::whole;
    qreal height = 28;
    std::optional<qreal> radius;  // none: half the height
    qreal inset = 0;

    struct Corners {
        qreal topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
        friend bool operator==(const Corners&, const Corners&) = default;
    };
    qreal cornerRadius() const { return radius.value_or(height / 2); }
    Corners corners() const;
    // Space kept from the segment's edges: inset everywhere but towards the neighbour.
    QMarginsF margins() const;
    QPainterPath shape(const QRectF& bounds) const;
    // Fills the shape with `fill` at `opacity` (the hover fade), behind the segment.
    void paint(QPainter& painter, const QRectF& bounds, const QColor& fill, qreal opacity) const;
};

// Which parts of the row show.
struct PillsVisibility {
    bool modeSwitcher = false;
    bool summarySegment = false;
    bool templatePill = false;
    bool incognitoPill = false;
    // Whether the highlight is drawn for `mode`.
    bool highlights(BodyMode mode) const { return mode == BodyMode::notes || summarySegment; }
    static PillsVisibility of(const SessionDetailInputs& inputs);
};

// "Today", "Yesterday", else the locale's abbreviated month and day ("Mar 5",
// ICU skeleton "MMMd"), never the year.
QString relativeDay(core::Date date, core::Date now);
// The name of the note's template, "General" when the list lacks it.
QString currentTemplateName(const SessionDetailInputs& inputs);

inline const QString kIncognitoTooltip =
    QStringLiteral("Transcribed on this computer. Not synced, and not visible to AI agents.");

// One plain capsule: symbols, texts and the ghost in a row, 28 px tall.
class Pill final : public QWidget {
    Q_OBJECT
public:
    struct Item {
        enum class Kind { symbol, text, ghost };
        Kind kind = Kind::text;
        QString value;  // an artwork name, or the text
        qreal pixels = 13;
        core::theme::DynamicColor color = core::theme::palette::text;
        qreal spaceBefore = 0;  // beyond the 5 px between items
        bool semibold = false;
    };
    explicit Pill(QWidget* parent = nullptr);
    void setItems(std::vector<Item> items);
    const std::vector<Item>& items() const { return items_; }
    // The texts in order, for tests and the accessible name.
    QString text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Item> items_;
};

// A capsule's items drawn as Pill draws them, and the size they take.
void paintPillItems(QPainter& painter, const QRectF& bounds, const std::vector<Pill::Item>& items);
QSize pillItemsSize(const std::vector<Pill::Item>& items);
// A capsule's fill and its 1 px border inside it.
void paintPillCapsule(QPainter& painter, const QRectF& bounds, const core::theme::DynamicColor& fill);

// One segment of the switcher: its symbol, and its label while active.
class SwitcherSegment final : public QAbstractButton {
    Q_OBJECT
public:
    SwitcherSegment(QString symbol, const QString& label, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return active_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QString symbol_;
    bool active_ = false;
    bool keyboardFocus_ = false;
};

// My notes / Summary. The highlight slides to the active segment with the
// switch spring (0.2 s, critically damped).
class ModeSwitcher final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSwitchMs = 200;
    explicit ModeSwitcher(QWidget* parent = nullptr);
    void setState(BodyMode mode, bool summarySegment, bool animated);
    SwitcherSegment* notesSegment() const { return notes_; }
    SwitcherSegment* summarySegment() const { return summary_; }
    // Where the highlight is now; empty when none is drawn.
    QRectF highlight() const { return highlight_; }

Q_SIGNALS:
    void modeChosen(ui::sessiondetail::BodyMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF targetHighlight() const;
    SwitcherSegment* notes_;
    SwitcherSegment* summary_;
    BodyMode mode_ = BodyMode::notes;
    bool hasSummarySegment_ = false;
    QRectF highlight_;
    QVariantAnimation* slide_;
};

// The whole row.
class PillButton;

class PillsRow final : public QWidget {
    Q_OBJECT
public:
    explicit PillsRow(QWidget* parent = nullptr);
    void setInputs(const SessionDetailInputs& inputs, BodyMode mode, core::Date now, bool animated);
    ModeSwitcher* switcher() const { return switcher_; }
    PillButton* metadataPill() const { return metadata_; }
    PillButton* templatePill() const { return template_; }
    Pill* incognitoPill() const { return incognito_; }

Q_SIGNALS:
    void modeChosen(ui::sessiondetail::BodyMode mode);

private:
    ModeSwitcher* switcher_;
    PillButton* metadata_;
    PillButton* template_;
    Pill* incognito_;
};

}  // namespace ui::sessiondetail
