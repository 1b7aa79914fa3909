/*
 * Finds the people who fit the wiki link being typed, turns a person into the stored text of a
 * mention and a link target back into an id, and draws the list of candidates. The matching is
 * done by free functions over the page's inputs, and the picker just shows a result. A click is
 * reported as a row number, a position in the list last given to setMatches(), so the caller has
 * to keep that list to know who was chosen.
 */
#include "ui/sessiondetail/MentionPicker.h"

#include "people/PeopleDirectory.h"
#include "people/PeopleLinks.h"
#include "ui/common/Look.h"

#include <QGraphicsDropShadowEffect>
#include <QListView>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace ui::sessiondetail {

people::PersonList mentionMatches(const SessionDetailInputs& inputs,
                                  const std::optional<markdown::InlineSelectionState>& mention) {
    if (!mention || mention->kind != markdown::InlineSelectionKind::wikiLink || !inputs.session) return {};
    const sessions::Session& note = *inputs.session;
    QSet<QString> preferred;
    for (const sessions::Participant& p : note.participants)
        preferred.insert(people::PeopleDirectory::identity(p.name, p.email));
    for (const sessions::SpeakerAttribution& a : note.speakerAttributions)
        preferred.insert(people::PeopleDirectory::identity(a.name, a.email));
    // The known people go in first and their entry wins: if inputs.people holds ids a and b and
    // the note yields b and c, the pool becomes a, b, c.
    people::PersonList pool = inputs.people;
    QSet<QString> known;
    for (const people::Person& p : inputs.people) known.insert(p.id);
    for (people::Person& p : people::PeopleDirectory::build({inputs.session}, std::nullopt))
        if (!known.contains(p.id)) pool.push_back(std::move(p));
    // The editor reports the link as shown ("[[Sam", "[[Sam]]"); the name is the query.
    QString query = mention->selection.placeholder;
    if (query.startsWith(QStringLiteral("[["))) query.remove(0, 2);
    if (query.endsWith(QStringLiteral("]]"))) query.chop(2);
    // What follows a bar is not searched for: "[[Sam|S]]" loses its brackets to give "Sam|S", then
    // becomes "Sam".
    query = query.section(QLatin1Char('|'), 0, 0);
    people::PersonList ranked = people::PeopleDirectory::search(pool, query, preferred);
    if (ranked.size() > std::size_t(kMentionRows)) ranked.resize(std::size_t(kMentionRows));
    return ranked;
}

QString mentionStorageForm(const people::Person& person) {
    return people::PeopleLinks::link(people::PeopleLinks::label(person.displayName), person.id);
}

std::optional<QString> mentionedPersonID(const QString& target) {
    // A target without the prefix is some other kind of link and names no person. Otherwise the
    // text after the prefix goes to decode().
    if (!target.startsWith(QLatin1String(people::PeopleLinks::kPrefix))) return std::nullopt;
    return people::PeopleLinks::decode(target.mid(qsizetype(qstrlen(people::PeopleLinks::kPrefix))));
}

MentionPicker::MentionPicker(QWidget* parent)
    : QFrame(parent),
      list_(new QListView),
      model_(new QStandardItemModel(this)) {
    setObjectName(QStringLiteral("mentionPicker"));
    // Over the editor, never taking its focus: the editor keeps the keys.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The frame's own policy does not cover its child, and a click on a focusable list would pull
    // the caret out of the editor.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setModel(model_);
    list_->setAccessibleName(QStringLiteral("People"));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scroll bars are not needed because setMatches() makes the list exactly as tall as its rows.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameStyle(QFrame::NoFrame);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setUniformItemSizes(true);
    list_->setFont(ui::common::uiFont(12));
    QPalette pal = list_->palette();
    pal.setColor(QPalette::Base, ui::common::color(core::theme::palette::surfaceRaised));
    pal.setColor(QPalette::Text, ui::common::color(core::theme::palette::text));
    pal.setColor(QPalette::Highlight, ui::common::color(core::theme::palette::rowHighlight));
    // Same colour as unselected text, so the background alone marks the highlighted row.
    pal.setColor(QPalette::HighlightedText, ui::common::color(core::theme::palette::text));
    list_->setPalette(pal);
    // The selector must match the object name set above; it keeps the border and radius off the
    // child widgets.
    setStyleSheet(QStringLiteral("#mentionPicker { background: %1; border: 0.5px solid %2; border-radius: 8px; }")
                      .arg(ui::common::color(core::theme::palette::surfaceRaised).name(),
                           ui::common::color(core::theme::palette::border).name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->addWidget(list_);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { Q_EMIT chosen(index.row()); });
}

void MentionPicker::setMatches(const people::PersonList& matches, int highlighted) {
    model_->clear();
    for (const people::Person& person : matches) {
        QString label = person.displayName;
        // Someone whose display name is already the first email is not shown with it twice.
        if (!person.emails.isEmpty() && person.emails.first() != person.displayName)
            label += QStringLiteral("  ") + person.emails.first();
        auto* item = new QStandardItem(label);
        item->setData(person.id, Qt::UserRole);
        item->setSizeHint(QSize(kRowWidth, 16 + 10));
        model_->appendRow(item);
    }
    // A highlighted value outside the rows gives an invalid index, so no row is current and
    // highlightedRow() returns -1.
    list_->setCurrentIndex(model_->index(highlighted, 0));
    const int rows = model_->rowCount();
    // Follows the size hint of the items: three matches make a list 260 wide and 78 high, none a
    // height of 0.
    list_->setFixedSize(kRowWidth, rows * (16 + 10));
    adjustSize();
}

int MentionPicker::rowCount() const { return model_->rowCount(); }

int MentionPicker::highlightedRow() const { return list_->currentIndex().row(); }

}  // namespace ui::sessiondetail

#include "moc_MentionPicker.cpp"  // meta-object code, compiled with this file
