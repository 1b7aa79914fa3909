#pragma once
// The main window's detail builder: what the note page is given for a note,
// read from the state object, with each callback doing its action there.
#include "app/StateTypes.h"
#include "ui/sessiondetail/SessionDetailInputs.h"

namespace app {
class AppState;
}

namespace ui::main {

// What only the window can do for the page.
struct NoteWindowActions {
    std::function<void(const QString& sessionID)> requestDelete;
    std::function<void(const QString& personID)> openPerson;
    std::function<void()> openSoundSettings;
};

ui::sessiondetail::SessionDetailInputs noteDetailInputs(app::AppState& state, const app::SessionSnapshot& session,
                                                        const NoteWindowActions& window);

}  // namespace ui::main
