/*
 * Finds the quoted lines in an answer and turns each into a citation, and also reads and writes
 * citations as JSON. The parser matches one line at a time, then looks up the bracketed number in
 * the corpus for the meeting's id and title. A line that fails a check is skipped, so it gets no
 * citation and the layout leaves it as prose.
 */
#include "chat/ChatCitation.h"

#include "core/JsonFields.h"
#include "core/Regex.h"
#include "core/Text.h"

namespace chat {

namespace json = core::json;

namespace {

// Shared by read() and write(), so the keys stay the same in both directions.
constexpr json::Field<ChatCitation> kCitationFields[] = {
    json::fieldOf<&ChatCitation::index>("index", json::Need::required),
    json::fieldOf<&ChatCitation::sessionID>("sessionID", json::Need::optional),
    json::fieldOf<&ChatCitation::title>("title", json::Need::optional),
    json::fieldOf<&ChatCitation::speaker>("speaker", json::Need::required),
    json::fieldOf<&ChatCitation::quote>("quote", json::Need::required),
    json::fieldOf<&ChatCitation::lineNumber>("lineNumber", json::Need::required),
};

// ASCII digits only: ICU's \d also takes other scripts' digits.
std::optional<std::int64_t> citationNumber(const QString& digits) {
    if (digits.isEmpty()) return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qlonglong n = digits.toLongLong(&ok, 10);
    return ok ? std::optional<std::int64_t>(n) : std::nullopt;
}

}  // namespace

QString ChatCitation::identity() const { return QString::number(index) + u'-' + QString::number(lineNumber); }

ChatCitation ChatCitation::read(json::Reader& r) {
    ChatCitation c;
    json::readObject(r, c, kCitationFields);
    return c;
}

void ChatCitation::write(json::Writer& w) const { json::writeObject<kCitationFields>(w, *this); }

std::vector<ChatCitation> ChatCitationParser::parse(const QString& answer, const ChatCorpus& corpus) {
    // For example, > [3] Anna: "We ship Friday" gives index 3, speaker Anna and the words without
    // their quotation marks. The speaker group excludes colons, so it ends at the first one, while
    // the quote may contain more. The closing mark is optional, the opening one is not.
    static const core::text::Regex line(
        u"^>\\s*\\[(\\d{1,4})\\]\\s*([^:\\n]{1,80}?)\\s*:\\s*[\"\u201C\u201D'](.*?)[\"\u201C\u201D']?\\s*$",
        core::text::Regex::multiline);
    std::vector<ChatCitation> out;
    if (!line.isValid()) return out;
    const QStringList lines = answer.split(u'\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const QString& text = lines[number];
        if (!text.contains(u'>')) continue;  // no blockquote marker: no search
        const std::optional<core::text::RegexMatch> m = line.match(text);
        if (!m || !m->group(1).matched()) continue;
        // The pattern's \d can match digits that citationNumber() refuses; such a line is skipped.
        const auto index = citationNumber(m->text(text, 1).toString());
        if (!index) continue;
        const QString quote = core::text::trimmed(m->text(text, 3).toString());
        if (quote.isEmpty()) continue;
        ChatCitation c;
        c.index = *index;
        // An unknown number still yields a citation, just without a meeting.
        if (const auto entry = corpus.entry(*index)) {
            c.sessionID = entry->sessionID;
            c.title = entry->title;
        }
        c.speaker = core::text::trimmed(m->text(text, 2).toString());
        c.quote = quote;
        // Counts skipped lines too, so it points into the whole answer.
        c.lineNumber = number;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace chat
