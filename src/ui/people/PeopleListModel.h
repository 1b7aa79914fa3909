#pragma once
// The rows of the people list: the people met in recorded meetings, then
// "Your organisation" and the colleagues known only from the company
// directory, then the end padding. Derived again from the state object's people and the
// query on every rebuild; nothing is kept between rebuilds but the rows.
#include "people/Person.h"

#include <QAbstractListModel>

#include <vector>

namespace app {
class AppState;
}

namespace ui::peopleview {

class PeopleListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { person, header, end };
    enum Role { KindRole = Qt::UserRole + 1, PersonIDRole, SubtitleRole, CountRole, NameRole };

    PeopleListModel(app::AppState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setQuery(const QString& query);
    const QString& query() const { return query_; }
    // Searches again and replaces the rows.
    void rebuild();

    // The people shown, in row order.
    const people::PersonList& results() const { return results_; }
    bool hasOrganisationHeader() const { return headerRow_ >= 0; }
    Kind kindAt(int row) const;
    // The person of a row; null for other rows.
    const people::Person* personAt(int row) const;

private:
    app::AppState& state_;
    QString query_;
    people::PersonList results_;  // met first, then directory-only
    int metCount_ = 0;
    int headerRow_ = -1;
};

}  // namespace ui::peopleview
