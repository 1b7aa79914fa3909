/*
 * Leaves the choice of the visible widget to showCurrent(), which the constructor and
 * setPresenting() both call once presenting_ is set.
 */
#include "ui/main/OnboardingGate.h"

namespace ui::main {

OnboardingGate::OnboardingGate(QWidget* pages, bool presenting, std::function<QWidget*()> makeContent,
                               std::function<void()> onClose, QWidget* parent)
    : QStackedWidget(parent),
      makeContent_(std::move(makeContent)),
      onClose_(std::move(onClose)),
      pages_(pages),
      presenting_(presenting) {
    setObjectName(QStringLiteral("onboardingGate"));
    if (pages_) addWidget(pages_);
    showCurrent();
}

void OnboardingGate::setPresenting(bool presenting) {
    if (presenting == presenting_) return;
    const bool closed = presenting_ && !presenting;
    presenting_ = presenting;
    showCurrent();
    // Runs last, so the content already exists and is the current widget when the callback acts.
    if (closed && onClose_) onClose_();
}

void OnboardingGate::showCurrent() {
    // Without pages the content shows even while presenting_ is true.
    if (presenting_ && pages_) {
        setCurrentWidget(pages_);
        return;
    }
    if (!content_) {
        content_ = makeContent_();
        addWidget(content_);
    }
    setCurrentWidget(content_);
}

}  // namespace ui::main

#include "moc_OnboardingGate.cpp"  // meta-object code, compiled with this file
