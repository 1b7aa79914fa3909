#pragma once
// The window's outermost layer: the first-run pages over the whole window
// until they are done, then the window's content. The content is made the
// first time it is shown, never while the pages are up; each time the pages
// go away after being up, `onClose` runs once (the window goes back to the
// notes list).
#include <QStackedWidget>

#include <functional>

namespace ui::main {

class OnboardingGate final : public QStackedWidget {
    Q_OBJECT
public:
    // `pages` (none: there is nothing to show first) start up when `presenting`.
    OnboardingGate(QWidget* pages, bool presenting, std::function<QWidget*()> makeContent,
                   std::function<void()> onClose, QWidget* parent = nullptr);

    // Whether the pages are up; set again on each change of their state.
    void setPresenting(bool presenting);
    bool isPresenting() const { return presenting_; }
    QWidget* pages() const { return pages_; }
    // None until the content was first shown.
    QWidget* content() const { return content_; }

private:
    void showCurrent();

    std::function<QWidget*()> makeContent_;
    std::function<void()> onClose_;
    QWidget* pages_ = nullptr;
    QWidget* content_ = nullptr;
    bool presenting_ = false;
};

}  // namespace ui::main
