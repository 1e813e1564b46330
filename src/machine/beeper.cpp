#include "machine/beeper.h"

namespace corvel {

Beeper beeper;

void Beeper::render(int16_t* samples, int32_t count) {
    const bool isOn = enabled.load();
    const uint16_t hertz = frequency.load();
    if (!isOn || hertz == 0) {
        for (int32_t i = 0; i < count; ++i)
            samples[i] = 0;
        phase = 0.0; // each tone starts at the beginning of a period
        return;
    }
    const double step = hertz / double(BeeperSampleRate);
    for (int32_t i = 0; i < count; ++i) {
        samples[i] = phase < 0.5 ? int16_t(8000) : int16_t(-8000);
        phase += step;
        // A single subtraction: above 22050 Hz the phase stays at 1 or more
        // and the wave sticks at the low level until the tone is silenced.
        if (phase >= 1.0)
            phase -= 1.0;
    }
}

void audioCallback(void* buffer, unsigned int frames) {
    beeper.render(static_cast<int16_t*>(buffer), int32_t(frames));
}

} // namespace corvel
