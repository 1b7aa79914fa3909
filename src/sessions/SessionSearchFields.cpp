#include "sessions/SessionSearchFields.h"

#include "core/TextSearch.h"
#include "sessions/SessionSearch.h"
#include "sessions/SpeakerLabels.h"

#include <QCryptographicHash>

#include <algorithm>
#include <vector>

namespace sessions {
namespace {

QByteArray foldedUtf8(const QString& joined) { return core::text::searchFolded(joined).toUtf8(); }

QString attendeeText(const Session& session) {
    QStringList texts = session.attendees;
    for (const auto& participant : session.participants)
        if (participant.email) texts.push_back(*participant.email);
    QStringList labels;
    for (const auto& segment : session.segments)
        if (!labels.contains(segment.speaker) && !SpeakerLabels::isPlaceholder(segment.speaker))
            labels.push_back(segment.speaker);
    texts += labels;
    return texts.join(QLatin1Char('\n'));
}

QString transcriptText(const Session& session) {
    qsizetype size = 0;
    for (const auto& segment : session.segments) size += segment.text.size() + 1;
    QString text;
    text.reserve(size);
    for (const auto& segment : session.segments) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += segment.text;
    }
    return text;
}

constexpr int kPackLevel = 1;  // fast: packed texts are written by saves

QByteArray sourceDigest(const QString& text) {
    if (text.isEmpty()) return {};
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t))),
        QCryptographicHash::Sha1);
}

}  // namespace

SessionSearchFields SessionSearchFields::of(const Session& session, qsizetype foldLimit) {
    using Field = SessionSearch::Field;
    std::array<QString, kCount> texts;
    texts[int(Field::title)] = session.title;
    texts[int(Field::attendee)] = attendeeText(session);
    texts[int(Field::notes)] = session.notes;
    if (session.summary) texts[int(Field::summary)] = *session.summary;
    texts[int(Field::transcript)] = transcriptText(session);
    SessionSearchFields fields;
    fields.foldedKinds = 0;
    for (int k = 0; k < kCount; ++k) {
        const QString& text = texts[std::size_t(k)];
        fields.digest[std::size_t(k)] = sourceDigest(text);
        if (text.size() > foldLimit) continue;
        fields.folded[std::size_t(k)] = foldedUtf8(text);
        fields.packed[std::size_t(k)] = pack(fields.folded[std::size_t(k)]);
        fields.foldedKinds |= 1u << unsigned(k);
    }
    return fields;
}

QByteArray SessionSearchFields::pack(const QByteArray& folded) { return qCompress(folded, kPackLevel); }

std::optional<QByteArray> SessionSearchFields::unpack(const QByteArray& packed) {
    // qUncompress gives nothing for damaged input; only an empty text packs to that.
    QByteArray text = qUncompress(packed);
    if (text.isEmpty() && packed != pack(QByteArray())) return std::nullopt;
    return text;
}

namespace {

// The most trigrams a NEAR group of the index query holds.
constexpr qsizetype kMaxQueryPieces = 12;

// An FTS5 string: everything inside the quotes is literal; a quote is doubled.
QByteArray ftsString(const QString& text) { return '"' + text.toUtf8().replace('"', "\"\"") + '"'; }

}  // namespace

std::optional<QByteArray> searchIndexQuery(const QString& trimmedQuery) {
    const QString folded = core::text::searchFolded(trimmedQuery);
    // Where each code point starts, and the end.
    std::vector<qsizetype> starts;
    starts.reserve(std::size_t(folded.size()) + 1);
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar c = folded[i];
        if (c.isNull()) return std::nullopt;
        starts.push_back(i);
        if (c.isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return std::nullopt;
    }
    const auto n = qsizetype(starts.size());
    starts.push_back(folded.size());
    if (n < 3) return std::nullopt;
    const qsizetype pieces = std::min<qsizetype>(kMaxQueryPieces, (n - 3 + 2) / 3 + 1);
    if (pieces < 3) return ftsString(folded);
    // A phrase of common words makes FTS5 walk the positions of every trigram in
    // it through every row. A few trigrams spread over it, near each other, are
    // much cheaper to check and still found wherever the phrase is: the first
    // starts the phrase, the last ends it n - 3 tokens later, so no more than
    // n - 4 tokens lie between them. The matcher confirms each candidate.
    QByteArray near = "NEAR(";
    for (qsizetype i = 0; i < pieces; ++i) {
        const qsizetype at = i * (n - 3) / (pieces - 1);
        if (i > 0) near += ' ';
        near += ftsString(folded.mid(starts[std::size_t(at)], starts[std::size_t(at + 3)] - starts[std::size_t(at)]));
    }
    near += ", " + QByteArray::number(n - 4) + ')';
    return near;
}

}  // namespace sessions
