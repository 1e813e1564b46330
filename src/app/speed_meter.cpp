#include "app/speed_meter.h"

#include "machine/machine.h"

#include <cmath>

namespace corvel {

void SpeedMeter::framesRun(int frames, double now) {
    if (windowStart_ < 0.0) {
        restart(now);
        return;
    }
    frames_ += frames;
    const double elapsed = now - windowStart_;
    if (elapsed < 1.0)
        return;
    const int percent = int(std::lround(100.0 * frames_ / (elapsed * TargetFramesPerSecond)));
    slowPercent_ = percent < RealTimePercent ? std::optional<int>(percent) : std::nullopt;
    windowStart_ = now;
    frames_ = 0;
}

void SpeedMeter::restart(double now) {
    windowStart_ = now;
    frames_ = 0;
    slowPercent_.reset();
}

} // namespace corvel
