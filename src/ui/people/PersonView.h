#pragma once
// One person's page: photo or initials, name, role, account and addresses,
// then every meeting with them, the last things they said and the notes that
// link to them, derived again on every change of the state object. Every
// meeting, quote and mention opens its note through the callback given.
#include <QListView>
#include <QWidget>

#include <functional>

class QLabel;

namespace app {
class AppState;
}

namespace ui::peopleview {

class PersonAvatar;
class PhotoLoader;
class PersonPageDelegate;
class PersonPageModel;

class PersonPageList final : public QListView {
    Q_OBJECT
public:
    PersonPageList(PersonPageModel* model, QWidget* parent = nullptr);

    PersonPageDelegate* pageDelegate() const { return delegate_; }
    std::function<void(const QString&)> onOpenNote;
    void relayout() { scheduleDelayedItemsLayout(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void open(const QModelIndex& index);
    void hover(int row);

    PersonPageModel* model_;
    PersonPageDelegate* delegate_;
};

class PersonView final : public QWidget {
    Q_OBJECT
public:
    using OpenNote = std::function<void(const QString& noteID)>;
    // `photos`: where the person's photo comes from; none: the shared loader.
    PersonView(app::AppState& state, const QString& personID, OpenNote onOpenNote, QWidget* parent = nullptr,
               PhotoLoader* photos = nullptr);

    PersonPageModel* model() const { return model_; }
    PersonPageList* list() const { return list_; }
    QLabel* notFound() const { return notFound_; }
    QWidget* header() const { return header_; }
    // Derives everything again from the state object.
    void rebuild();

private:
    void fillHeader();

    PhotoLoader* photos_;
    PersonPageModel* model_;
    PersonPageList* list_;
    QLabel* notFound_;
    QWidget* header_;
    PersonAvatar* avatar_;
    QLabel* name_;
    QLabel* role_;
    QLabel* account_;
    QLabel* addresses_;
};

}  // namespace ui::peopleview
