/*
 * Turns an identity key into the text of a person link and back. link() escapes the key through
 * linkID() and encode(), and key() takes off the prefix and undoes the escapes with decode(). A
 * label is not escaped: the caller passes it through label() before link().
 */
#include "people/PeopleLinks.h"

#include <QByteArray>
#include <QStringDecoder>

namespace people {

namespace {

int hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

}  // namespace

QString PeopleLinks::encode(const QString& key) {
    QString out = key;
    // Were "[" replaced before this, its "%5B" would turn into "%255B" and decode to "%5B" instead
    // of "[".
    out.replace(QLatin1Char('%'), QLatin1String("%25"));
    out.replace(QLatin1Char('['), QLatin1String("%5B"));
    out.replace(QLatin1Char(']'), QLatin1String("%5D"));
    out.replace(QLatin1Char('|'), QLatin1String("%7C"));
    return out;
}

QString PeopleLinks::decode(const QString& encoded) {
    if (!encoded.contains(QLatin1Char('%'))) return encoded;
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != QLatin1Char('%')) {
            // Copy the run up to the next "%" as it is.
            qsizetype end = encoded.indexOf(QLatin1Char('%'), i);
            if (end < 0) end = encoded.size();
            bytes += QStringView(encoded).mid(i, end - i).toUtf8();
            i = end - 1;
            continue;
        }
        // Two characters must follow the "%". "%5B" gives 5 * 16 + 11 = 91, which is "[".
        const int high = i + 2 < encoded.size() ? hexDigitValue(encoded[i + 1]) : -1;
        const int low = high >= 0 ? hexDigitValue(encoded[i + 2]) : -1;
        if (low < 0) return encoded;
        bytes += char(high * 16 + low);
        i += 2;
    }
    // Decoded only once all bytes are gathered, as one character may take several escapes:
    // "%C3%A9" is a single "é".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    return utf8.hasError() ? encoded : decoded;
}

QString PeopleLinks::linkID(const QString& key) { return QLatin1String(kPrefix) + encode(key); }

std::optional<QString> PeopleLinks::key(const QString& linkID) {
    if (!linkID.startsWith(QLatin1String(kPrefix))) return std::nullopt;
    return decode(linkID.mid(qsizetype(qstrlen(kPrefix))));
}

QString PeopleLinks::label(const QString& displayName) {
    QString out = displayName;
    out.remove(QLatin1Char(']'));
    for (QChar& c : out)
        if (c == QLatin1Char('|') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char(' ');
    return out;
}

QString PeopleLinks::link(const QString& label, const QString& key) {
    return QStringLiteral("[[") + label + QLatin1Char('|') + linkID(key) + QStringLiteral("]]");
}

}  // namespace people
