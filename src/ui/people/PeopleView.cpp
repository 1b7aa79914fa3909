/*
 * Shows the people under a title and a search field, with a message in place of rows when nobody
 * is found, and passes the id of an opened person to a callback. Typed text and changes to the
 * people both go to the model first; the page's own rebuild follows, because it reads the message
 * from the model's query and results. The row under the pointer is kept in the delegate, which the
 * list tells about each change.
 */
#include "ui/people/PeopleView.h"

#include "app/AppState.h"
#include "ui/common/Look.h"
#include "ui/people/PeopleListModel.h"
#include "ui/people/PersonRowDelegate.h"
#include "ui/people/PhotoLoader.h"
#include "ui/people/RowList.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ui::peopleview {

namespace {

constexpr int kSearchMaxWidth = 320;

// Tells a search without a match from a list that has nobody in it yet. Spaces alone count as a
// search.
QString peopleEmptyMessage(const QString& query) {
    if (!query.isEmpty()) return QStringLiteral("Nobody matches “") + query + QStringLiteral("”.");
    return QStringLiteral(
        "People appear here once they are in a meeting you recorded: from the invite, or a speaker you named.");
}

void setPeopleTextColor(QWidget* widget, const core::theme::DynamicColor& token) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, common::color(token));
    widget->setPalette(palette);
}

}  // namespace

// The view takes ownership of neither the model nor the delegate; PeopleView is the parent of
// both.
PeopleListView::PeopleListView(PeopleListModel* model, PersonRowDelegate* delegate, QWidget* parent)
    : QListView(parent),
      model_(model),
      delegate_(delegate) {
    setObjectName(QStringLiteral("peopleList"));
    setAccessibleName(QStringLiteral("People"));
    setModel(model);
    setItemDelegate(delegate);
    setUpRowList(*this);
    connect(this, &QListView::clicked, this, &PeopleListView::open);
}

// Clicks arrive from every kind of row. The header and the end padding have no person, so they
// open nothing, and an unset callback is passed over.
void PeopleListView::open(const QModelIndex& index) {
    if (!index.isValid()) return;
    const people::Person* person = model_->personAt(index.row());
    if (person && onOpenPerson) onOpenPerson(person->id);
}

void PeopleListView::hover(int row) {
    // The pointer moves many times within one row; only a change of row is worth a repaint.
    if (row == delegate_->hoveredRow()) return;
    delegate_->setHoveredRow(row);
    viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints the whole viewport, which covers both the row left and the row entered.
    viewport()->update();
}

void PeopleListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Keys do not emit clicked, so open is called directly, and the event stops here. On a row
    // without a person the base class gets the key.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        model_->personAt(currentIndex().row())) {
        open(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void PeopleListView::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // -1 stands for no row, so the header, the end padding and the space beside the rows neither
    // light up nor show the hand.
    hover(index.isValid() && model_->personAt(index.row()) ? index.row() : -1);
    QListView::mouseMoveEvent(event);
}

void PeopleListView::leaveEvent(QEvent* event) {
    // No move event follows once the pointer is outside, so the last row would stay lit without
    // this.
    hover(-1);
    QListView::leaveEvent(event);
}

void PeopleListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    relayout();
}

// The list is built from model_ and delegate_, so the class has to declare those two before it:
// members are initialised in the order of declaration.
PeopleView::PeopleView(app::AppState& state, OpenPerson onOpenPerson, QWidget* parent, PhotoLoader* photos)
    : QWidget(parent),
      model_(new PeopleListModel(state, this)),
      delegate_(new PersonRowDelegate(this)),
      list_(new PeopleListView(model_, delegate_)),
      top_(new QWidget),
      search_(new QLineEdit),
      message_(new QLabel) {
    setObjectName(QStringLiteral("peoplePage"));
    PhotoLoader* loader = photos ? photos : &PhotoLoader::shared();
    delegate_->setPhotoLoader(loader);
    // A photo that arrives after its row was painted shows up through this repaint.
    connect(loader, &PhotoLoader::photoReady, list_->viewport(), qOverload<>(&QWidget::update));
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, common::color(common::palette::background));
    // Child widgets inherit the palette. Item views and text fields fill with Base, not Window, so
    // both roles get the page's colour.
    page.setColor(QPalette::Base, common::color(common::palette::background));
    setPalette(page);
    list_->onOpenPerson = std::move(onOpenPerson);

    // Above the rows, in their column: title, field and message. They stay out of
    // the list itself, where assistive technology would not reach the field.
    auto* title = new QLabel(QStringLiteral("People"));
    title->setFont(common::uiFont(22, QFont::DemiBold));
    setPeopleTextColor(title, common::palette::text);
    search_->setPlaceholderText(QStringLiteral("Search people"));
    search_->setAccessibleName(QStringLiteral("Search people"));
    search_->setMaximumWidth(kSearchMaxWidth);
    search_->setClearButtonEnabled(true);
    message_->setFont(common::uiFont(13));
    message_->setWordWrap(true);
    setPeopleTextColor(message_, common::palette::mutedText);

    auto* column = new QWidget;
    // The width and insets are the delegate's constants, so the title, field and message change
    // along with the rows when those do.
    column->setMaximumWidth(PersonRowDelegate::kColumnMaxWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(PersonRowDelegate::kRowPaddingX, 6, PersonRowDelegate::kRowPaddingX, 10);
    stack->setSpacing(12);
    stack->addWidget(title);
    stack->addWidget(search_);
    stack->addWidget(message_);
    auto* centre = new QHBoxLayout(top_);
    centre->setContentsMargins(PersonRowDelegate::kColumnPadding, 0, PersonRowDelegate::kColumnPadding, 0);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    top_->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top_);
    layout->addWidget(list_, 1);

    // The model has to search before rebuild runs, or the message would describe the previous
    // query.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->setQuery(text);
        rebuild();
    });
    connect(&state.people(), &app::People::peopleChanged, this, [this] {
        // Searches again with the query it already holds, so a typed search survives a change in
        // the people.
        model_->rebuild();
        rebuild();
    });
    // The model has searched once in its own constructor, so the first message can be set already.
    rebuild();
}

void PeopleView::rebuild() {
    message_->setText(peopleEmptyMessage(model_->query()));
    // Asks for the people, not the rows: the end row is there even without a match, so the row
    // count is never zero.
    message_->setVisible(model_->results().empty());
}

}  // namespace ui::peopleview

#include "moc_PeopleView.cpp"
