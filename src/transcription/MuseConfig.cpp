#include "transcription/MuseConfig.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace transcription::MuseConfig {

namespace {

// Only spaces and tabs; line breaks stay.
QString stripBlanks(const QString& piece) {
    qsizetype from = 0;
    qsizetype to = piece.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(piece.at(from))) ++from;
    while (to > from && blank(piece.at(to - 1))) --to;
    return piece.mid(from, to - from);
}

}  // namespace

std::optional<QStringList> list(const QProcessEnvironment& environment, const QString& name) {
    if (!environment.contains(name)) return std::nullopt;
    QStringList out;
    for (const QString& piece : environment.value(name).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString stripped = stripBlanks(piece);
        if (!stripped.isEmpty()) out.append(stripped);
    }
    return out;
}

double rotationPeriod(const QProcessEnvironment& environment) {
    const QString key = QString::fromLatin1(kRotateSecondsKey);
    if (!environment.contains(key)) return kDefaultRotationSeconds;
    const QByteArray text = environment.value(key).toUtf8();
    // The whole value must be the number: no leading blank, nothing after it.
    // from_chars ignores the locale, which the application sets from the user's.
    const char* first = text.constData();
    const char* last = first + text.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last) return kDefaultRotationSeconds;
    // Not-a-number, zero and below fall back; so does infinity, which would never rotate.
    if (!std::isfinite(value) || !(value > 0)) return kDefaultRotationSeconds;
    return std::max(value, kMinimumRotationSeconds);
}

bool isCloudSwitchedOn(const QProcessEnvironment& environment) {
    return environment.value(QString::fromLatin1(kSwitchKey)) != QLatin1String("off");
}

}  // namespace transcription::MuseConfig
