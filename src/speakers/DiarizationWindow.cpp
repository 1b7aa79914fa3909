#include "speakers/DiarizationWindow.h"

#include <cmath>

namespace speakers {

std::vector<double> DiarizationWindow::starts(double totalSeconds) {
    // Not-a-number fails the comparison and gives 0; so does an endless length,
    // which would otherwise never stop counting windows.
    const double last =
        std::isfinite(totalSeconds) && totalSeconds - kLengthSeconds >= 0 ? totalSeconds - kLengthSeconds : 0;
    if (last == 0) return {0};
    std::vector<double> out;
    // Counted in whole strides, so a huge length cannot loop forever on rounding.
    for (double k = 0; k * kStrideSeconds < last; k += 1) out.push_back(k * kStrideSeconds);
    out.push_back(last);
    return out;
}

}  // namespace speakers
