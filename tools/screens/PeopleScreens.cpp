// The people pages in the main window over the demo's people: the list, a
// search that finds nobody, a search that finds only a directory colleague,
// a person met in meetings, a colleague not met yet, and a person gone.
#include "DemoLibrary.h"
#include "DemoPeople.h"
#include "DemoState.h"
#include "Screens.h"
#include "app/AppState.h"
#include "app/ServiceInterfaces.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "core/TextZoom.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "ui/main/MainWindow.h"
#include "ui/people/PeopleView.h"

#include <QLineEdit>
#include <QTemporaryDir>

namespace screens {

namespace {

// Gives the same directory and accounts at every call. News of a sign-in, a sign-out or changed
// people is ignored, since there is nothing to fetch again.
class DemoPeopleSources final : public app::PeopleSourcesService {
public:
    void signedIn(const QString&) override {}
    void signedOut() override {}
    void peopleChanged(const QStringList&) override {}
    people::DirectoryList directory() const override { return demo::peopleDirectory(); }
    people::AccountLinks accounts() const override { return demo::peopleAccounts(); }
};

// The state object over the demo's people notes, with the directory, and its main window.
struct PeopleWorld {
    // The folder, settings and clock come before the state in this list, so they are built before
    // it and destroyed after it.
    QTemporaryDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock{demo::fixedNow()};
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<core::TextZoom> zoom;
    std::unique_ptr<ui::main::MainWindow> window;

    // Opens the window, goes to the route and types the query if there is one. It settles after
    // each stage, so that the page exists before its search field is looked for.
    explicit PeopleWorld(const app::Route& route, const QString& query = {}) {
        auto store = std::make_shared<sessions::InMemorySessionStore>();
        // The notes are in the store before the state object is built over it.
        for (const auto& n : demo::peopleLibrary()) store->save(n);
        app::AppState::Dependencies d = demoDependencies(store, dir.path(), settings, clock);
        d.peopleSources = std::make_shared<DemoPeopleSources>();
        state = std::make_unique<app::AppState>(std::move(d), app::AppState::Options{true});
        zoom = std::make_unique<core::TextZoom>(settings);
        window = std::make_unique<ui::main::MainWindow>(*state, *zoom);
        window->resize(kWidth, kHeight);
        window->show();
        settle();
        window->visit(route);
        settle();
        // Only the people list has this search field. On any other page the cast gives null and
        // the query is left out.
        if (auto* page = qobject_cast<ui::peopleview::PeopleView*>(window->currentPage()); page && !query.isEmpty())
            page->searchField()->setText(query);
        // Takes the focus off the search field, as a blinking caret would make the picture depend
        // on the moment it was taken.
        window->centralWidget()->setFocus();
        settle();
    }
    // The window refers to the state and the zoom, so it goes first.
    ~PeopleWorld() {
        window.reset();
        zoom.reset();
        state.reset();
    }
};

QImage peoplePicture(const app::Route& route, const QString& query = {}) {
    PeopleWorld world(route, query);
    return grab(*world.window);
}

}  // namespace

// Lists names with functions only; each world is built when its function is run. A person is
// addressed by an identifier with a prefix, "email:" or "name:", and the last one matches nobody.
std::vector<Screen> peopleScreens() {
    return {
        {QStringLiteral("people-list"), [] { return peoplePicture(app::Route::people()); }},
        {QStringLiteral("people-search-empty"),
         [] { return peoplePicture(app::Route::people(), QStringLiteral("zeppelin")); }},
        {QStringLiteral("people-organisation"),
         [] { return peoplePicture(app::Route::people(), QStringLiteral("ma")); }},
        {QStringLiteral("person"),
         [] { return peoplePicture(app::Route::person(QStringLiteral("email:ann.lee@example.com"))); }},
        {QStringLiteral("person-directory-only"),
         [] { return peoplePicture(app::Route::person(QStringLiteral("email:marta@example.com"))); }},
        {QStringLiteral("person-not-found"),
         [] { return peoplePicture(app::Route::person(QStringLiteral("name:nobody"))); }},
    };
}

}  // namespace screens
