/*
 * Opens the settings page on the state object of UiTestBed and looks up its controls. start() has
 * to come before open(), which dereferences the state and its account.
 */
#pragma once
// The settings page over a test state object, its cards, and its controls found by name.
#include "UiTestBed.h"
#include "ui/settings/AccountSettingsCard.h"
#include "ui/settings/AiConnectionsSettingsCard.h"
#include "ui/settings/MeetingsSettingsCard.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SignOutSettingsCard.h"
#include "ui/settings/SyncSettingsCard.h"
#include "ui/settings/TranscriptionSettingsCard.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace uitest {

struct SettingsTestBed : UiTestBed {
    std::unique_ptr<ui::settings::SettingsView> view;

    // The page goes first: it was built on the state that the base destructor then ends.
    ~SettingsTestBed() { view.reset(); }

    ui::settings::SettingsView& open(ui::settings::SettingsView::Options options = {}) {
        view = std::make_unique<ui::settings::SettingsView>(*state, *state->account(), std::move(options));
        view->resize(720, 900);
        return *view;
    }
    // The first child of type W with that name, or null when none has it.
    template <typename W>
    W* find(const QString& accessibleName) const {
        for (W* w : view->findChildren<W*>())
            if (w->accessibleName() == accessibleName) return w;
        return nullptr;
    }
    // Asks relative to the page, so it works although open() does not show it.
    bool shows(QWidget* w) const { return w && w->isVisibleTo(view.get()); }
};

}  // namespace uitest
