#pragma once
// Reading and writing the few parts of a freedesktop Desktop Entry file the
// autostart entry needs: one group's keys, the escapes of string values, and
// the quoting of the Exec line.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace app::desktopentry {

// The value of a string key as it is written to the file: "\" doubled, and
// line feed, tab and carriage return as "\n", "\t" and "\r".
QString escapeString(const QString& value);
// Undoes escapeString ("\s" is a blank as well); an unknown escape is kept as it stands.
QString unescapeString(const QString& written);

// An Exec value (before escapeString) that runs `arguments` as they are:
// an argument holding a reserved character is double-quoted with `"`, "`",
// "$" and "\" escaped by a backslash, and every "%" is doubled.
QString execValue(const QStringList& arguments);
// The arguments of an Exec value (after unescapeString), with "%%" made "%";
// none when a quote is left open.
std::optional<QStringList> execArguments(const QString& value);

// The keys of every "[group]" section of the file, later keys winning, with
// their values trimmed but not unescaped; none when there is no such section.
std::optional<QHash<QString, QString>> readGroup(const QByteArray& content, const QString& group);

}  // namespace app::desktopentry
