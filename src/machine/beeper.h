#pragma once

#include <atomic>
#include <cstdint>

namespace corvel {

constexpr int BeeperSampleRate = 22050;

// Square-wave tone; frequency and enabled are shared with the audio thread,
// phase belongs to the audio thread alone.
struct Beeper {
    std::atomic<uint16_t> frequency{0};
    std::atomic<bool> enabled{false};
    double phase = 0.0;

    void render(int16_t* samples, int32_t count);
};

extern Beeper beeper;

// Has the form of raylib's audio stream callback.
void audioCallback(void* buffer, unsigned int frames);

} // namespace corvel
