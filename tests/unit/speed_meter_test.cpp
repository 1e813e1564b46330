#include "app/screen_model.h"
#include "app/speed_meter.h"
#include "machine/machine.h"

#include <gtest/gtest.h>
#include <optional>

namespace corvel {
namespace {

// Frames run once every step seconds from start until end; the meter's verdict.
std::optional<int> measure(SpeedMeter& meter, double start, double end, double step) {
    for (double now = start; now <= end + 1e-9; now += step)
        meter.framesRun(1, now);
    return meter.slowPercent();
}

TEST(SpeedMeter, ShowsTheSpeedOnlyBelowRealTime) {
    const double period = 1.0 / TargetFramesPerSecond;
    struct Case {
        const char* name;
        double step;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {"real time", period, std::nullopt},
        {"a little slow, still counted as real time", period / 0.96, std::nullopt},
        {"half speed", 2 * period, 50},
        {"a quarter", 4 * period, 25},
        {"faster than real time", period / 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SpeedMeter meter;
        EXPECT_EQ(measure(meter, 0.0, 3.0, c.step), c.percent) << c.name;
    }
}

TEST(SpeedMeter, NothingBeforeAWholeSecondAndAfterARestart) {
    const double period = 1.0 / TargetFramesPerSecond;
    SpeedMeter meter;
    EXPECT_EQ(measure(meter, 0.0, 0.9, 2 * period), std::nullopt) << "not a whole second yet";
    EXPECT_EQ(measure(meter, 0.9 + 2 * period, 2.5, 2 * period), 50);
    meter.restart(2.6); // a debugger held the machine
    EXPECT_EQ(meter.slowPercent(), std::nullopt);
    // A host that stopped the program for 5 s: one frame in that second.
    SpeedMeter stopped;
    stopped.framesRun(1, 0.0);
    stopped.framesRun(1, 5.0);
    EXPECT_EQ(stopped.slowPercent(), 0);
    EXPECT_EQ(measure(stopped, 5.0 + period, 7.0, period), std::nullopt) << "back at real time";
}

TEST(SpeedMeter, TheStatusLineEndsWithTheSpeed) {
    char buffer[StatusLineCapacity];
    const int length = formatStatusLine(buffer, StatusLineModes{.slowPercent = 45});
    const std::string line(buffer, size_t(length));
    EXPECT_EQ(line.substr(line.size() - 24), "   F1: reset   speed 45%");
}

} // namespace
} // namespace corvel
