/*
 * Shows one person's page as a list whose first row carries a header widget with the avatar, name
 * and other details. PersonPageModel derives the rows and the person from the state object;
 * PersonPageList turns clicks, the Return key and hovering into actions on rows that have a note.
 * Signals from people, library and live meeting all lead to rebuild(), which refreshes the model
 * first and then fills the header from it. When the model has no person, a message takes the place
 * of the list.
 */
#include "ui/people/PersonView.h"

#include "app/AppState.h"
#include "ui/common/Look.h"
#include "ui/people/PersonAvatar.h"
#include "ui/people/PersonPageDelegate.h"
#include "ui/people/PersonPageModel.h"
#include "ui/people/PersonRowDelegate.h"
#include "ui/people/PersonText.h"
#include "ui/people/PhotoLoader.h"
#include "ui/people/RowList.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ui::peopleview {

namespace {

// Side of the header's avatar in pixels; the photo's size is separate from the label fonts below
// it.
constexpr int kHeaderAvatarSize = 44;

// Makes a wrapping label without a parent; the layout it is added to adopts it. The colour is read
// from the token once, here. Selectable labels let the user copy text with the mouse.
QLabel* personPageLabel(qreal pixels, QFont::Weight weight, const core::theme::DynamicColor& token,
                        bool selectable = false) {
    auto* label = new QLabel;
    label->setFont(common::uiFont(pixels, weight));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, common::color(token));
    label->setPalette(palette);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

PersonPageList::PersonPageList(PersonPageModel* model, QWidget* parent)
    : QListView(parent),
      model_(model),
      delegate_(new PersonPageDelegate(viewport(), this)) {
    setObjectName(QStringLiteral("personPage"));
    setModel(model);
    setItemDelegate(delegate_);
    setUpRowList(*this);
    // Mouse clicks and the Return key both end in open(), so the test for a note is made in one
    // place.
    connect(this, &QListView::clicked, this, &PersonPageList::open);
}

// Rows without a note ID, and lists without a callback, ignore the request. The ID is copied
// before the callback runs, so it stays valid if opening the note changes the model.
void PersonPageList::open(const QModelIndex& index) {
    if (!index.isValid()) return;
    const QString noteID = model_->row(index.row()).noteID;
    if (!noteID.isEmpty() && onOpenNote) onOpenNote(noteID);
}

// Row -1 stands for no hovered row. The early return matters because mouse moves arrive for every
// few pixels, and each real change repaints the whole viewport.
void PersonPageList::hover(int row) {
    if (row == delegate_->hoveredRow()) return;
    delegate_->setHoveredRow(row);
    viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
}

// Return and Enter are consumed only when a row is current; other keys keep the list's own
// handling, such as moving with the arrows.
void PersonPageList::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        open(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

// Only a row that opens a note counts as hovered, so the hand cursor and highlight appear just
// where a click does something.
void PersonPageList::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    hover(index.isValid() && !model_->row(index.row()).noteID.isEmpty() ? index.row() : -1);
    QListView::mouseMoveEvent(event);
}

void PersonPageList::leaveEvent(QEvent* event) {
    hover(-1);
    QListView::leaveEvent(event);
}

// Row heights can depend on the width because text wraps, so a resize also asks for a new layout
// of the items.
void PersonPageList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    relayout();
}

PersonView::PersonView(app::AppState& state, const QString& personID, OpenNote onOpenNote, QWidget* parent,
                       PhotoLoader* photos)
    : QWidget(parent),
      photos_(photos ? photos : &PhotoLoader::shared()),
      model_(new PersonPageModel(state, personID, this)),
      list_(new PersonPageList(model_)),
      notFound_(personPageLabel(13, QFont::Normal, common::palette::mutedText)),
      header_(new QWidget),
      avatar_(new PersonAvatar(QString(), kHeaderAvatarSize)),
      name_(personPageLabel(22, QFont::DemiBold, common::palette::text)),
      role_(personPageLabel(13, QFont::Normal, common::palette::text)),
      account_(personPageLabel(12, QFont::Normal, common::palette::mutedText, true)),
      addresses_(personPageLabel(12, QFont::Normal, common::palette::text, true)) {
    // Members are initialised in the order the header declares them, so the model exists before
    // the list that takes it. The labels and the header start without a parent and get one from
    // the layouts and the list below.
    setObjectName(QStringLiteral("personView"));
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, common::color(common::palette::background));
    page.setColor(QPalette::Base, common::color(common::palette::background));
    setPalette(page);
    list_->onOpenNote = std::move(onOpenNote);

    notFound_->setText(QStringLiteral("This person is no longer in any of your notes."));
    notFound_->setAlignment(Qt::AlignCenter);

    // The header: the avatar beside the name and what is known of them.
    auto* column = new QWidget;
    column->setMaximumWidth(PersonRowDelegate::kColumnMaxWidth);
    auto* row = new QHBoxLayout(column);
    row->setContentsMargins(8, 6, 8, 0);
    row->setSpacing(14);
    row->addWidget(avatar_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    for (QLabel* label : {name_, role_, account_, addresses_}) lines->addWidget(label);
    row->addLayout(lines, 1);
    auto* centre = new QHBoxLayout(header_);
    centre->setContentsMargins(PersonRowDelegate::kColumnPadding, 0, PersonRowDelegate::kColumnPadding, 0);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    // The delegate is given the same widget that later covers row 0, so it can take the header
    // into account for that row.
    list_->pageDelegate()->setHeaderWidget(header_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    // List and message share the layout, but fillHeader() shows only one of them at a time.
    layout->addWidget(notFound_);

    // The lambda takes no arguments, so signals with different parameters can all connect to it.
    const auto again = [this] { rebuild(); };
    connect(&state.people(), &app::People::peopleChanged, this, again);
    connect(&state.library(), &app::Library::sessionsReset, this, again);
    connect(&state.library(), &app::Library::sessionAdded, this, again);
    connect(&state.library(), &app::Library::sessionRemoved, this, again);
    connect(&state.library(), &app::Library::sessionUpdated, this, again);
    connect(&state.live(), &app::LiveMeeting::activeSessionChanged, this, again);
    // The list takes ownership of the header here and keeps it over row 0, so it scrolls with the
    // rows.
    list_->setIndexWidget(model_->index(0), header_);
    fillHeader();
}

void PersonView::rebuild() {
    model_->rebuild();
    fillHeader();
}

// Copies the model's person into the widgets. It must follow model_->rebuild(), since it reads
// whatever person the model holds now. Without one it returns before the dereference, leaving the
// old texts in the hidden list.
void PersonView::fillHeader() {
    const bool found = model_->person().has_value();
    notFound_->setVisible(!found);
    list_->setVisible(found);
    if (!found) return;
    const people::Person& person = *model_->person();
    avatar_->setName(person.displayName);
    avatar_->setPhotoSource(photos_, person.photoURL.value_or(QString()));
    name_->setText(personNameLine(person));
    const QString role = person.role().value_or(QString());
    const QString account = quillmereAccountLine(person);
    const QString addresses = person.emails.join(QStringLiteral(", "));
    role_->setText(role);
    role_->setVisible(!role.isEmpty());
    account_->setText(account);
    account_->setVisible(!account.isEmpty());
    addresses_->setText(addresses);
    addresses_->setVisible(!addresses.isEmpty());
    // Lines shown, hidden or wrapped anew change the header's height, so the rows below must be
    // laid out again.
    list_->relayout();
}

}  // namespace ui::peopleview

#include "moc_PersonView.cpp"
