#include "sync/SealedRecordText.h"

#include "core/JsonFields.h"
#include "sync/SyncRuntime.h"

namespace syncing {

namespace json = core::json;

namespace {

// Where the ciphertext's text begins in an envelope's JSON: the core and the
// writer both put "ct" right after "sessionId". Inside the session id's JSON
// text every quote is escaped, so the first match is the key.
constexpr QStringView kCiphertextKey = u",\"ct\":\"";

// Printable ASCII without a quote or a backslash: what base64 is made of, and
// what a JSON string holds as it is, in UTF-16 and UTF-8 alike.
bool needsNoEscape(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\') return false;
    }
    return true;
}

SyncEnvelope readWhole(const QString& op, QString answer) {
    std::optional<SyncEnvelope> envelope;
    readSyncResult(op, std::move(answer), false, false,
                   [&envelope](json::Reader& r) { envelope.emplace(SyncEnvelope::read(r)); });
    return std::move(*envelope);
}

}  // namespace

SyncEnvelope sealedEnvelopeOf(const QString& op, QString answer) {
    const qsizetype key = answer.indexOf(kCiphertextKey);
    if (key < 0) return readWhole(op, std::move(answer));
    const qsizetype from = key + kCiphertextKey.size();
    const qsizetype to = answer.indexOf(u'"', from);
    if (to < 0 || !needsNoEscape(QStringView(answer).sliced(from, to - from))) return readWhole(op, std::move(answer));
    QString rest;
    rest.reserve(answer.size() - (to - from));
    rest.append(QStringView(answer).first(from));
    rest.append(QStringView(answer).sliced(to));
    SyncEnvelope envelope = readWhole(op, std::move(rest));
    if (!envelope.ct.isEmpty()) return readWhole(op, std::move(answer));  // a second "ct" key, which counts
    // The answer's own buffer becomes the ciphertext when nothing else holds it.
    if (answer.isDetached()) {
        answer.truncate(to);
        answer.remove(0, from);
        envelope.ct = std::move(answer);
    } else {
        envelope.ct = QStringView(answer).sliced(from, to - from).toString();
    }
    return envelope;
}

QString recordsArgumentText(const std::vector<SyncEnvelope>& records) {
    std::vector<QString> rests;  // each envelope's text with an empty ciphertext
    rests.reserve(records.size());
    qsizetype size = 16;
    for (const SyncEnvelope& e : records) {
        if (!needsNoEscape(e.ct)) {
            json::Writer w;
            w.beginObject();
            json::member(w, "records", records);
            w.endObject();
            return core::toQString(w.take());
        }
        SyncEnvelope rest = e;  // shares its texts
        rest.ct = QString();
        rests.push_back(core::toQString(json::toText(rest)));
        size += rests.back().size() + e.ct.size() + 1;
    }
    QString text;
    text.reserve(size);
    text.append(u"{\"records\":[");
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) text.append(u',');
        const QStringView rest = rests[i];
        const qsizetype at = rest.indexOf(kCiphertextKey) + kCiphertextKey.size();
        text.append(rest.first(at));
        text.append(records[i].ct);
        text.append(rest.sliced(at));
    }
    text.append(u"]}");
    return text;
}

}  // namespace syncing
