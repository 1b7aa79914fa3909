/*
 * Trimming, case mapping, normalisation, ordering and UUID text for QString. Case mapping and
 * normalisation copy the text into an ICU string and back, which works without re-encoding because
 * both hold UTF-16. Ordering normalises to NFC first, so composed and decomposed spellings of a
 * name compare as equal. Shortcuts for plain text avoid ICU where the result would be the same.
 */
#include "core/Text.h"

#include "core/Graphemes.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

namespace core::text {
namespace {

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
}
QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// Steps by code point, so a surrogate pair is tested as one character and never split. The cursor
// is a copy, so a rejected character stays in the text. For " a " begin stops at 1 and end at 2,
// leaving "a"; if everything matches, begin reaches end and the result is empty.
template <class Pred>
QString trimWith(const QString& s, Pred pred) {
    const char16_t* data = reinterpret_cast<const char16_t*>(s.utf16());
    qsizetype begin = 0, end = s.size();
    while (begin < end) {
        char32_t c;
        qsizetype next = begin;
        U16_NEXT(data, next, end, c);
        if (!pred(c)) break;
        begin = next;
    }
    while (end > begin) {
        char32_t c;
        qsizetype prev = end;
        U16_PREV(data, begin, prev, c);
        if (!pred(c)) break;
        end = prev;
    }
    if (begin == 0 && end == s.size()) return s;
    return s.mid(begin, end - begin);
}

}  // namespace

bool isWhitespaceOrNewline(char32_t c) {
    // These are control characters, not separators, in Unicode's categories, so the type test
    // below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    auto type = u_charType(UChar32(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isSpaceOrTab(char32_t c) { return c == 0x09 || u_charType(UChar32(c)) == U_SPACE_SEPARATOR; }

QString trimmed(const QString& s) { return trimWith(s, isWhitespaceOrNewline); }
QString trimmedSpacesAndTabs(const QString& s) { return trimWith(s, isSpaceOrTab); }
bool isBlank(const QString& s) { return trimmed(s).isEmpty(); }

QString lowercased(const QString& s) {
    bool ascii = true;
    for (QChar c : s)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return s.toLower();
    icu::UnicodeString u = toIcu(s);
    u.toLower(icu::Locale::getRoot());
    return fromIcu(u);
}

// The result can be longer than the input: "ß" becomes "SS".
QString uppercased(const QString& s) {
    icu::UnicodeString u = toIcu(s);
    u.toUpper(icu::Locale::getRoot());
    return fromIcu(u);
}

static QString normalizeWith(const QString& s, bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n =
        composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    // Text that cannot be normalised comes back unchanged, so callers see no error.
    if (U_FAILURE(status)) return s;
    icu::UnicodeString out = n->normalize(toIcu(s), status);
    return U_FAILURE(status) ? s : fromIcu(out);
}

QString nfc(const QString& s) { return normalizeWith(s, true); }
QString nfd(const QString& s) { return normalizeWith(s, false); }

// Below U+0300 nothing composes or decomposes under NFC, and UTF-16 order is
// scalar order: most names compare without normalising.
static bool isNfcStableBelowCombiningMarks(const QString& s) {
    for (QChar c : s)
        if (c.unicode() >= 0x300) return false;
    return true;
}

bool plainLess(const QString& a, const QString& b) {
    if (isNfcStableBelowCombiningMarks(a) && isNfcStableBelowCombiningMarks(b))
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    const QString x = nfc(a);
    const QString y = nfc(b);
    // The last argument asks for code point order. By plain UTF-16 units U+10000, stored as D800
    // DC00, would sort before U+FFFF.
    return u_strCompare(reinterpret_cast<const UChar*>(x.utf16()), int32_t(x.size()),
                        reinterpret_cast<const UChar*>(y.utf16()), int32_t(y.size()), true) < 0;
}

qsizetype graphemeCount(const QString& s) { return Graphemes::count(s); }

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
QString newUuidText() { return uuidText(QUuid::createUuid()); }

std::optional<QUuid> parseUuid(const QString& text) {
    // The exact shape is checked first because QUuid::fromString also accepts other forms, such as
    // one in braces.
    if (text.size() != 36) return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        QChar c = text[i];
        bool hyphen = (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphen ? c != QLatin1Char('-') : !isxdigit(c.toLatin1()) || c.unicode() > 0x7f) return std::nullopt;
    }
    QUuid id = QUuid::fromString(text);
    // A null id means either a failed parse or the valid all-zero UUID; only the text tells them
    // apart.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

bool isUuid(const QString& text) { return parseUuid(text).has_value(); }

}  // namespace core::text
