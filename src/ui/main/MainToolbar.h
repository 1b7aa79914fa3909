#pragma once
// The bar at the top of the main window. On the notes list: the Settings and
// People buttons (hidden until their pages exist), the notes search, and the
// two capsules that start a note (incognito, and ordinary), dimmed while a
// meeting is being recorded. On every other page: Back and Forward.
#include <QWidget>

class QHBoxLayout;

namespace ui::common {
class CapsuleButton;
class IconButton;
}  // namespace ui::common

namespace ui::main {

class SearchControl;

class MainToolbar final : public QWidget {
    Q_OBJECT
public:
    explicit MainToolbar(QWidget* parent = nullptr);

    void showListTools(bool list);
    void setHistory(bool canGoBack, bool canGoForward);
    void setTranscribing(bool transcribing);
    // A page's own controls at the right end (the chat's pills); the page
    // owns them and deletes them with itself.
    void setPageTools(QWidget* tools);

    ui::common::IconButton* backButton() const { return back_; }
    ui::common::IconButton* forwardButton() const { return forward_; }
    ui::common::IconButton* settingsButton() const { return settings_; }
    ui::common::IconButton* peopleButton() const { return people_; }
    SearchControl* search() const { return search_; }
    ui::common::CapsuleButton* incognitoButton() const { return incognito_; }
    ui::common::CapsuleButton* newNoteButton() const { return newNote_; }

Q_SIGNALS:
    void backClicked();
    void forwardClicked();
    void settingsClicked();
    void peopleClicked();
    void newNoteClicked(bool incognito);

private:
    ui::common::IconButton* back_;
    ui::common::IconButton* forward_;
    ui::common::IconButton* settings_;
    ui::common::IconButton* people_;
    SearchControl* search_;
    ui::common::CapsuleButton* incognito_;
    ui::common::CapsuleButton* newNote_;
    QHBoxLayout* row_;
};

}  // namespace ui::main
