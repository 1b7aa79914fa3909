/*
 * Turns a people search into the rows of a flat list. rebuild is the only place where the rows
 * change, and the row methods work everything out from results_ and headerRow_, so the two must be
 * replaced together inside one model reset. The model listens to nothing itself: whoever learns
 * that the people have changed has to call rebuild.
 */
#include "ui/people/PeopleListModel.h"

#include "app/AppState.h"
#include "people/PeopleDirectory.h"
#include "ui/people/PersonText.h"

#include <algorithm>

namespace ui::peopleview {

PeopleListModel::PeopleListModel(app::AppState& state, QObject* parent) : QAbstractListModel(parent), state_(state) {
    rebuild();
}

// With 3 people met and 2 from the directory there are 5 + 1 + 1 = 7 rows; without any people the
// end row still remains.
int PeopleListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // The people, the section header when there is one, the end padding.
    return 1 + int(results_.size()) + (headerRow_ >= 0 ? 1 : 0);
}

// Without a header headerRow_ is -1, which matches no row of the list.
PeopleListModel::Kind PeopleListModel::kindAt(int row) const {
    if (row == rowCount() - 1) return Kind::end;
    if (row == headerRow_) return Kind::header;
    return Kind::person;
}

// The pointer leads into results_ and is good only until the next rebuild.
const people::Person* PeopleListModel::personAt(int row) const {
    if (kindAt(row) != Kind::person) return nullptr;
    int i = row;
    // Rows below the header are one ahead of results_: with the header at row 3, row 4 is person
    // 3.
    if (headerRow_ >= 0 && row > headerRow_) --i;
    return &results_[std::size_t(i)];
}

QVariant PeopleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Kind kind = kindAt(index.row());
    // Answered before the person is looked up, so the header and end rows can be told apart too.
    if (role == KindRole) return int(kind);
    const people::Person* person = personAt(index.row());
    if (!person)
        return kind == Kind::header && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
                   ? QVariant(QStringLiteral("Your organisation"))
                   : QVariant();
    switch (role) {
    case PersonIDRole: return person->id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole: return personNameLine(*person);
    case SubtitleRole: return personSubtitle(*person);
    case CountRole: return meetingCountText(*person);
    default: return {};
    }
}

Qt::ItemFlags PeopleListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return kindAt(index.row()) == Kind::person ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

void PeopleListModel::setQuery(const QString& query) {
    // A reset makes views drop their selection, so an unchanged query must not cause one.
    if (query == query_) return;
    query_ = query;
    rebuild();
}

void PeopleListModel::rebuild() {
    people::PersonList found = people::PeopleDirectory::search(state_.people().people(), query_, {});
    // The search ranks; the list shows the people met before the directory's.
    const auto firstDirectory =
        std::stable_partition(found.begin(), found.end(), [](const people::Person& p) { return !isDirectoryOnly(p); });
    // The people met fill rows 0 to met - 1, so their count is also the header's row. Both values
    // are taken before found is moved from.
    const int met = int(firstDirectory - found.begin());
    const bool header = firstDirectory != found.end();

    beginResetModel();
    results_ = std::move(found);
    metCount_ = met;
    headerRow_ = header ? met : -1;
    endResetModel();
}

}  // namespace ui::peopleview

#include "moc_PeopleListModel.cpp"
