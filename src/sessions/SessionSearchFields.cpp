#include "sessions/SessionSearchFields.h"

#include "core/TextSearch.h"
#include "sessions/SessionSearch.h"
#include "sessions/SpeakerLabels.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace sessions {
namespace {

QByteArray foldedUtf8(const QString& joined) { return core::text::searchFolded(joined).toUtf8(); }

QString attendeeText(const Session& session) {
    QStringList texts = session.attendees;
    for (const auto& participant : session.participants)
        if (participant.email) texts.push_back(*participant.email);
    // Each distinct label is judged once, in the order first heard: a meeting
    // has a handful of speakers over hundreds of lines.
    QSet<QString> seen;
    for (const auto& segment : session.segments) {
        if (seen.contains(segment.speaker)) continue;
        seen.insert(segment.speaker);
        if (!SpeakerLabels::isPlaceholder(segment.speaker)) texts.push_back(segment.speaker);
    }
    return texts.join(QLatin1Char('\n'));
}

// The lines' texts, each after a line break once anything came before it.
template <class F>
void forEachTranscriptPiece(const Session& session, F&& take) {
    bool any = false;
    for (const auto& segment : session.segments) {
        if (any) take(QStringView(u"\n"));
        take(QStringView(segment.text));
        any = any || !segment.text.isEmpty();
    }
}

qsizetype transcriptSize(const Session& session) {
    qsizetype size = 0;
    forEachTranscriptPiece(session, [&](QStringView piece) { size += piece.size(); });
    return size;
}

QString transcriptText(const Session& session, qsizetype size) {
    QString text;
    text.reserve(size);
    forEachTranscriptPiece(session, [&](QStringView piece) { text += piece; });
    return text;
}

QByteArrayView utf16Bytes(QStringView text) {
    return {reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t))};
}

constexpr int kPackLevel = 1;  // fast: packed texts are written by saves

QByteArray sourceDigest(const QString& text) {
    if (text.isEmpty()) return {};
    return QCryptographicHash::hash(utf16Bytes(text), QCryptographicHash::Sha1);
}

// The digest of the transcript's text without joining it first.
QByteArray transcriptDigest(const Session& session) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    bool empty = true;
    forEachTranscriptPiece(session, [&](QStringView piece) {
        hash.addData(utf16Bytes(piece));
        empty = empty && piece.isEmpty();
    });
    return empty ? QByteArray() : hash.result();
}

}  // namespace

SessionSearchFields SessionSearchFields::of(const Session& session, qsizetype foldLimit) {
    SessionSearchFields fields = digested(session, foldLimit);
    fields.fold(kAllKinds);
    return fields;
}

SessionSearchFields SessionSearchFields::digested(const Session& session, qsizetype foldLimit) {
    using Field = SessionSearch::Field;
    SessionSearchFields fields;
    fields.foldedKinds = 0;
    fields.source[int(Field::title)] = session.title;
    fields.source[int(Field::attendee)] = attendeeText(session);
    fields.source[int(Field::notes)] = session.notes;
    if (session.summary) fields.source[int(Field::summary)] = *session.summary;
    const auto transcript = std::size_t(Field::transcript);
    for (std::size_t k = 0; k < transcript; ++k) {
        fields.digest[k] = sourceDigest(fields.source[k]);
        if (fields.source[k].size() > foldLimit)
            fields.source[k].clear();
        else
            fields.foldable |= 1u << unsigned(k);
    }
    // A long transcript is only digested: it is folded by the index's worker.
    const qsizetype size = transcriptSize(session);
    if (size > foldLimit) {
        fields.digest[transcript] = transcriptDigest(session);
    } else {
        fields.source[transcript] = transcriptText(session, size);
        fields.digest[transcript] = sourceDigest(fields.source[transcript]);
        fields.foldable |= 1u << unsigned(transcript);
    }
    return fields;
}

void SessionSearchFields::fold(unsigned kinds) {
    for (int k = 0; k < kCount; ++k) {
        const unsigned bit = 1u << unsigned(k);
        if (!(kinds & foldable & bit) || (foldedKinds & bit)) continue;
        folded[std::size_t(k)] = foldedUtf8(source[std::size_t(k)]);
        packed[std::size_t(k)] = pack(folded[std::size_t(k)]);
        foldedKinds |= bit;
    }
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
