#pragma once
// The people list page: a title and a search field that filters on every
// keystroke above the people met in recorded meetings and then the company
// directory's colleagues, in one centred column. A row opens its person
// through the callback given.
#include <QListView>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace app {
class AppState;
}

namespace ui::peopleview {

class PeopleListModel;
class PersonRowDelegate;
class PhotoLoader;

class PeopleListView final : public QListView {
    Q_OBJECT
public:
    PeopleListView(PeopleListModel* model, PersonRowDelegate* delegate, QWidget* parent = nullptr);

    std::function<void(const QString&)> onOpenPerson;
    // Lays the rows out again (their heights follow the width).
    void relayout() { scheduleDelayedItemsLayout(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void open(const QModelIndex& index);
    void hover(int row);

    PeopleListModel* model_;
    PersonRowDelegate* delegate_;
};

class PeopleView final : public QWidget {
    Q_OBJECT
public:
    using OpenPerson = std::function<void(const QString& personID)>;
    // `photos`: where people's photos come from; none: the shared loader.
    PeopleView(app::AppState& state, OpenPerson onOpenPerson, QWidget* parent = nullptr, PhotoLoader* photos = nullptr);

    PeopleListModel* model() const { return model_; }
    PeopleListView* list() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    // The empty-state message; hidden while there are rows.
    QLabel* message() const { return message_; }

private:
    void rebuild();

    PeopleListModel* model_;
    PersonRowDelegate* delegate_;
    PeopleListView* list_;
    QWidget* top_;
    QLineEdit* search_;
    QLabel* message_;
};

}  // namespace ui::peopleview
