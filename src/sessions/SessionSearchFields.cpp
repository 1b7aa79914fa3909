#include "sessions/SessionSearchFields.h"

#include "core/TextSearch.h"
#include "sessions/SessionSearch.h"
#include "sessions/SpeakerLabels.h"

#include <QtEndian>

#include <algorithm>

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

constexpr int kPackLevel = 1;  // fast: the packed form is written on every save

}  // namespace

SessionSearchFields SessionSearchFields::of(const Session& session) {
    using Field = SessionSearch::Field;
    SessionSearchFields fields;
    fields.folded[int(Field::title)] = foldedUtf8(session.title);
    fields.folded[int(Field::attendee)] = foldedUtf8(attendeeText(session));
    fields.folded[int(Field::notes)] = foldedUtf8(session.notes);
    fields.folded[int(Field::summary)] = session.summary ? foldedUtf8(*session.summary) : QByteArray();
    fields.folded[int(Field::transcript)] = foldedUtf8(transcriptText(session));
    return fields;
}

QByteArray SessionSearchFields::packed() const {
    QByteArray raw;
    qsizetype size = 0;
    for (const auto& text : folded) size += 4 + text.size();
    raw.reserve(size);
    for (const auto& text : folded) {
        char length[4];
        qToLittleEndian(quint32(text.size()), length);
        raw.append(length, 4);
        raw.append(text);
    }
    return qCompress(raw, kPackLevel);
}

std::optional<SessionSearchFields> SessionSearchFields::unpacked(const QByteArray& bytes) {
    const QByteArray raw = qUncompress(bytes);
    SessionSearchFields fields;
    qsizetype at = 0;
    for (auto& text : fields.folded) {
        if (raw.size() - at < 4) return std::nullopt;
        const quint32 length = qFromLittleEndian<quint32>(raw.constData() + at);
        at += 4;
        if (quint64(raw.size() - at) < length) return std::nullopt;
        text = raw.mid(at, qsizetype(length));
        at += qsizetype(length);
    }
    if (at != raw.size()) return std::nullopt;
    return fields;
}

std::optional<QByteArray> searchIndexPhrase(const QString& trimmedQuery) {
    const QString folded = core::text::searchFolded(trimmedQuery);
    qsizetype codePoints = 0;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar c = folded[i];
        if (c.isNull()) return std::nullopt;
        if (c.isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return std::nullopt;
        ++codePoints;
    }
    if (codePoints < 3) return std::nullopt;
    // An FTS5 string: everything inside the quotes is literal; a quote is doubled.
    QByteArray phrase = "\"";
    phrase += folded.toUtf8().replace('"', "\"\"");
    phrase += '"';
    return phrase;
}

}  // namespace sessions
