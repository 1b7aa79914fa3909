#include "llm/AgendaCleaner.h"

#include "core/Graphemes.h"
#include "core/Regex.h"
#include "core/Text.h"

#include <unicode/uchar.h>

namespace llm {

namespace {

bool isAgendaSeparator(char32_t c) {
    switch (c) {
    case U'-':
    case U'_':
    case U'=':
    case U'*':
    case U'~':
    case U'\u2022':  // bullet
    case U'\u00B7':  // middle dot
    case U'\u2014':  // em dash
    case U'\u2013':  // en dash
    case U' ': return true;
    default: return false;
    }
}

bool isOnlySeparators(const QString& line) {
    for (char32_t c : line.toUcs4())
        if (!isAgendaSeparator(c)) return false;
    return true;
}

const core::text::Regex& phoneNumberPattern() {
    static const core::text::Regex pattern(u"^[+(]?[0-9][0-9\\s().+,#-]{8,}");
    return pattern;
}

// A cluster is numeric when its first code point has a Unicode numeric value.
bool isNumericCluster(QStringView cluster) {
    if (cluster.isEmpty()) return false;
    char32_t first = cluster[0].unicode();
    if (cluster.size() > 1 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate())
        first = QChar::surrogateToUcs4(cluster[0], cluster[1]);
    if (first < 0x80) return first >= U'0' && first <= U'9';
    return u_getNumericValue(UChar32(first)) != U_NO_NUMERIC_VALUE;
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

bool AgendaCleaner::isWorthKeeping(const QString& line) {
    if (line.isEmpty()) return true;
    const QString lower = core::text::lowercased(line);
    for (const QString& phrase : boilerplatePhrases())
        if (lower.contains(phrase)) return false;
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) return false;
    if (isOnlySeparators(line)) return false;
    if (phoneNumberPattern().indexIn(line) == 0) return false;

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

std::optional<QString> AgendaCleaner::clean(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    QString normalized = *text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));

    QStringList kept;
    for (const QString& raw : normalized.split(u'\n')) {
        const QString line = core::text::trimmedSpacesAndTabs(raw);
        if (!isWorthKeeping(line)) continue;
        if (line.isEmpty() && (kept.isEmpty() || kept.last().isEmpty())) continue;
        kept.append(line);
    }
    const QString joined = core::text::trimmed(kept.join(u'\n'));
    const QStringView head = core::text::Graphemes::prefix(joined, kMostCharacters);
    if (head.isNull()) {
        if (core::text::Graphemes::count(joined) < kLeastCharacters) return std::nullopt;
        return joined;
    }
    return head.toString();
}

}  // namespace llm
