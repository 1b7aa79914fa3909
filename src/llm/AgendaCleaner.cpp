#include "llm/AgendaCleaner.h"

#include "core/Graphemes.h"
#include "core/Regex.h"
#include "core/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <array>
#include <vector>

// Runs on the main thread for every event of every calendar fetch, so lines
// are looked at as views and only the kept ones are copied.
namespace llm {

namespace {

bool isAgendaSeparator(char16_t c) {
    switch (c) {
    case u'-':
    case u'_':
    case u'=':
    case u'*':
    case u'~':
    case u'\u2022':  // bullet
    case u'\u00B7':  // middle dot
    case u'\u2014':  // em dash
    case u'\u2013':  // en dash
    case u' ': return true;
    default: return false;
    }
}

bool isOnlySeparators(QStringView line) {
    for (QChar c : line)
        if (!isAgendaSeparator(c.unicode())) return false;
    return true;
}

QStringView trimmedHorizontally(QStringView line) {
    const char16_t* data = reinterpret_cast<const char16_t*>(line.utf16());
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end) {
        UChar32 c;
        qsizetype next = begin;
        U16_NEXT(data, next, end, c);
        if (!core::text::isSpaceOrTab(char32_t(c))) break;
        begin = next;
    }
    while (end > begin) {
        UChar32 c;
        qsizetype prev = end;
        U16_PREV(data, begin, prev, c);
        if (!core::text::isSpaceOrTab(char32_t(c))) break;
        end = prev;
    }
    return line.sliced(begin, end - begin);
}

const core::text::Regex& phoneNumberPattern() {
    static const core::text::Regex pattern(u"^[+(]?[0-9][0-9\\s().+,#-]{8,}");
    return pattern;
}

bool hasNumericValue(char32_t c) {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    return u_getNumericValue(UChar32(c)) != U_NO_NUMERIC_VALUE;
}

qsizetype numericCodePoints(QStringView line) {
    const char16_t* data = reinterpret_cast<const char16_t*>(line.utf16());
    qsizetype n = 0;
    for (qsizetype i = 0; i < line.size();) {
        UChar32 c;
        U16_NEXT(data, i, line.size(), c);
        n += hasNumericValue(char32_t(c)) ? 1 : 0;
    }
    return n;
}

// A cluster is numeric when its first code point has a Unicode numeric value.
bool isNumericCluster(QStringView cluster) {
    if (cluster.isEmpty()) return false;
    const char16_t* data = reinterpret_cast<const char16_t*>(cluster.utf16());
    qsizetype i = 0;
    UChar32 c;
    U16_NEXT(data, i, cluster.size(), c);
    return hasNumericValue(char32_t(c));
}

// The phrases by their first letter (all are lower-case ASCII), so a line is
// scanned once instead of once per phrase.
struct PhraseIndex {
    std::array<std::vector<QStringView>, 128> byFirst;
    PhraseIndex() {
        for (const QString& phrase : AgendaCleaner::boilerplatePhrases())
            byFirst[phrase[0].unicode()].push_back(phrase);
    }
};

bool containsPhrase(QStringView lower) {
    static const PhraseIndex index;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const char16_t c = lower[i].unicode();
        if (c >= 128) continue;
        for (QStringView phrase : index.byFirst[c])
            if (lower.sliced(i).startsWith(phrase)) return true;
    }
    return false;
}

bool hasBoilerplate(QStringView line) {
    // ASCII lines are lower-cased into a buffer kept for the thread; others through ICU.
    thread_local QString buffer;
    QString lowerCopy;
    QStringView lower;
    if (core::text::Graphemes::isAscii(line)) {
        buffer.resize(line.size());
        QChar* out = buffer.data();
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char16_t c = line[i].unicode();
            out[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        }
        lower = buffer;
    } else {
        lowerCopy = core::text::lowercased(line.toString());
        lower = lowerCopy;
    }
    if (containsPhrase(lower)) return true;
    return lower.startsWith(u"http://") || lower.startsWith(u"https://");
}

bool isLineWorthKeeping(QStringView line) {
    if (line.isEmpty()) return true;
    if (hasBoilerplate(line)) return false;
    if (isOnlySeparators(line)) return false;
    const char16_t first = line[0].unicode();
    const bool mayBePhone = first == u'+' || first == u'(' || (first >= u'0' && first <= u'9');
    if (mayBePhone && phoneNumberPattern().indexIn(line) == 0) return false;

    // Numeric clusters are at most the numeric code points; most lines have few.
    if (numericCodePoints(line) < 7) return true;
    qsizetype characters = 0;
    qsizetype numeric = 0;
    core::text::Graphemes::forEach(line, [&](QStringView cluster) {
        ++characters;
        if (isNumericCluster(cluster)) ++numeric;
        return true;
    });
    if (numeric < 7) return true;
    return double(numeric) / double(characters) <= 0.4;
}

// The length of the first `n` clusters of a text without carriage returns.
// A line feed there is a cluster of its own with boundaries on both sides,
// so the text is walked line by line (Graphemes is quick on ASCII lines).
qsizetype clusterPrefixLength(QStringView text, qsizetype n) {
    qsizetype end = 0;
    while (n > 0 && end < text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', end);
        if (lineEnd < 0) lineEnd = text.size();
        const QStringView line = text.sliced(end, lineEnd - end);
        if (core::text::Graphemes::isAscii(line)) {
            // Every ASCII character is a cluster of its own here: no CR LF inside a line.
            if (line.size() >= n) return end + n;
            n -= line.size();
        } else {
            const QStringView head = core::text::Graphemes::prefix(line, n);
            if (!head.isNull()) return end + head.size();
            n -= core::text::Graphemes::count(line);
        }
        end = lineEnd;
        if (n > 0 && end < text.size()) {
            ++end;  // the line feed
            --n;
        }
    }
    return end;
}

}  // namespace

const QStringList& AgendaCleaner::boilerplatePhrases() {
    static const QStringList phrases = {
        QStringLiteral("join zoom meeting"),
        QStringLiteral("join microsoft teams"),
        QStringLiteral("join teams meeting"),
        QStringLiteral("meeting id"),
        QStringLiteral("passcode"),
        QStringLiteral("dial by your location"),
        QStringLiteral("dial-in"),
        QStringLiteral("one tap mobile"),
        QStringLiteral("find your local number"),
        QStringLiteral("join by phone"),
        QStringLiteral("join our cloud hd video"),
        QStringLiteral("download teams"),
        QStringLiteral("learn more"),
        QStringLiteral("meeting options"),
        QStringLiteral("conference id"),
        QStringLiteral("phone conference id"),
        QStringLiteral("join with google meet"),
        QStringLiteral("join by google meet"),
        QStringLiteral("more phone numbers"),
        QStringLiteral("do not share this"),
        QStringLiteral("unable to join"),
        QStringLiteral("help center"),
    };
    return phrases;
}

bool AgendaCleaner::isWorthKeeping(const QString& line) { return isLineWorthKeeping(line); }

std::optional<QString> AgendaCleaner::clean(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const QStringView all(*text);
    // The kept lines joined by "\n", with no empty line first and never two in a row.
    QString result;
    bool hasLines = false;
    bool lastWasEmpty = false;
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf(u'\n', start);
        const bool lastLine = end < 0;
        if (lastLine) end = all.size();
        QStringView line = all.sliced(start, end - start);
        // "\r\n" is a line break like "\n"; a carriage return elsewhere stays.
        if (!lastLine && line.endsWith(u'\r')) line.chop(1);
        line = trimmedHorizontally(line);
        start = end + 1;
        if (!isLineWorthKeeping(line)) continue;
        if (line.isEmpty() && (!hasLines || lastWasEmpty)) continue;
        if (hasLines) result += u'\n';
        result += line;
        hasLines = true;
        lastWasEmpty = line.isEmpty();
    }
    const QString joined = core::text::trimmed(result);
    // A cluster is at least one UTF-16 unit, so short texts need no cut and
    // only the first 20 clusters are ever counted.
    if (core::text::Graphemes::prefix(joined, kLeastCharacters).isNull()) return std::nullopt;
    if (joined.size() <= kMostCharacters) return joined;
    return joined.left(clusterPrefixLength(joined, kMostCharacters));
}

}  // namespace llm
