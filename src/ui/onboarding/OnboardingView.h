#pragma once
// The first-run screens, shown by the main window's gate in place of its
// content: a header (the brand lockup and "Step N of M"), a divider, and a
// scrolling column with the page of the current step. Every page is built
// afresh from the model whenever anything it reads changes; the view keeps
// no state of its own beyond which page is up.
#include "app/OnboardingModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace app {
class AppState;
}

namespace ui::onboarding {

class PageButton;

class OnboardingView final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingView(app::AppState& state, QWidget* parent = nullptr);

    app::OnboardingModel& model() const { return model_; }
    // The step whose page is up; none when no step is current.
    std::optional<app::onboarding::Step> shownStep() const { return shownStep_; }
    QLabel* stepCounter() const { return counter_; }
    // The page on show (rebuilt on every change).
    QWidget* page() const { return page_; }
    // A step's page as the model's state has it now, whichever step is current
    // (tests and the screens); the caller owns it.
    QWidget* makePage(app::onboarding::Step step) { return buildPage(step); }
    // The skip link for a step: none for sign-in, calendar and system audio.
    QWidget* skipLink(app::onboarding::Step step, const QString& label);
    // The way forward on the page on show: its first enabled button, a
    // primary or provider one before a secondary; none when there is none.
    QWidget* pageAction() const;
    // Gives the page's way forward the keyboard focus (when a recording was
    // held back, when the window shows, when the page was rebuilt under it).
    void focusPageAction();

    static constexpr int kColumnMaxWidth = 560;
    static constexpr int kSideInset = 44;
    static constexpr int kTopInset = 36;

protected:
    void showEvent(QShowEvent* event) override;

private:
    using Step = app::onboarding::Step;

    void render();
    // Marks the current step seen when it changed; runs a page's one action on showing.
    void followStep();
    QWidget* buildPage(Step step);

    // The page template and its blocks.
    QWidget* stepPage(const QString& title, const QString& body, const std::function<void(QVBoxLayout*)>& actions);
    PageButton* primary(const QString& label, bool busy, std::function<void()> action);
    PageButton* secondary(const QString& label, std::function<void()> action);
    PageButton* providerButton(const QString& label, bool busy, std::function<void()> action);

    // The pages' action columns.
    void signInActions(QVBoxLayout* column);
    void calendarActions(QVBoxLayout* column);
    void microphoneActions(QVBoxLayout* column);
    void systemAudioActions(QVBoxLayout* column);
    void notificationsActions(QVBoxLayout* column);
    void modelsActions(QVBoxLayout* column);
    void extrasActions(QVBoxLayout* column);

    app::AppState& state_;
    app::OnboardingModel& model_;
    QLabel* counter_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QPointer<QWidget> page_;
    std::optional<Step> shownStep_;
};

}  // namespace ui::onboarding
