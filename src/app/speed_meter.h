#pragma once

// The machine's speed against real time, as the window's status line shows
// it when the host cannot keep up.

#include <optional>

namespace corvel {

// Speeds from this share of real time up count as real time.
constexpr int RealTimePercent = 95;

// Counts the machine frames run over windows of one second of the host's
// clock; the last whole window's speed is the one shown.
class SpeedMeter {
public:
    // frames machine frames have run by now (seconds).
    void framesRun(int frames, double now);
    // Time the machine did not run by choice (a debugger held it): the
    // window under way is dropped.
    void restart(double now);
    // The last window's speed in percent of real time, when below
    // RealTimePercent; none at real time or faster, or before a whole window.
    std::optional<int> slowPercent() const { return slowPercent_; }

private:
    double windowStart_ = -1.0;
    int frames_ = 0;
    std::optional<int> slowPercent_;
};

} // namespace corvel
