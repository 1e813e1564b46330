/*
 * Tests the square-wave beeper: a Beeper's frequency and enabled atomics choose the tone, render
 * fills a sample buffer and keeps a phase between calls, and port writes and audioCallback reach
 * the one global beeper. The expected numbers follow from a phase step of hertz/22050 per sample,
 * with the high level while the phase is below one half. At 440 Hz the step is about 0.01995, so
 * samples 0 to 25 stay under 0.5 and samples 26 to 50 sit above it. Any silent render writes zeros
 * and sets the phase back to 0.
 */
#include "machine/beeper.h"
#include "machine/machine.h"
#include "machine/ports.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace corvel {
namespace {

// The two output levels a sounding beeper writes; a silent one writes 0.
constexpr int16_t High = 8000;
constexpr int16_t Low = -8000;

// Stores the pitch before the switch, the same order the port writes use.
void setTone(Beeper& b, uint16_t hertz, bool on) {
    b.frequency.store(hertz);
    b.enabled.store(on);
}

// Fills the buffer with 1234 first so a slot that render leaves alone still shows 1234. A negative
// count gives an empty vector, but render still receives the negative count itself.
std::vector<int16_t> renderSamples(Beeper& b, int count) {
    std::vector<int16_t> samples(size_t(std::max(count, 0)), 1234);
    b.render(samples.data(), count);
    return samples;
}

class BeeperTest : public testing::Test {
protected:
    // Resets the shared machine state both before and after, because several tests here drive the
    // global beeper through handlePortWrite and audioCallback.
    void SetUp() override { restoreStartState(); }
    void TearDown() override { restoreStartState(); }
    Beeper b;
};

// A new beeper is off, has no pitch and starts its wave at the top: given a
// pitch alone it stays silent, switched on alone it stays silent, and given
// both it starts with the high half.
TEST_F(BeeperTest, NewBeeperSoundsOnlyOnceGivenPitchAndSwitchedOn) {
    const std::vector<int16_t> silence(64, 0);
    Beeper pitchOnly;
    pitchOnly.frequency.store(440);
    EXPECT_EQ(renderSamples(pitchOnly, 64), silence);
    Beeper switchedOnOnly;
    switchedOnOnly.enabled.store(true);
    EXPECT_EQ(renderSamples(switchedOnOnly, 64), silence);
    Beeper both;
    setTone(both, 440, true);
    std::vector<int16_t> samples = renderSamples(both, 51);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(samples[size_t(i)], High) << i;
    for (int i = 26; i < 51; ++i)
        EXPECT_EQ(samples[size_t(i)], Low) << i;
}

// Port 0x41 bit 7 switches the tone; ports 0x40 and 0x41 bits 0-1 give its pitch.
TEST_F(BeeperTest, PortWritesMakeTheAudioCallbackSound) {
    std::vector<int16_t> buffer(51, 1234);
    // Bit 7 of port 0x41 is on, but the pitch is still 0, so the callback writes 51 zeros over the
    // 1234s.
    handlePortWrite(0x41, 0x80); // on, but no pitch yet
    audioCallback(buffer.data(), 51);
    EXPECT_EQ(buffer, std::vector<int16_t>(51, 0));
    handlePortWrite(0x40, 0xB8);
    // The high byte 0x01 gives 256 and the low byte 0xB8 gives 184, so the pitch is 440. Bit 7
    // switches the tone on.
    handlePortWrite(0x41, 0x81); // 0x01B8 = 440 Hz, on
    audioCallback(buffer.data(), 51);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(buffer[size_t(i)], High) << i;
    for (int i = 26; i < 51; ++i)
        EXPECT_EQ(buffer[size_t(i)], Low) << i;
    // Clearing bit 7 silences the tone and leaves the pitch at 440, which the last check confirms.
    handlePortWrite(0x41, 0x01); // off, pitch kept
    audioCallback(buffer.data(), 51);
    EXPECT_EQ(buffer, std::vector<int16_t>(51, 0));
    EXPECT_EQ(beeper.frequency.load(), 440);
}

// One silent setup: either the pitch is 0 or the beeper is off. The count includes 0 and a
// negative value.
struct SilentCase {
    uint16_t hertz;
    bool on;
    int count;
};

class BeeperSilenceTest : public testing::TestWithParam<SilentCase> {};

TEST_P(BeeperSilenceTest, WritesZerosAndResetsPhase) {
    Beeper b;
    setTone(b, GetParam().hertz, GetParam().on);
    // A nonzero phase shows that even a silent call with a count of 0 or below resets it to 0.0.
    b.phase = 0.37;
    std::vector<int16_t> samples = renderSamples(b, GetParam().count);
    for (int16_t s : samples)
        ASSERT_EQ(s, 0);
    EXPECT_EQ(b.phase, 0.0);
}

INSTANTIATE_TEST_SUITE_P(OffOrZero, BeeperSilenceTest,
                         testing::Values(SilentCase{440, false, 64}, SilentCase{0, true, 64},
                                         SilentCase{0, false, 64}, SilentCase{440, false, 0},
                                         SilentCase{0, true, 0}, SilentCase{440, false, -5}));

TEST_F(BeeperTest, RendersExactlyCountSamples) {
    setTone(b, 440, true);
    // Ten slots past the rendered 30 keep 1234, whether the beeper sounds or is silent.
    std::vector<int16_t> samples(40, 1234);
    b.render(samples.data(), 30);
    for (int i = 30; i < 40; ++i)
        EXPECT_EQ(samples[size_t(i)], 1234) << i;
    setTone(b, 440, false);
    b.render(samples.data(), 30);
    for (int i = 30; i < 40; ++i)
        EXPECT_EQ(samples[size_t(i)], 1234) << i;
}

TEST_F(BeeperTest, Tone440Is26HighThen25Low) {
    setTone(b, 440, true);
    std::vector<int16_t> samples = renderSamples(b, 51);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(samples[size_t(i)], High) << i;
    for (int i = 26; i < 51; ++i)
        EXPECT_EQ(samples[size_t(i)], Low) << i;
}

// The wave lasts 22050/440, about 50.11 samples, so each gap between rises is 50 or 51 samples.
// One second of samples holds about 440 periods, and the first rise can only fall after sample 26,
// so the test accepts 438 to 440 rises.
TEST_F(BeeperTest, Tone440PeriodsLast50Or51Samples) {
    setTone(b, 440, true);
    std::vector<int16_t> samples = renderSamples(b, 22050);
    std::vector<int> rises;
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i] == High || samples[i] == Low);
        if (samples[i - 1] == Low && samples[i] == High)
            rises.push_back(int(i));
    }
    ASSERT_GE(rises.size(), 438u);
    ASSERT_LE(rises.size(), 440u);
    for (size_t i = 1; i < rises.size(); ++i) {
        int period = rises[i] - rises[i - 1];
        EXPECT_TRUE(period == 50 || period == 51) << "period " << i << " lasts " << period;
    }
}

// A step of 0.5 makes the level alternate on every sample. After 10 steps the phase is back at
// 0.0, and one more step leaves it at 0.5.
TEST_F(BeeperTest, Tone11025Alternates) {
    setTone(b, 11025, true);
    std::vector<int16_t> samples = renderSamples(b, 10);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i], i % 2 == 0 ? High : Low) << i;
    EXPECT_EQ(b.phase, 0.0);
    renderSamples(b, 1);
    EXPECT_EQ(b.phase, 0.5);
}

// A step of exactly 1.0 puts the phase back at 0.0 on every sample, so every sample is high.
TEST_F(BeeperTest, Tone22050StaysHigh) {
    setTone(b, 22050, true);
    std::vector<int16_t> samples = renderSamples(b, 100);
    for (int16_t s : samples)
        ASSERT_EQ(s, High);
    EXPECT_EQ(b.phase, 0.0);
}

// A step of about 1.36 leaves about 0.36 after one wrap, so the second sample is still high. From
// then on the phase grows faster than one wrap a sample takes it down. A silent call resets the
// phase and restarts the High, High, Low pattern.
TEST_F(BeeperTest, Tone30000StaysLowAfterTwoHighSamples) {
    setTone(b, 30000, true);
    std::vector<int16_t> samples = renderSamples(b, 500);
    EXPECT_EQ(samples[0], High);
    EXPECT_EQ(samples[1], High);
    for (size_t i = 2; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], Low) << i;
    // The phase keeps growing: one subtraction per sample cannot hold it.
    EXPECT_GT(b.phase, 1.0);
    std::vector<int16_t> more = renderSamples(b, 50);
    for (int16_t s : more)
        ASSERT_EQ(s, Low);

    setTone(b, 30000, false);
    renderSamples(b, 1);
    setTone(b, 30000, true);
    std::vector<int16_t> restarted = renderSamples(b, 3);
    EXPECT_EQ(restarted, (std::vector<int16_t>{High, High, Low}));
}

TEST_F(BeeperTest, PhaseCarriesAcrossCalls) {
    Beeper whole;
    setTone(whole, 440, true);
    std::vector<int16_t> expected = renderSamples(whole, 700);

    setTone(b, 440, true);
    std::vector<int16_t> pieces;
    // The chunks add up to 700 and cut periods at odd points, yet the result must match a single
    // render of 700 samples.
    for (int chunk : {7, 1, 50, 13, 129, 500}) {
        std::vector<int16_t> part = renderSamples(b, chunk);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    EXPECT_EQ(pieces, expected);
}

TEST_F(BeeperTest, SilentCallRestartsTone) {
    setTone(b, 440, true);
    // After 30 samples the phase is past 0.5. One silent render resets it, so the next tone starts
    // over with 26 high samples.
    renderSamples(b, 30); // now in the low half
    setTone(b, 440, false);
    renderSamples(b, 16);
    setTone(b, 440, true);
    std::vector<int16_t> samples = renderSamples(b, 51);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(samples[size_t(i)], High) << i;
    EXPECT_EQ(samples[26], Low);
}

TEST_F(BeeperTest, OffAndOnWithoutCallbackRunsOn) {
    setTone(b, 440, true);
    renderSamples(b, 30);
    setTone(b, 440, false);
    // The beeper is switched off and on again with no render in between. The phase is never reset,
    // so samples 30 to 39 stay in the low half.
    setTone(b, 440, true);
    std::vector<int16_t> samples = renderSamples(b, 10);
    for (int16_t s : samples)
        EXPECT_EQ(s, Low);
}

TEST_F(BeeperTest, LowByteWriteChangesPitchWithoutRestart) {
    handlePortWrite(0x40, 0xB8);
    handlePortWrite(0x41, 0x81);
    ASSERT_EQ(beeper.frequency.load(), 440);
    std::vector<int16_t> first(26);
    beeper.render(first.data(), 26);
    double phaseBefore = beeper.phase;
    // Twenty-six steps of 440/22050 leave the phase at about 0.519.
    ASSERT_GT(phaseBefore, 0.5);

    // Only the low byte changes, to make 0x01FF = 511 Hz. The phase is kept and then grows by
    // 511/22050, so the next sample is still low.
    handlePortWrite(0x40, 0xFF); // 0x01FF = 511 Hz
    int16_t next = 0;
    beeper.render(&next, 1);
    EXPECT_EQ(next, Low);
    EXPECT_DOUBLE_EQ(beeper.phase, phaseBefore + 511 / 22050.0);
}

TEST_F(BeeperTest, AudioCallbackRendersGlobalBeeper) {
    setTone(beeper, 440, true);
    std::vector<int16_t> buffer(64, 1234);
    audioCallback(buffer.data(), 51);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(buffer[size_t(i)], High) << i;
    for (int i = 26; i < 51; ++i)
        EXPECT_EQ(buffer[size_t(i)], Low) << i;
    for (int i = 51; i < 64; ++i)
        EXPECT_EQ(buffer[size_t(i)], 1234) << i;
    // A count of 0 writes nothing, so buffer[0] keeps its earlier High.
    audioCallback(buffer.data(), 0);
    EXPECT_EQ(buffer[0], High);
}

} // namespace
} // namespace corvel
