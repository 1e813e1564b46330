#pragma once

// How many machine frames the window runs per display frame.

#include <functional>

namespace corvel {

// True when the processor is halted and no frame can wake it before the
// next keys arrive: interrupts are off, or no key is waiting.
bool machineWaitsForInput();

// Turbo: runs whole frames until now() reaches deadline (at least one frame)
// or the machine waits for input, so a halted program costs no host time.
// Returns the number of frames run.
int runFramesUntil(double deadline, const std::function<double()>& now);

} // namespace corvel
