#pragma once
// Quitting from the menus (the tray's Quit, Ctrl+Q): with nothing recorded it
// quits at once; while a stopped meeting is being finalised it waits for that;
// while one is being recorded it asks first ("Stop Recording and Quit" stops
// it and waits, "Keep Recording" cancels). A wait ends when finalising ends or
// after 20 s, whichever comes first, with one answer. A quit signal (log-out)
// does not come here: nobody could answer, so the recording is stored as the
// first answer would (AppState::finishBeforeQuit).
#include "core/Clock.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace app {
class AppState;
}

namespace ui::shell {

class QuitFlow final : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kFinalizeWaitMs = 20000;
    enum class Answer { stopAndQuit, keepRecording };
    // The alert; in tests an answer given at once.
    using Ask = std::function<Answer()>;

    QuitFlow(app::AppState& state, Ask ask, std::function<void()> quit, QObject* parent = nullptr);
    ~QuitFlow() override;

    void request();
    bool isWaiting() const { return waiting_ != nullptr; }

    // The alert's texts.
    static const QString kAlertTitle;
    static const QString kAlertText;
    static const QString kStopAndQuit;
    static const QString kKeepRecording;

private:
    struct Wait;
    void waitForFinalize();

    app::AppState& state_;
    Ask ask_;
    std::function<void()> quit_;
    std::shared_ptr<Wait> waiting_;
};

}  // namespace ui::shell
