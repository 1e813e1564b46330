#pragma once

// The machine's speed against real time, as the window's status line shows
// it when the host cannot keep up.

#include <optional>

namespace corvel {

// Speeds from this share of real time up count as real time.
constexpr int RealTimePercent = 95;

// Counts the machine frames run at the display's pace over stretches of at
// least one second of the host's clock; the last whole stretch's speed is
// the one shown.
class SpeedMeter {
public:
    // frames machine frames have run at the display's pace by now (seconds).
    void framesRun(int frames, double now);
    // The machine did not run against real time in the display frame ending
    // now: a debugger held it, or turbo ran it as fast as it goes. The
    // stretch under way is dropped and no speed is shown.
    void notPaced(double now);
    // The last whole stretch's speed in percent of real time, when below
    // RealTimePercent; none at real time or faster, or before a whole stretch.
    std::optional<int> slowPercent() const { return slowPercent_; }

private:
    double stretchStart_ = -1.0; // none yet
    int frames_ = 0;
    std::optional<int> slowPercent_;
};

} // namespace corvel
