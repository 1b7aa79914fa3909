#pragma once
// The Summary body: the summary rendered as a note, then what its generation
// is doing (a spinner, the stored failure with Retry, or why there is none),
// then "Regenerate".
#include "ui/sessiondetail/SessionDetailInputs.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ui::common {
class NoteBodyView;
}

namespace ui::sessiondetail {

struct SummaryStatus {
    enum class Kind { none, analyzing, failed, muted };
    Kind kind = Kind::none;
    QString text;  // the spinner's label, the failure, or the muted sentence
    friend bool operator==(const SummaryStatus&, const SummaryStatus&) = default;
    static SummaryStatus of(const SessionDetailInputs& inputs, bool signedIn);
};
// Whether "Regenerate" shows under the summary: only under a summary that is
// there, with no failure to retry.
bool showsRegenerateFooter(const SessionDetailInputs& inputs, BodyMode mode);

class SummaryBody final : public QWidget {
    Q_OBJECT
public:
    explicit SummaryBody(QWidget* parent = nullptr);
    // `mode` is read again when "Regenerate" is pressed, through `currentMode`.
    void setInputs(const SessionDetailInputs& inputs, BodyMode mode, double zoom);
    void setCurrentMode(std::function<BodyMode()> currentMode) { currentMode_ = std::move(currentMode); }
    // Where the page's text starts, for the status shown without a summary.
    void setStatusIndent(int pixels) { statusIndent_ = pixels; }

    ui::common::NoteBodyView* summaryView() const { return summary_; }
    const SummaryStatus& status() const { return status_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* regenerateButton() const { return regenerate_; }
    QWidget* analyzingCard() const { return analyzing_; }
    QLabel* statusLabel() const { return statusText_; }

private:
    void regenerate();

    ui::common::NoteBodyView* summary_;
    QWidget* analyzing_;
    QLabel* analyzingText_;
    QLabel* statusText_;
    QPushButton* retry_;
    QWidget* footer_;
    QPushButton* regenerate_;
    SummaryStatus status_;
    QVBoxLayout* statusColumn_ = nullptr;
    int statusIndent_ = 0;
    SessionDetailInputs inputs_;
    std::function<BodyMode()> currentMode_;
};

}  // namespace ui::sessiondetail
