#pragma once
// Unicode text rules shared across the program (backed by ICU).
#include <QString>
#include <QUuid>

#include <optional>

namespace core::text {

// Z* categories, U+0009..U+000D and U+0085 ("white space and newlines").
bool isWhitespaceOrNewline(char32_t c);
// Zs and U+0009 ("white space" without newlines).
bool isSpaceOrTab(char32_t c);

// Trims whole code points from both ends.
QString trimmed(const QString& s);               // white space and newlines
QString trimmedSpacesAndTabs(const QString& s);  // Zs plus tab
bool isBlank(const QString& s);                  // empty after trimmed()

// Locale-independent full Unicode lower-casing (e.g. "İ" -> "i̇", "ß" stays).
QString lowercased(const QString& s);
QString uppercased(const QString& s);
QString nfc(const QString& s);
QString nfd(const QString& s);

// Plain text order: Unicode scalar values after NFC, case-sensitive, the same
// in every locale (so not UTF-16 order: U+10000 and up sort after U+FFFF).
bool plainLess(const QString& a, const QString& b);

// Number of user-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& s);

// UUIDs as text: 36 characters, upper case, no braces.
QString uuidText(const QUuid& id);
QString newUuidText();
// Parses the hyphenated 36-character form in either case; nothing else.
std::optional<QUuid> parseUuid(const QString& text);
bool isUuid(const QString& text);

}  // namespace core::text
