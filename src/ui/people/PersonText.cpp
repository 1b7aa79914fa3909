/*
 * Builds the short texts the people screens show from one person's record, and tells whether that
 * person is known from the directory alone. The functions keep no state and work from their
 * argument only. The subtitle reuses the account line, so both word an account the same way.
 */
#include "ui/people/PersonText.h"

#include "core/Graphemes.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ui::peopleview {

namespace {

// Full Unicode upper case, the same in every locale.
QString upperCasedInRoot(const QString& text) {
    // Qt and ICU both hold UTF-16, so the units are reinterpreted, not converted. Upper-casing can
    // lengthen the text ("ß" becomes "SS"), so the length is read back from the result.
    icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    u.toUpper(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

}  // namespace

QString personInitials(const QString& name) {
    QString initials;
    int words = 0;
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The view points into word, so it is appended before the loop moves on. "Ada  Mary
        // Lovelace" gives "AM": the double space yields no empty word, and the loop stops after
        // the second.
        const QStringView first = core::text::Graphemes::prefix(word, 1);
        if (first.isNull()) continue;
        initials += first;
        if (++words == 2) break;
    }
    return initials.isEmpty() ? QStringLiteral("?") : upperCasedInRoot(initials);
}

QString quillmereAccountLine(const people::Person& person) {
    if (!person.quillmereUserId) return {};
    QString line = QStringLiteral("On Quillmere");
    if (person.handle && !person.handle->isEmpty()) line += QStringLiteral(" · @") + *person.handle;
    return line;
}

QString personSubtitle(const people::Person& person) {
    QStringList parts;
    if (std::optional<QString> role = person.role()) parts << *role;
    if (QString account = quillmereAccountLine(person); !account.isEmpty()) parts << account;
    // Some people have an address as their name; the row would then show it twice.
    if (!person.emails.isEmpty() && person.emails.first() != person.displayName) parts << person.emails.first();
    return parts.join(QStringLiteral(" · "));
}

QString meetingCountText(const people::Person& person) {
    const auto n = person.sessionIDs.size();
    if (n == 0) return {};
    return n == 1 ? QStringLiteral("1 meeting") : QStringLiteral("%1 meetings").arg(n);
}

QString personNameLine(const people::Person& person) {
    return person.isSelf ? person.displayName + QStringLiteral(" (you)") : person.displayName;
}

bool isDirectoryOnly(const people::Person& person) {
    return person.directoryId.has_value() && person.sessionIDs.isEmpty() && !person.isSelf;
}

}  // namespace ui::peopleview
