/*
 * Converts argument lists to Exec values and back, and picks one group's keys out of a desktop
 * entry's bytes. Two layers of escaping lie on top of each other, so the order of calls matters:
 * writing runs execValue and then escapeString, while reading runs readGroup, unescapeString and
 * then execArguments. The functions keep no state between calls.
 */
#include "app/DesktopEntry.h"

#include <algorithm>

namespace app::desktopentry {

namespace {

// "%" is not in this set because doubling it is enough; it does not force quotes by itself.
bool isReservedInExec(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

bool isEscapedInQuotes(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

bool isArgumentSeparator(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n'); }

// An empty argument is written as a pair of quotes, or it would vanish when the arguments are
// joined by blanks. For example, 50% $x holds a blank, so it becomes "50%% \$x", while 100% needs
// no quotes and becomes 100%%.
QString quoteArgument(const QString& argument) {
    QString out;
    const bool quote = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReservedInExec);
    if (quote) out += QLatin1Char('"');
    for (QChar c : argument) {
        if (quote && isEscapedInQuotes(c)) out += QLatin1Char('\\');
        out += c;
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
    }
    if (quote) out += QLatin1Char('"');
    return out;
}

}  // namespace

QString escapeString(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QString unescapeString(const QString& written) {
    QString out;
    out.reserve(written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QChar c = written[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == written.size()) {
            out += c;
            continue;
        }
        const QChar next = written[i + 1];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            // Not a string escape: it belongs to the Exec quoting, which reads it next.
            out += c;
            out += next;
        }
        // Steps over the second character of the pair, so that it cannot start an escape of its
        // own: two backslashes and an "n" give one backslash and an "n", not a line feed.
        ++i;
    }
    return out;
}

QString execValue(const QStringList& arguments) {
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString& argument : arguments) quoted.append(quoteArgument(argument));
    return quoted.join(QLatin1Char(' '));
}

std::optional<QStringList> execArguments(const QString& value) {
    QStringList arguments;
    QString current;
    // Tells an empty quoted argument from no argument at all, which the text in current cannot: a
    // "" b gives three arguments, while several blanks in a row add none.
    bool inArgument = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (isArgumentSeparator(c)) {
            if (inArgument) arguments.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            // Double quotes: the four escapes, any other backslash stays.
            for (++i;; ++i) {
                if (i >= value.size()) return std::nullopt;
                const QChar q = value[i];
                if (q == QLatin1Char('"')) break;
                if (q == QLatin1Char('\\') && i + 1 < value.size() && isEscapedInQuotes(value[i + 1])) {
                    // Takes the escaped character and drops its backslash. An escaped quote
                    // therefore never reaches the test for the closing one.
                    current += value[++i];
                } else {
                    current += q;
                }
            }
        } else if (c == QLatin1Char('\'')) {
            // Single quotes, as the desktop's own launchers accept them: all literal.
            for (++i;; ++i) {
                if (i >= value.size()) return std::nullopt;
                if (value[i] == QLatin1Char('\'')) break;
                current += value[i];
            }
        } else if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            current += value[++i];
        } else {
            current += c;
        }
    }
    if (inArgument) arguments.append(current);
    // Done on the finished arguments, so quoting makes no difference to it. Pairs are taken from
    // left to right: "%%%%" becomes "%%", and a single "%" as in "%f" stays.
    for (QString& argument : arguments) argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

std::optional<QHash<QString, QString>> readGroup(const QByteArray& content, const QString& group) {
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    std::optional<QHash<QString, QString>> keys;
    bool inGroup = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        // Trimming also takes the carriage return off files with CRLF line ends, which would
        // otherwise keep a header from matching.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == header;
            // Created at the first matching header, so a section without keys gives an empty hash
            // rather than none, and a repeated section adds to the earlier one. It also means keys
            // is set whenever inGroup is true, which the insert below relies on.
            if (inGroup && !keys) keys.emplace();
            continue;
        }
        if (!inGroup) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and lines with nothing before it. Only the first "=" splits, so
        // Exec=env A=1 gives the value "env A=1".
        if (equals <= 0) continue;
        keys->insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

}  // namespace app::desktopentry
