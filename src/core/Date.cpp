/*
 * Converts Date to and from the system clock, QDateTime and ISO 8601 text, with Unix seconds as
 * the common step. Parsing keeps up to nine fractional digits as far as a double can hold them,
 * while QDateTime and the written text stop at milliseconds.
 */
#include "core/Date.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <cmath>

namespace core {

Date Date::now() {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnix(double(us) / 1e6);
}

Date Date::fromQDateTime(const QDateTime& dt) { return fromUnix(double(dt.toMSecsSinceEpoch()) / 1000.0); }

QDateTime Date::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(unixSeconds() * 1000.0)), Qt::UTC);
}

QString Date::iso8601(bool withFractionalSeconds) const {
    double unix = unixSeconds();
    // Floor, not truncation, keeps the milliseconds positive before 1970: -0.25 gives whole -1 and
    // 750 ms. Rounding can reach 1000, so 1.9996 is carried to 2.000.
    double whole = std::floor(unix);
    int millis = int(std::llround((unix - whole) * 1000.0));
    if (millis == 1000) {
        whole += 1;
        millis = 0;
    }
    QDateTime dt = QDateTime::fromSecsSinceEpoch(qint64(whole), QTimeZone::utc());
    QString base = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (withFractionalSeconds) base += QStringLiteral(".%1").arg(millis, 3, 10, QLatin1Char('0'));
    return base + QLatin1Char('Z');
}

std::optional<Date> Date::parseIso8601(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(\\.(\\d{1,9}))?Z$"));
    auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only digits and layout; 2023-02-30 or a 60th second passes it and is
    // refused here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    double unix = double(QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch());
    if (m.hasCaptured(8)) {
        QString frac = m.captured(8);
        // Dividing by the digit count's power of ten keeps leading zeros: "050" is 50 / 1000 =
        // 0.05.
        unix += frac.toDouble() / std::pow(10.0, frac.size());
    }
    return fromUnix(unix);
}

}  // namespace core
