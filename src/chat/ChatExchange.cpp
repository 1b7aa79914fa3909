/*
 * Words the placeholder shown before an answer arrives, and converts an exchange to and from JSON
 * through one field table.
 */
#include "chat/ChatExchange.h"

#include "core/JsonFields.h"

namespace chat {

namespace json = core::json;

namespace {

// Members without a row here are not written and have their defaults after read(), so a loaded
// exchange has neither diagnostics nor progress.
constexpr json::Field<ChatExchange> kExchangeFields[] = {
    json::fieldOf<&ChatExchange::id>("id", json::Need::required),
    json::fieldOf<&ChatExchange::question>("question", json::Need::required),
    json::fieldOf<&ChatExchange::answer>("answer", json::Need::optional),
    json::fieldOf<&ChatExchange::citations>("citations", json::Need::required),
    json::fieldOf<&ChatExchange::consulted>("consulted", json::Need::required),
    json::fieldOf<&ChatExchange::failure>("failure", json::Need::optional),
    json::fieldOf<&ChatExchange::stoppedEarly>("stoppedEarly", json::Need::required),
};

}  // namespace

// Goes from the least known to the most: no progress yet, choosing among the meetings, then
// reading them.
QString ChatExchange::waitingMessage() const {
    const QChar ellipsis(0x2026);
    if (!progress) return QStringLiteral("Thinking") + ellipsis;
    if (progress->kind == TranscriptChat::Progress::Kind::choosing) {
        const std::int64_t n = progress->meetingCount;
        return QStringLiteral("Looking through %1 meeting%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s")) +
               ellipsis;
    }
    const std::vector<ChatCorpus::Entry>& reading = progress->reading;
    // Must come before the titles are used, since reading[0] needs at least one entry.
    if (reading.empty()) return QStringLiteral("Answering from your meeting summaries") + ellipsis;
    QString text = QStringLiteral("Reading ") + reading[0].title;
    if (reading.size() >= 2) text += QStringLiteral(", ") + reading[1].title;
    // Two titles are named and the rest counted: five meetings A to E give "Reading A, B +3 more"
    // and the ellipsis.
    if (reading.size() >= 3) text += QStringLiteral(" +%1 more").arg(qsizetype(reading.size()) - 2);
    return text + ellipsis;
}

ChatExchange ChatExchange::read(json::Reader& r) {
    ChatExchange e;
    json::readObject(r, e, kExchangeFields);
    return e;
}

void ChatExchange::write(json::Writer& w) const { json::writeObject<kExchangeFields>(w, *this); }

}  // namespace chat
