/*
 * Turns the library's day groups, the active session or the search results into one flat list of
 * rows for Qt's views. Signals either lead to rebuild(), which makes a fresh list and hands it to
 * apply(), or swap the snapshot of a single row in noteChanged() and liveChanged(). Row keys hold
 * this together: apply() compares them, and rowOfNote() finds them through an index built on
 * demand. Each rebuild also sets a timer for the next one, so the day headers keep up with the
 * clock.
 */
#include "ui/main/NotesListModel.h"

#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/NotePreview.h"
#include "core/CalendarDays.h"
#include "meetings/NextMeeting.h"
#include "sessions/Session.h"
#include "sessions/SessionGrouping.h"

#include <QDateTime>
#include <QLocale>
#include <QSize>

#include <unicode/locid.h>

namespace ui::main {

namespace {

// The prefix keeps a live row and a stored row of the same note apart: id "7" gives "l:7" and
// "n:7".
QString noteRowKey(const QString& id, bool live) { return (live ? QStringLiteral("l:") : QStringLiteral("n:")) + id; }

ListRow headerRow(const QString& title) {
    return ListRow{ListRow::Kind::header, QStringLiteral("h:") + title, title, nullptr, false};
}

ListRow noteRow(app::SessionSnapshot session, bool live) {
    ListRow row;
    row.kind = ListRow::Kind::note;
    // The id is read before the move below empties session.
    row.key = noteRowKey(session->id, live);
    row.session = std::move(session);
    row.live = live;
    return row;
}

}  // namespace

// Made once per model and shared by rebuild() and scheduleDayRollover(), so the grouping and the
// timer go by the same calendar.
struct NotesListModel::Grouping {
    sessions::SessionGrouping::DayKeys keys;
    Grouping() : keys(*core::userCalendar(), icu::Locale::getDefault()) {}
};

NotesListModel::NotesListModel(const app::Library& library, const app::LiveMeeting& live, core::Clock& clock,
                               QObject* parent)
    : QAbstractListModel(parent),
      library_(library),
      live_(live),
      clock_(clock),
      grouping_(std::make_unique<Grouping>()) {
    // These three can change which rows exist, so they rebuild; an update of one note goes to
    // noteChanged() instead.
    connect(&library, &app::Library::sessionAdded, this, &NotesListModel::rebuild);
    connect(&library, &app::Library::sessionRemoved, this, &NotesListModel::rebuild);
    connect(&library, &app::Library::sessionsReset, this, &NotesListModel::rebuild);
    connect(&library, &app::Library::sessionUpdated, this, &NotesListModel::noteChanged);
    connect(&live, &app::LiveMeeting::activeSessionChanged, this, &NotesListModel::liveChanged);
    rebuild();
}

NotesListModel::~NotesListModel() {
    // The pending callback captures this, so it must not outlive the model.
    if (rollover_) clock_.cancel(*rollover_);
}

// The list is flat: a valid parent is itself a row, and rows have no children.
int NotesListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

Qt::ItemFlags NotesListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Headers and empty states stay enabled but cannot be selected. Cursor movement can therefore
    // still land on them, which NotesListView::moveCursor() deals with.
    return row(index.row()).kind == ListRow::Kind::note ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QString NotesListModel::timeText(core::Date date) {
    // The locale's short time, made once (the rows are drawn on the window's thread only).
    static const std::unique_ptr<icu::DateFormat> format =
        meetings::NextMeeting::timeFormatter(*core::userCalendar(), icu::Locale::getDefault());
    // Without an ICU formatter, Qt's short time format in the local time zone stands in.
    if (!format) return QLocale().toString(date.toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
    icu::UnicodeString out;
    format->format(core::toUDate(date), out);
    return core::fromIcu(out);
}

QVariant NotesListModel::data(const QModelIndex& index, int role) const {
    // row() does not check its range, so an index past the end has to stop here.
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const ListRow& r = row(index.row());
    // Answered for every kind of row, before the branches below, because the view tells notes from
    // other rows by it.
    if (role == KindRole) return int(r.kind);
    if (r.kind != ListRow::Kind::note) {
        switch (role) {
        case Qt::SizeHintRole: return {};
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            if (r.kind == ListRow::Kind::emptyHistory) return QStringLiteral("No notes yet");
            if (r.kind == ListRow::Kind::emptySearch)
                return QStringLiteral("No notes match \u201C") + r.text + QStringLiteral("\u201D");
            return r.text;
        default: return {};
        }
    }
    // Only note rows get this far; the other kinds carry a null session.
    const sessions::Session& s = *r.session;
    switch (role) {
    case Qt::DisplayRole: return s.title;
    case SessionIDRole: return s.id;
    case LiveRole: return r.live;
    case PreviewRole: return app::notePreview(s);
    case TimeRole: return timeText(s.createdAt);
    case IncognitoRole: return s.incognito;
    case SourceTypeRole: return int(s.sourceType);
    case Qt::AccessibleTextRole: {
        QStringList parts{s.title, app::notePreview(s), timeText(s.createdAt)};
        // Position 1 is right after the title, so a live note reads as title, "recording",
        // preview, time.
        if (r.live) parts.insert(1, QStringLiteral("recording"));
        return parts.join(QStringLiteral(", "));
    }
    default: return {};
    }
}

void NotesListModel::indexRows() const {
    // The map goes stale only when apply() removes or inserts rows. Replacing a row in place keeps
    // its key and position, so those paths leave the flag alone.
    if (rowsIndexed_) return;
    rowOfKey_.clear();
    rowOfKey_.reserve(qsizetype(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i) rowOfKey_.insert(rows_[std::size_t(i)].key, i);
    rowsIndexed_ = true;
}

int NotesListModel::rowOfNote(const QString& id, bool live) const {
    indexRows();
    return rowOfKey_.value(noteRowKey(id, live), -1);
}

void NotesListModel::setSearch(bool filtering, const QString& query, const app::SessionList& results) {
    // Calls outside a search that do not start one cost nothing. Leaving a search passes this
    // test, lets go of the query and results, and rebuilds the days.
    if (!filtering && !filtering_) return;
    filtering_ = filtering;
    query_ = filtering ? query : QString();
    results_ = filtering ? results : app::SessionList{};
    rebuild();
}

void NotesListModel::rebuild() {
    ++rebuilds_;
    std::vector<ListRow> next;
    const app::SessionSnapshot& live = live_.activeSession();
    // Kept so that liveChanged() can tell a newer snapshot of the same note from a change to
    // another note. It is set while filtering too, although no live row is shown then.
    liveID_ = live ? live->id : QString();
    if (filtering_) {
        if (results_.isEmpty()) {
            next.push_back(ListRow{ListRow::Kind::emptySearch, QStringLiteral("e:search"), query_, nullptr, false});
        } else {
            next.push_back(headerRow(QStringLiteral("Results")));
            // Results take the stored form of the key, so rowOfNote() and noteChanged() find them
            // as they find rows under a day.
            for (const app::SessionSnapshot& s : results_) next.push_back(noteRow(s, false));
        }
    } else {
        if (live) {
            next.push_back(headerRow(QStringLiteral("Now")));
            next.push_back(noteRow(live, true));
        }
        const app::SessionList& stored = library_.sessions();
        if (!stored.isEmpty()) {
            std::vector<const sessions::Session*> pointers;
            pointers.reserve(std::size_t(stored.size()));
            // byDay() works on bare pointers. This map leads from each pointer back to its place
            // in stored, so that the row can hold the snapshot itself.
            QHash<const sessions::Session*, qsizetype> position;
            position.reserve(stored.size());
            for (qsizetype i = 0; i < stored.size(); ++i) {
                pointers.push_back(stored[i].get());
                position.insert(stored[i].get(), i);
            }
            const core::Date now = clock_.now();
            const auto days = sessions::SessionGrouping::byDay(pointers, now, grouping_->keys);
            next.reserve(next.size() + days.size() + std::size_t(stored.size()));
            for (const auto& day : days) {
                next.push_back(headerRow(day.title));
                for (const sessions::Session* s : day.sessions)
                    next.push_back(noteRow(stored[position.value(s)], false));
            }
        } else if (!live) {
            next.push_back(ListRow{ListRow::Kind::emptyHistory, QStringLiteral("e:history"), {}, nullptr, false});
        }
    }
    apply(std::move(next));
    scheduleDayRollover();
}

// Matches keys from both ends and replaces what lies between with one removal and one insertion.
// Old keys A B C D against A X C D give a prefix of 1 and a suffix of 2, so one row goes and one
// comes at position 1.
void NotesListModel::apply(std::vector<ListRow> next) {
    const int oldCount = int(rows_.size()), newCount = int(next.size());
    int prefix = 0;
    while (prefix < oldCount && prefix < newCount && rows_[std::size_t(prefix)].key == next[std::size_t(prefix)].key)
        ++prefix;
    int suffix = 0;
    // The suffix stops where the prefix ended, so no row counts twice: A A against A gives a
    // prefix of 1, a suffix of 0 and one removal.
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           rows_[std::size_t(oldCount - 1 - suffix)].key == next[std::size_t(newCount - 1 - suffix)].key)
        ++suffix;
    const int removed = oldCount - prefix - suffix, inserted = newCount - prefix - suffix;

    // Rows kept on both sides whose note snapshot or text changed: redrawn in place.
    std::vector<int> changed;
    for (int i = 0; i < prefix; ++i)
        if (rows_[std::size_t(i)].session != next[std::size_t(i)].session ||
            rows_[std::size_t(i)].text != next[std::size_t(i)].text)
            changed.push_back(i);
    for (int i = 0; i < suffix; ++i) {
        // The lists are lined up at their ends. The new position is the one recorded, because
        // changed is read after the removal and insertion, when rows_ has its new length.
        const std::size_t o = std::size_t(oldCount - 1 - i), n = std::size_t(newCount - 1 - i);
        if (rows_[o].session != next[n].session || rows_[o].text != next[n].text) changed.push_back(newCount - 1 - i);
    }

    if (removed > 0) {
        beginRemoveRows({}, prefix, prefix + removed - 1);
        rows_.erase(rows_.begin() + prefix, rows_.begin() + prefix + removed);
        // Marked before endRemoveRows(), since a slot it triggers may call rowOfNote() and would
        // otherwise read old positions.
        rowsIndexed_ = false;
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows({}, prefix, prefix + inserted - 1);
        rows_.insert(rows_.begin() + prefix, std::make_move_iterator(next.begin() + prefix),
                     std::make_move_iterator(next.begin() + prefix + inserted));
        rowsIndexed_ = false;
        endInsertRows();
    }
    for (int i : changed) {
        // This element of next is still whole: the insertion moved only the rows between prefix
        // and suffix, and i lies outside them.
        rows_[std::size_t(i)] = std::move(next[std::size_t(i)]);
        const QModelIndex at = index(i);
        Q_EMIT dataChanged(at, at);
    }
}

// Swaps the snapshot without touching keys or order. A note that the library no longer has, or
// that has no stored row, as when a search leaves it out, is passed over.
void NotesListModel::noteChanged(const QString& id) {
    const app::SessionSnapshot now = library_.session(id);
    if (!now) return;
    const int at = rowOfNote(id, false);
    if (at < 0) return;
    ListRow& r = rows_[std::size_t(at)];
    r.session = now;
    const QModelIndex i = index(at);
    Q_EMIT dataChanged(i, i);
}

void NotesListModel::liveChanged() {
    const app::SessionSnapshot& live = live_.activeSession();
    // Same note, newer snapshot: the row under "Now" is updated in place and no rebuild runs.
    if (live && !filtering_ && live->id == liveID_) {
        const int at = rowOfNote(liveID_, true);
        if (at >= 0) {
            rows_[std::size_t(at)].session = live;
            const QModelIndex i = index(at);
            Q_EMIT dataChanged(i, i);
            return;
        }
    }
    // A search shows no live row, so a newer snapshot changes nothing there. No live note counts
    // as an empty id; a different id still rebuilds, which records it in liveID_.
    if (filtering_ && (live ? live->id : QString()) == liveID_) return;
    rebuild();
}

void NotesListModel::scheduleDayRollover() {
    // Every rebuild comes through here, so the old timer is cancelled first and at most one is
    // pending.
    if (rollover_) clock_.cancel(*rollover_);
    rollover_.reset();
    core::DayCalendar& days = grouping_->keys.days();
    const core::Date now = clock_.now();
    const std::optional<UDate> tomorrow = days.addingDays(core::toUDate(now), 1);
    if (!tomorrow) return;
    // The extra second makes the timer fire after the target, not on it, and the floor prevents a
    // rapid run of rebuilds. A target 5000 ms ahead gives 6000; one 3000 ms behind gives -2000,
    // raised to 1000.
    const std::int64_t delayMs = std::max<std::int64_t>(1000, std::int64_t(*tomorrow - core::toUDate(now)) + 1000);
    rollover_ = clock_.schedule(delayMs, this, [this] {
        // The timer has fired, so its id is dropped before rebuild() gets to the cancel call
        // above.
        rollover_.reset();
        rebuild();
    });
}

}  // namespace ui::main

#include "moc_NotesListModel.cpp"  // meta-object code, compiled with this file
