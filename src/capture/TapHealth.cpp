/*
 * Renders the health flags and the sample rate as one line of text that ends in a verdict.
 */
#include "capture/TapHealth.h"

#include <cmath>

namespace capture {

// The verdict names the first failed check in the order tap, aggregate, sub-tap. With a valid tap,
// a dead aggregate and a missing sub-tap it reads "aggregate no longer alive".
QString TapHealth::summary() const {
    QString text = QStringLiteral("tap=") + (tapValid ? QStringLiteral("valid") : QStringLiteral("INVALID"));
    text += QStringLiteral(" aggregate=") + (aggregateAlive ? QStringLiteral("alive") : QStringLiteral("DEAD")) +
            QLatin1Char('/') + (aggregateRunning ? QStringLiteral("running") : QStringLiteral("STOPPED"));
    text += QStringLiteral(" subtap=") + (subTapPresent ? QStringLiteral("present") : QStringLiteral("MISSING"));
    text += QLatin1Char(' ');
    // Converting NaN or infinity to an integer is undefined, hence the check. The fraction is cut
    // off: 44099.9 prints as 44099.
    if (sampleRate && std::isfinite(*sampleRate))
        text += QString::number(static_cast<qint64>(std::trunc(*sampleRate))) + QStringLiteral(" Hz");
    else
        text += QStringLiteral("rate unreadable");
    text += QStringLiteral(" — ");
    // Running or stopped does not decide the verdict.
    if (!tapValid)
        text += QStringLiteral("tap object invalidated");
    else if (!aggregateAlive)
        text += QStringLiteral("aggregate no longer alive");
    else if (!subTapPresent)
        text += QStringLiteral("sub-tap missing from the aggregate");
    else
        text += QStringLiteral("no fault detected");
    return text;
}

}  // namespace capture
