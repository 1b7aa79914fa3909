/*
 * Turns the text of an environment variable into a yes or no. A plain rule does the parsing, and a
 * cached reader applies it to the process environment on its first call, so a later change to the
 * variable has no effect.
 */
#include "app/FeatureFlags.h"

#include <QProcessEnvironment>

namespace app {

bool FeatureFlags::chatFrom(const OptionalText& value) {
    if (!value) return false;
    qsizetype from = 0, to = value->size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(value->at(from))) ++from;
    while (to > from && blank(value->at(to - 1))) --to;
    // Only the ends are trimmed: " TRUE" followed by a tab becomes "true" and counts as on, while
    // an all-blank value leaves from equal to to and counts as off.
    const QString v = value->mid(from, to - from).toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
           v == QLatin1String("on");
}

bool FeatureFlags::chat() {
    static const bool on = [] {
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        return chatFrom(env.contains(QStringLiteral("QUILLMERE_CHAT"))
                            ? OptionalText(env.value(QStringLiteral("QUILLMERE_CHAT")))
                            : std::nullopt);
    }();
    return on;
}

}  // namespace app
