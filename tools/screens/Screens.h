#pragma once
// The screens the screenshot program renders: each draws itself into a
// 680 by 760 picture for the appearance in force.
#include <QImage>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace editor {
class NativeTextViewWrapper;
}

namespace screens {

inline constexpr int kWidth = 680;
inline constexpr int kHeight = 760;

struct Screen {
    QString name;  // the file's name without "-light.png" or "-dark.png"
    std::function<QImage()> render;
};

std::vector<Screen> allScreens();
// The prompt cards in the panel's corner.
std::vector<Screen> promptCardScreens();
// The people list and person pages (PeopleScreens.cpp).
std::vector<Screen> peopleScreens();

// The chat screen in its states (ChatScreens.cpp).
std::vector<Screen> chatScreens();

// The first-run pages in their states (OnboardingScreens.cpp).
std::vector<Screen> onboardingScreens();
// The settings page in its states (SettingsScreens.cpp).
std::vector<Screen> settingsScreens();

// The Sync and AI Connections cards in their states (SettingsCardScreens.cpp).
std::vector<Screen> settingsCardScreens();

// The agent set-up and approval sheets in their states (AgentScreens.cpp).
std::vector<Screen> agentScreens();

// Where the notes editor drew its lines and list markers, as JSON in the
// picture's coordinates (LivePreviewScreen.cpp); the live-preview pictures
// carry it as their PNG text `kNotesGeometryKey`.
inline const QString kNotesGeometryKey = QStringLiteral("quillmere-notes-geometry");
QString notesGeometry(const editor::NativeTextViewWrapper& editor, const QWidget& window);

// A signed-in account's session token for ana@example.com that outlasts the
// demo's "now"; with her display name when given.
QString demoSessionToken(const QString& name = {});

// Runs the event loop until `done` holds or ten seconds pass on the wall clock:
// answers from other threads come later on a busy machine, so a count of
// event-loop turns is no wait at all.
void waitUntil(const std::function<bool()>& done);

// Runs the event loop until every view is at rest: nothing queued, no
// transcript or layout still in the making, every animation at its end.
void settle();

// A widget's picture at its size, once settled, as the screen shows it.
QImage grab(class QWidget& widget);
// `overlay` drawn centred over `base` dimmed, as a sheet or a menu over its window.
QImage composed(const QImage& base, const QImage& overlay, QPoint at = QPoint(-1, -1), bool dim = true);

}  // namespace screens
