/*
 * Turns the app's state into the flat list of rows that a person's page shows. derive() looks the
 * person up, joins their session ids to the notes, and appends meetings, recent quotes and
 * mentions in that order. rebuild() then swaps the result in under the model's remove and insert
 * signals. The rows are copies, so a change in the state shows only after the next rebuild().
 */
#include "ui/people/PersonPageModel.h"

#include "app/AppState.h"
#include "core/CalendarDays.h"
#include "people/PeopleDirectory.h"
#include "sessions/Timecode.h"
#include "ui/people/PersonText.h"

#include <QHash>
#include <QLocale>
#include <QTimeZone>

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace ui::peopleview {

struct PersonPageModel::MeetingDateFormat {
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::SimpleDateFormat> format;
};

PersonPageModel::PersonPageModel(app::AppState& state, QString personID, QObject* parent)
    : QAbstractListModel(parent),
      state_(state),
      personID_(std::move(personID)),
      dates_(std::make_unique<MeetingDateFormat>()) {
    const icu::Locale icuLocale(QLocale().name().toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the time zone passed to it, so the zone is not deleted here.
    dates_->calendar.reset(icu::Calendar::createInstance(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(QTimeZone::systemTimeZone().id().toStdString())),
        icuLocale, status));
    // When ICU fails the formatter stays null, and meetingDate() falls back to the slower shared
    // function.
    if (dates_->calendar && U_SUCCESS(status))
        dates_->format = core::skeletonFormatter(u"yMMMd", *dates_->calendar, icuLocale);
    // Fills the rows before a view can ask, so even an unknown person has a header row.
    rebuild();
}

// Defined here because the unique_ptr needs the complete MeetingDateFormat to delete it, and the
// header only declares that type.
PersonPageModel::~PersonPageModel() = default;

int PersonPageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant PersonPageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PersonPageRow& r = row(index.row());
    switch (role) {
    case KindRole: return int(r.kind);
    case Qt::DisplayRole: return r.text;
    case Qt::AccessibleTextRole:
        // The header row has no text of its own, so assistive tools get the person's name line
        // instead.
        return r.kind == PersonPageRow::Kind::header && person_ ? personNameLine(*person_) : r.text;
    case Qt::AccessibleDescriptionRole: return r.spoke ? QVariant(QStringLiteral("Spoke in this meeting")) : QVariant();
    case NoteIDRole: return r.noteID;
    case DetailRole: return r.detail;
    case SpokeRole: return r.spoke;
    case FirstInSectionRole: return r.firstInSection;
    default: return {};
    }
}

Qt::ItemFlags PersonPageModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The note id decides: meetings, quotes and mentions can be selected, while titles, the header
    // and the end cannot.
    return row(index.row()).noteID.isEmpty() ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString PersonPageModel::meetingDate(core::Date date) const {
    if (dates_->format) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString out;
        dates_->format->format(core::toUDate(date), out, status);
        if (U_SUCCESS(status)) return core::fromIcu(out);
    }
    return core::localizedDate(date, u"yMMMd", QLocale(), QTimeZone::systemTimeZone());
}

std::vector<PersonPageRow> PersonPageModel::derive() {
    // Cleared first, so someone who has left the directory doesn't linger from the last rebuild.
    // The match is copied, which lets person() outlast changes to the directory.
    person_.reset();
    for (const people::Person& p : state_.people().people())
        if (p.id == personID_) {
            person_ = p;
            break;
        }
    // The header row is always first, so its widget lives as long as the page.
    std::vector<PersonPageRow> out{{PersonPageRow::Kind::header, {}, {}, {}, false, false}};
    // An unknown person gets the header alone, without sections or the end row.
    if (!person_) return out;
    const people::Person& person = *person_;
    const app::SessionList notes = state_.sessionsIncludingLive();
    QHash<QString, app::SessionSnapshot> byID;
    byID.reserve(notes.size());
    for (const app::SessionSnapshot& note : notes)
        if (note) byID.insert(note->id, note);
    app::SessionList personNotes;
    // Keeps the order of the person's own ids and drops those with no note. The title counts what
    // is left: three ids of which one has no note give "Meetings (2)".
    for (const QString& id : person.sessionIDs)
        if (const app::SessionSnapshot note = byID.value(id)) personNotes.append(note);

    out.push_back(
        {PersonPageRow::Kind::section, QStringLiteral("Meetings (%1)").arg(personNotes.size()), {}, {}, false, false});
    if (personNotes.isEmpty()) {
        // Marked first in its section, since it is the section's only row.
        out.push_back({PersonPageRow::Kind::noMeetings,
                       isDirectoryOnly(person) ? QStringLiteral("In your company directory. You haven't recorded a "
                                                                "meeting with them yet.")
                                               : QStringLiteral("No meetings yet."),
                       {},
                       {},
                       false,
                       true});
    }
    bool first = true;
    for (const app::SessionSnapshot& note : personNotes) {
        out.push_back({PersonPageRow::Kind::meeting, note->title, meetingDate(note->createdAt), note->id,
                       person.spokeInSessionIDs.contains(note->id), first});
        first = false;
    }

    // The last lines per note, newest notes first, read only until the page has enough.
    std::vector<PersonPageRow> quotes;
    for (const app::SessionSnapshot& listed : personNotes) {
        if (int(quotes.size()) >= kMostQuotes) break;
        app::SessionSnapshot note = listed;
        // A listed note may come without its segments; the whole note is then read from the
        // library. If that fails too, the note is skipped and the next one gets its chance.
        if (!note->segments.isLoaded()) note = state_.library().whole(note->id);
        if (!note || !note->segments.isLoaded()) continue;
        const std::vector<sessions::Session::Segment> lines = people::PeopleDirectory::lines(person, *note);
        // Ten lines start at index 7 and give the last three; two lines start at 0. Comparing
        // before subtracting keeps the unsigned size from wrapping round.
        const std::size_t from = lines.size() > kQuotesPerNote ? lines.size() - kQuotesPerNote : 0;
        // The page's limit can also stop within a note. Four notes with three lines each reach 12,
        // and a fifth is not read at all.
        for (std::size_t i = from; i < lines.size() && int(quotes.size()) < kMostQuotes; ++i)
            quotes.push_back(
                {PersonPageRow::Kind::quote, QStringLiteral("“") + lines[i].text + QStringLiteral("”"),
                 note->title + QStringLiteral(" · ") + sessions::Timecode::format(double(lines[i].startMs / 1000)),
                 note->id, false, quotes.empty()});
    }
    // Quotes are gathered apart so that their title is added only when there is something below
    // it.
    if (!quotes.empty()) {
        // The user's own page speaks to them.
        out.push_back(
            {PersonPageRow::Kind::section,
             person.isSelf ? QStringLiteral("What you said recently") : QStringLiteral("What they said recently"),
             {},
             {},
             false,
             false});
        out.insert(out.end(), quotes.begin(), quotes.end());
    }

    // Searches all the notes, not just the person's meetings, so a note from a meeting without
    // them can turn up.
    const people::NoteList mentions = people::PeopleDirectory::mentions(person, notes);
    if (!mentions.isEmpty()) {
        out.push_back({PersonPageRow::Kind::section, QStringLiteral("Mentioned in your notes"), {}, {}, false, false});
        first = true;
        for (const auto& note : mentions) {
            out.push_back({PersonPageRow::Kind::mention, note->title, {}, note->id, false, first});
            first = false;
        }
    }
    out.push_back({PersonPageRow::Kind::end, {}, {}, {}, false, false});
    return out;
}

void PersonPageModel::rebuild() {
    // Derived in full before any signal goes out, so views never see a half-made list.
    std::vector<PersonPageRow> next = derive();
    // Nothing is kept on the first run, when the header itself must be inserted; later runs keep
    // row 0. Going from 8 rows to 5 removes rows 1 to 7 and inserts 1 to 4.
    const int keep = rows_.empty() ? 0 : 1;
    if (int(rows_.size()) > keep) {
        beginRemoveRows({}, keep, int(rows_.size()) - 1);
        rows_.resize(std::size_t(keep));
        endRemoveRows();
    }
    // With only a header there is nothing to insert, and the range given to beginInsertRows would
    // end before it starts.
    if (int(next.size()) > keep) {
        beginInsertRows({}, keep, int(next.size()) - 1);
        rows_.insert(rows_.end(), next.begin() + keep, next.end());
        endInsertRows();
    }
}

}  // namespace ui::peopleview

#include "moc_PersonPageModel.cpp"
