#pragma once
// The notes text zoom: a whole step from -3 to 6 under "textZoomLevel"; views
// that honour it scale their base font sizes by 1.1 to the power of the step.
// Every writer goes through here, so the step stays in range; a change of the
// stored value by any means is announced (through the settings' own signal).
#include <QObject>

namespace core {

class Settings;

class TextZoom final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimum = -3;
    static constexpr int kMaximum = 6;
    static constexpr double kStepFactor = 1.1;

    explicit TextZoom(Settings& settings, QObject* parent = nullptr);

    // The stored step pulled into range (a value written by other means may lie outside).
    int level() const;
    // 1.1 to the power of level().
    double factor() const { return factorFor(level()); }
    // Adds `step` to the stored value and stores the sum pulled into range.
    void bump(int step);
    // Back to the normal size: stores 0.
    void reset();

    static int clamped(int level);
    static double factorFor(int level);  // of the clamped level

Q_SIGNALS:
    // The stored value changed; `level` is the clamped new step.
    void levelChanged(int level);

private:
    Settings& settings_;
};

}  // namespace core
