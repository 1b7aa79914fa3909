#pragma once
// The statistics popovers of the transcript panel: a popup column of titled
// rows (StatsText) read again every second on the clock while it is open,
// and, in the ordinary one, the "Sound settings…" link. The rows are labels
// kept between refreshes: a refresh changes only texts and colours. Taller
// than its maximum height (the window's, set where it is placed) the rows
// scroll.
#include "ui/sessiondetail/StatsText.h"

#include <QFrame>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace core {
class Clock;
}

namespace ui::sessiondetail {

class StatsPopover final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr std::int64_t kRefreshMs = 1000;

    // The column for a time; `withLink` adds the "Sound settings…" link below it.
    StatsPopover(core::Clock& clock, std::function<StatsLines(core::Date now)> content, bool withLink,
                 QWidget* parent = nullptr);
    ~StatsPopover() override;

    // Reads the column again now (also when the inputs change).
    void refresh();
    void setLinkEnabled(bool enabled);

    const StatsLines& lines() const { return lines_; }
    int refreshCount() const { return refreshes_; }
    QPushButton* soundSettingsLink() const { return link_; }
    // The label of the row with this label, for tests; none when absent.
    QLabel* valueLabel(const QString& rowLabel) const;
    QScrollArea* rowsScroll() const { return scroll_; }

    // The whole column's height at this width, at most the maximum height.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void soundSettingsActivated();
    // Closed by a click elsewhere, Escape or its button.
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    // The height the rows need at the fixed width (wrapped values take lines).
    void fitHeight();
    void schedule();
    static bool sameShape(const StatsLines& a, const StatsLines& b);

    core::Clock& clock_;
    std::function<StatsLines(core::Date)> content_;
    StatsLines lines_;
    std::vector<QLabel*> values_;  // one per line; null for titles and dividers
    QWidget* column_;
    QVBoxLayout* rows_;
    QScrollArea* scroll_;
    QPushButton* link_ = nullptr;
    std::optional<std::uint64_t> timer_;
    int refreshes_ = 0;
};

}  // namespace ui::sessiondetail
