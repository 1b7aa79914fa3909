#pragma once
// The main window's detail builder: what the note page is given for a note,
// read from the parts of the state object, with each callback doing its
// action on the part that owns it.
#include "app/StateTypes.h"
#include "ui/sessiondetail/SessionDetailInputs.h"

namespace account {
class AccountManager;
}
namespace app {
class AppState;
class Library;
class LiveMeeting;
class NoteUpdates;
class People;
class SpeakerNames;
}  // namespace app

namespace ui::main {

// What the page reads, and the owner's own actions it calls as callables.
struct NotePageParts {
    app::Library& library;
    app::LiveMeeting& live;
    app::NoteUpdates& noteUpdates;
    app::People& people;
    app::SpeakerNames& speakerNames;
    account::AccountManager* account = nullptr;
    // Whether a summary can be asked for now (the summariser follows the account).
    std::function<bool()> summarizerConfigured;
    std::function<QCoro::Task<sessions::Session::SharedNote>(const QString& sessionID, sharing::NotePublisher::Ttl ttl)>
        publishNoteLink;
    std::function<QCoro::Task<>(const QString& sessionID)> unpublishNoteLink;
    std::function<void(const QString& templateID, const QString& sessionID)> setTemplate;
    // Adds a custom template; its identifier.
    std::function<QString(const QString& name, const QString& promptFragment)> addCustomTemplate;
};

// The parts of `state`, and its actions, for the note page.
NotePageParts notePageParts(app::AppState& state);

// What only the window can do for the page.
struct NoteWindowActions {
    std::function<void(const QString& sessionID)> requestDelete;
    std::function<void(const QString& personID)> openPerson;
    std::function<void()> openSoundSettings;
};

ui::sessiondetail::SessionDetailInputs noteDetailInputs(const NotePageParts& parts, const app::SessionSnapshot& session,
                                                        const NoteWindowActions& window);

}  // namespace ui::main
