/*
 * Decides whether a session's title may be replaced and finds the replacement in its summary.
 * isAppChosen() guards the old title, derive() reads the new one from the headings, and
 * differingTitle() discards a result that would change nothing. newTitle() applies these steps to
 * a summary passed in, retitleCandidate() to the one stored in the session. Nothing is written
 * back: callers receive the proposed titles only.
 */
#include "llm/SummaryTitle.h"

#include "core/Graphemes.h"
#include "core/Text.h"

#include <QStringList>

#include <array>

namespace llm {
namespace {

using core::text::lowercased;
using core::text::trimmed;

// Entries in these tables must be lower case, because the text compared with them has been
// lowercased.
constexpr std::array kPlaceholders{u"new note", u"untitled", u"voice call", u"in person"};
constexpr std::array kAppPrefixes{u"zoom",   u"google chrome", u"chrome", u"slack", u"microsoft teams",
                                  u"teams",  u"google meet",   u"meet",   u"webex", u"facetime",
                                  u"discord"};
// The space belongs to the suffix, so "zoom call" matches and "zoomcall" does not.
constexpr std::array kAppSuffixes{u"", u" meeting", u" huddle", u" call"};
constexpr std::array kGenericHeadings{u"meeting summary", u"summary", u"overview", u"key points", u"action items"};

template <class Table>
bool contains(const Table& table, QStringView text) {
    // The whole text must equal an entry; a partial match does not count.
    for (const char16_t* entry : table)
        if (text == QStringView(entry)) return true;
    return false;
}

// The derived title when it differs from `title` other than in letter case
// and surrounding blanks.
std::optional<QString> differingTitle(const QString& title, const QString& summary) {
    std::optional<QString> derived = SummaryTitle::derive(summary);
    if (derived && lowercased(*derived) == lowercased(trimmed(title))) derived.reset();
    return derived;
}

}  // namespace

bool SummaryTitle::isAppChosen(const QString& title, bool edited) {
    if (edited) return false;
    const QString t = lowercased(trimmed(title));
    if (t.isEmpty() || contains(kPlaceholders, t)) return true;
    for (const char16_t* prefix : kAppPrefixes) {
        const QStringView p(prefix);
        // "Zoom Meeting" is lowercased, "zoom" is taken off and " meeting" is found among the
        // suffixes. "Zoom with design" leaves " with design", so the loop goes on to the other
        // names.
        if (t.startsWith(p) && contains(kAppSuffixes, QStringView(t).sliced(p.size()))) return true;
    }
    return false;
}

std::optional<QString> SummaryTitle::derive(const QString& summary) {
    for (const QString& rawLine : summary.split(QLatin1Char('\n'))) {
        const QString line = trimmed(rawLine);
        if (!line.startsWith(QLatin1String("###"))) continue;
        // Counts the hashes so that deeper headings lose all of theirs; no space is needed after
        // them.
        qsizetype hashes = 0;
        while (hashes < line.size() && line[hashes] == u'#') ++hashes;
        const QString heading = trimmed(line.sliced(hashes));
        if (heading.isEmpty()) continue;
        // A generic heading ends the search, even if a concrete one follows; an empty heading is
        // merely skipped.
        if (contains(kGenericHeadings, lowercased(heading))) return std::nullopt;
        const QStringView head = core::text::Graphemes::prefix(heading, kDerivedLength);
        // Equal sizes mean that nothing was cut, so a heading of exactly 60 characters gets no
        // ellipsis.
        if (head.isNull() || head.size() == heading.size()) return heading;
        // Blanks at the cut are removed so that the ellipsis follows the last word directly. It is
        // added to the up to 60 characters kept.
        return core::text::trimmedSpacesAndTabs(head.toString()) + QChar(0x2026);
    }
    return std::nullopt;
}

std::optional<QString> SummaryTitle::newTitle(const sessions::Session& session, const QString& summary) {
    if (session.calendarEventID || !isAppChosen(session.title, session.titleEdited)) return std::nullopt;
    return differingTitle(session.title, summary);
}

std::vector<SummaryTitle::Candidate> SummaryTitle::retitleCandidates(const std::vector<sessions::Session>& sessions) {
    std::vector<const sessions::Session*> all;
    all.reserve(sessions.size());
    // The pointers refer to the caller's elements and are used only during this call.
    for (const sessions::Session& s : sessions) all.push_back(&s);
    return retitleCandidates(all);
}

std::vector<SummaryTitle::Candidate>
SummaryTitle::retitleCandidates(const std::vector<const sessions::Session*>& sessions) {
    std::vector<Candidate> out;
    // Each pointer is dereferenced unchecked, so none may be null.
    for (const sessions::Session* session : sessions)
        if (std::optional<Candidate> c = retitleCandidate(*session)) out.push_back(std::move(*c));
    return out;
}

std::optional<SummaryTitle::Candidate> SummaryTitle::retitleCandidate(const sessions::Session& s) {
    // The summary is tested before it is dereferenced; the remaining conditions are those of
    // newTitle().
    if (!s.summary || core::text::isBlank(*s.summary) || s.calendarEventID || !isAppChosen(s.title, s.titleEdited))
        return std::nullopt;
    if (const std::optional<QString> derived = differingTitle(s.title, trimmed(*s.summary)))
        return Candidate{s.id, s.title, *derived};
    return std::nullopt;
}

}  // namespace llm
