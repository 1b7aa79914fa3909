#pragma once
// The rows of the notes list: the note being recorded under "Now" and the
// stored notes under their days, or the search results under "Results", or an
// empty state. The rows point at the library's and the live meeting's
// snapshots and copy no note. A change is applied as a difference by identity:
// an edit of a note updates its one row and never resets the list.
#include "app/StateTypes.h"
#include "core/Clock.h"

#include <QAbstractListModel>
#include <QHash>

#include <memory>
#include <optional>
#include <vector>

namespace app {
class Library;
class LiveMeeting;
}  // namespace app
namespace sessions {
struct Session;
}

namespace ui::main {

struct ListRow {
    enum class Kind { header, note, emptyHistory, emptySearch };
    Kind kind = Kind::header;
    QString key;                   // identity across rebuilds
    QString text;                  // a header's title; the query of the empty search
    app::SessionSnapshot session;  // note rows
    bool live = false;
};

class NotesListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        SessionIDRole,
        LiveRole,
        PreviewRole,
        TimeRole,  // the row's time as text
        IncognitoRole,
        SourceTypeRole,
    };

    NotesListModel(const app::Library& library, const app::LiveMeeting& live, core::Clock& clock,
                   QObject* parent = nullptr);
    ~NotesListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const ListRow& row(int index) const { return rows_[std::size_t(index)]; }
    const std::vector<ListRow>& rows() const { return rows_; }
    // The row showing this note (the stored one when `live` is false); -1 when none.
    int rowOfNote(const QString& id, bool live = false) const;

    // While filtering, the results of `query` replace the days (the live note is never among them).
    void setSearch(bool filtering, const QString& query, const app::SessionList& results);
    bool isFiltering() const { return filtering_; }

    // Rebuilds from the library and the live note, and applies the difference.
    void rebuild();
    // How often a rebuild ran (the benchmark checks that an edit does not).
    int rebuilds() const { return rebuilds_; }

    // The row's time: the short time of the user's locale.
    static QString timeText(core::Date date);

private:
    void apply(std::vector<ListRow> next);
    void noteChanged(const QString& id);
    void liveChanged();
    void scheduleDayRollover();
    void indexRows() const;

    const app::Library& library_;
    const app::LiveMeeting& live_;
    core::Clock& clock_;
    std::vector<ListRow> rows_;
    bool filtering_ = false;
    QString query_;
    app::SessionList results_;
    QString liveID_;
    int rebuilds_ = 0;
    std::optional<core::Clock::TimerId> rollover_;
    struct Grouping;
    std::unique_ptr<Grouping> grouping_;
    mutable QHash<QString, int> rowOfKey_;
    mutable bool rowsIndexed_ = false;
};

}  // namespace ui::main
