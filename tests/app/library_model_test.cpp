// A list model over the stored notes, kept up to date by the library's fine
// signals alone, stays equal to the listing through a long random run of
// edits, renames, deletes, saves, reloads, recordings and resumes.
#include "support/AppStateTestSupport.h"

#include <QAbstractItemModelTester>
#include <QAbstractListModel>

#include <gtest/gtest.h>

#include <random>

using app::AppState;
using app::Library;
using sessions::Session;
using Track = Session::Track;

namespace {

// What a notes list shows of each row. The model keeps its own copy only so
// that a change the signals did not announce shows up as a difference.
struct ListedRow {
    QString id;
    QString title;
    QString notes;
    friend bool operator==(const ListedRow&, const ListedRow&) = default;
};

// Reads the listing afresh. It fills the model at the start and on a reset, and it is also what
// the model is compared with after each step.
QList<ListedRow> listedRows(const Library& library) {
    QList<ListedRow> rows;
    for (const app::SessionSnapshot& s : library.sessions()) rows.append({s->id, s->title, s->notes});
    return rows;
}

// Each insert, removal and reset keeps Qt's order: the begin call, the change to rows_, then the
// end call. The library is held by reference and must outlive the model.
class NotesListModel final : public QAbstractListModel {
public:
    explicit NotesListModel(const Library& library) : library_(library), rows_(listedRows(library)) {
        connect(&library, &Library::sessionAdded, this, [this](const QString& id, int row) {
            // A row equal to the size is valid and appends. A failed ASSERT leaves just this slot,
            // not the test, so the row stays missing.
            ASSERT_TRUE(row >= 0 && row <= rows_.size()) << row;
            beginInsertRows({}, row, row);
            rows_.insert(row, read(id));
            endInsertRows();
        });
        connect(&library, &Library::sessionRemoved, this, [this](const QString& id, int row) {
            // The row counts as it was before the removal, so the model's copy must still have
            // that id there. The range is checked first, which keeps rows_[row] from being read
            // out of bounds.
            ASSERT_TRUE(row >= 0 && row < rows_.size() && rows_[row].id == id) << id.toStdString() << " at " << row;
            beginRemoveRows({}, row, row);
            rows_.removeAt(row);
            endRemoveRows();
        });
        connect(&library, &Library::sessionUpdated, this, [this](const QString& id) {
            // This signal carries an id but no row, so the row is looked up in the model's own
            // copy.
            const auto at = std::find_if(rows_.begin(), rows_.end(), [&](const ListedRow& r) { return r.id == id; });
            ASSERT_NE(at, rows_.end()) << id.toStdString();
            *at = read(id);
            const QModelIndex changed = index(int(at - rows_.begin()));
            Q_EMIT dataChanged(changed, changed);
        });
        connect(&library, &Library::sessionsReset, this, [this] {
            beginResetModel();
            rows_ = listedRows(library_);
            endResetModel();
            ++resets;
        });
    }

    // A valid parent is a row of this flat list, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
        const ListedRow& row = rows_[index.row()];
        switch (role) {
        case Qt::DisplayRole: return row.title;
        case Qt::UserRole: return row.id;
        case Qt::UserRole + 1: return row.notes;
        default: return {};
        }
    }

    const QList<ListedRow>& rows() const { return rows_; }
    int resets = 0;

private:
    // An id the library cannot find gives a row with empty texts instead of a read through a null
    // snapshot.
    ListedRow read(const QString& id) const {
        const app::SessionSnapshot s = library_.session(id);
        return s ? ListedRow{s->id, s->title, s->notes} : ListedRow{id, {}, {}};
    }

    const Library& library_;
    QList<ListedRow> rows_;
};

struct LibraryModelTest : ::testing::Test, apptest::AppStateTestBed {
    // The fixed seed makes a failing step repeat on the same standard library; distributions may
    // draw differently on another.
    std::mt19937 random{38};
    int made = 0;

    // Makes a finished note with one line and a numbered title, so no two made here share a title.
    Session note(double createdAt) {
        Session s = Session::makeNew(core::Date(createdAt), QStringLiteral("DEVICE"));
        s.title = QStringLiteral("Note %1").arg(++made);
        s.endedAt = core::Date(createdAt + 600);
        Session::Segment line;
        line.text = s.title;
        line.endMs = 900;
        s.segments.push_back(line);
        return s;
    }
    // Draws from 0 to n - 1, so n must be at least 1; the test does not call it for an empty list.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    // Needs a live note. The line count is taken first because a resumed note already has lines,
    // and the last wait is there because stopSession() returns before finalising is done.
    void recordAndStop(AppState& state) {
        const std::size_t before = state.live().activeSession()->segments.size();
        feed(capture, Track::them, 30.0 + pick(100));
        ASSERT_TRUE(testsupport::waitUntil([&] { return state.live().activeSession()->segments.size() > before; }));
        state.live().stopSession();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state.live().isFinalizing(); }));
    }
};

TEST_F(LibraryModelTest, AModelDrivenByTheSignalsStaysEqualToTheListing) {
    // Saved before build() so that the state starts with them. Each is an hour older than the one
    // before: 700000000, 699996400 and so on.
    for (int i = 0; i < 20; ++i) store->save(note(700000000.0 - 3600.0 * i));
    auto state = build(recordingDependencies());
    Library& library = state->library();
    NotesListModel model(library);
    // Checks the model's signals and indexes as they happen and ends the program at the first
    // inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    // opCount sizes the weights and is not drawn. The weights follow this order and add up to 100,
    // so each is a percentage: notesEdit comes up in about 150 of 500 steps.
    enum Op { notesEdit, rename, save, remove, reload, pull, record, resumeAndStop, resumeAndCancel, opCount };
    const int weights[opCount] = {30, 15, 10, 8, 5, 5, 10, 7, 10};
    std::discrete_distribution<int> nextOp(std::begin(weights), std::end(weights));
    int reloads = 0;
    for (int step = 0; step < 500; ++step) {
        // An empty list has no note to act on, so the step records one.
        const Op op = library.sessions().isEmpty() ? record : Op(nextOp(random));
        const QString id =
            library.sessions().isEmpty() ? QString() : library.sessions()[pick(int(library.sessions().size()))]->id;
        switch (op) {
        case notesEdit: library.updateNotes(QStringLiteral("typed at step %1").arg(step), id); break;
        case rename: library.rename(id, QStringLiteral("Renamed at step %1").arg(step)); break;
        // Lets a waiting notes save come due; with none waiting the step may change nothing.
        case save: clock.advance(Library::kNotesSaveDelayMs); break;
        case remove: library.deleteSession(id); break;
        case reload:
            library.reloadFromStore();
            ++reloads;
            break;
        case pull:  // another device's note arrives, and sync reloads
            // The date lies up to 199999 minutes back, about 139 days, while the first 20 notes
            // span 19 hours, so an arrival can land among them or far below.
            store->save(note(700000000.0 - 60.0 * pick(200000)));
            library.reloadFromStore();
            ++reloads;
            break;
        case record:
            state->live().startSession(QStringLiteral("Recorded at step %1").arg(step), std::nullopt, std::nullopt,
                                       std::nullopt, false);
            recordAndStop(*state);
            break;
        case resumeAndStop:
            state->live().resumeSession(id);
            recordAndStop(*state);
            break;
        case resumeAndCancel:
            state->live().resumeSession(id);
            state->live().cancelActiveSession();
            break;
        case opCount: break;
        }
        settle();
        // Compared after every step, so a failure names the first operation that broke the match.
        ASSERT_EQ(model.rows(), listedRows(library)) << "step " << step << ", operation " << op;
        // The index of rows, kept up to date through deletions, finds every note.
        for (const app::SessionSnapshot& s : library.sessions())
            ASSERT_EQ(library.session(s->id), s) << "step " << step << ", operation " << op;
    }
    EXPECT_EQ(model.resets, reloads) << "nothing but a reload resets";
    // Saves run on the journal's queue; this lets them finish before the test's objects go.
    state->flushJournal();
}

}  // namespace
