#include "app/screen_model.h"
#include "app/speed_meter.h"
#include "machine/machine.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace corvel {
namespace {

constexpr double Period = 1.0 / TargetFramesPerSecond;

// How the window ran the machine for a while, as advanceMachine tells the meter.
enum class Run {
    Paced,   // one machine frame per display frame, at share of real time
    Held,    // a debugger holds the machine; display frames go on at real time
    Turbo,   // as many frames as fit, not against real time
    Stopped, // the host stopped the program: no display frame at all
};

struct Stretch {
    Run run;
    double seconds;
    double share = 1.0; // Paced: the display frames' rate against real time
};

// Plays the stretches one after the other from time 0; the meter's verdict.
std::optional<int> measure(const std::vector<Stretch>& stretches) {
    SpeedMeter meter;
    double start = 0.0;
    for (const Stretch& stretch : stretches) {
        const double step = stretch.run == Run::Paced ? Period / stretch.share : Period;
        const int displayFrames = int(stretch.seconds / step + 1e-9);
        for (int frame = 1; frame <= displayFrames; ++frame) {
            const double now = start + frame * step;
            if (stretch.run == Run::Paced)
                meter.framesRun(1, now);
            else if (stretch.run != Run::Stopped)
                meter.notPaced(now);
        }
        start += stretch.seconds;
    }
    return meter.slowPercent();
}

TEST(SpeedMeter, ShowsTheSpeedOnlyBelowRealTimeAndOnlyWhenTheMachineRunsAtThePace) {
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {"full speed", {{Run::Paced, 3.0}}, std::nullopt},
        {"a little slow still counts as real time", {{Run::Paced, 3.0, 0.96}}, std::nullopt},
        {"just below real time", {{Run::Paced, 3.0, 0.94}}, 94},
        {"half speed", {{Run::Paced, 3.0, 0.5}}, 50},
        {"a quarter", {{Run::Paced, 3.0, 0.25}}, 25},
        {"faster than real time", {{Run::Paced, 3.0, 2.0}}, std::nullopt},
        {"short interval: not a whole second yet", {{Run::Paced, 0.9, 0.5}}, std::nullopt},
        {"slow, then a whole second at full speed", {{Run::Paced, 2.0, 0.5}, {Run::Paced, 2.1}}, std::nullopt},
        {"full speed, then slow", {{Run::Paced, 2.0}, {Run::Paced, 2.1, 0.5}}, 50},
        {"paused by a debugger after a slow stretch", {{Run::Paced, 2.0, 0.5}, {Run::Held, 0.5}}, std::nullopt},
        {"a long pause is not slowness", {{Run::Paced, 1.0}, {Run::Held, 5.0}, {Run::Paced, 1.5}}, std::nullopt},
        {"resumed slow after a pause", {{Run::Paced, 1.0}, {Run::Held, 5.0}, {Run::Paced, 2.1, 0.5}}, 50},
        {"turbo after a slow stretch", {{Run::Paced, 2.0, 0.5}, {Run::Turbo, 0.5}}, std::nullopt},
        {"turbo's time is not counted", {{Run::Turbo, 1.0}, {Run::Paced, 0.5}, {Run::Turbo, 1.0}}, std::nullopt},
        {"slow after turbo", {{Run::Turbo, 1.0}, {Run::Paced, 2.1, 0.5}}, 50},
        // 60 frames in the 6 s since the stretch began
        {"the host stopped the program for 5 s", {{Run::Paced, 1.0}, {Run::Stopped, 5.0}, {Run::Paced, Period}}, 17},
        {"back at real time after a stop", {{Run::Paced, 1.0}, {Run::Stopped, 5.0}, {Run::Paced, 2.1}}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(measure(c.stretches), c.percent) << c.name;
}

TEST(SpeedMeter, TheFirstFramesStartTheMeasureRatherThanTheProgramsStart) {
    SpeedMeter meter;
    meter.framesRun(1, 30.0); // the first frame, long after the clock's zero
    for (int frame = 1; frame <= TargetFramesPerSecond; ++frame)
        meter.framesRun(1, 30.0 + frame * Period);
    EXPECT_EQ(meter.slowPercent(), std::nullopt);
}

TEST(SpeedMeter, TheSpeedFieldSaysThePercentBelowRealTimeOnly) {
    char buffer[SpeedFieldCapacity];
    EXPECT_EQ(formatSpeedField(buffer, StatusLineModes{.slowPercent = 45}), 9);
    EXPECT_EQ(std::string(buffer), "speed 45%");
    EXPECT_EQ(formatSpeedField(buffer, StatusLineModes{.slowPercent = 0}), 8);
    EXPECT_EQ(std::string(buffer), "speed 0%");
    EXPECT_EQ(formatSpeedField(buffer, StatusLineModes{.turbo = true}), 0);
    EXPECT_EQ(std::string(buffer), "");
    // The status line itself stays as it is: the speed has a field of its own.
    char line[StatusLineCapacity];
    const int length = formatStatusLine(line, StatusLineModes{.slowPercent = 45});
    EXPECT_EQ(std::string(line, size_t(length)).find("speed"), std::string::npos);
}

} // namespace
} // namespace corvel
