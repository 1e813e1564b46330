#include "app/speed_meter.h"

#include "machine/machine.h"

#include <cmath>

namespace corvel {

void SpeedMeter::framesRun(int frames, double now) {
    if (stretchStart_ < 0.0) {
        // The first frames since start: the time before them is not theirs.
        stretchStart_ = now;
        return;
    }
    frames_ += frames;
    const double elapsed = now - stretchStart_;
    if (elapsed < 1.0)
        return;
    const int percent = int(std::lround(100.0 * frames_ / (elapsed * TargetFramesPerSecond)));
    slowPercent_ = percent < RealTimePercent ? std::optional<int>(percent) : std::nullopt;
    stretchStart_ = now;
    frames_ = 0;
}

void SpeedMeter::notPaced(double now) {
    stretchStart_ = now;
    frames_ = 0;
    slowPercent_.reset();
}

} // namespace corvel
