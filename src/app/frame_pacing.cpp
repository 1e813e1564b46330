/*
 * Runs whole machine frames for turbo, and stops early once a halted processor cannot wake.
 */
#include "app/frame_pacing.h"

#include "machine/machine.h"

namespace corvel {

bool machineWaitsForInput() {
    return cpu.halted && (!cpu.iff1 || keyQueue.empty());
}

int runFramesUntil(double deadline, const std::function<double()>& now) {
    int frames = 0;
    while (!machineWaitsForInput()) {
        runFrame();
        ++frames;
        // The deadline is checked only after a frame, never before.
        if (now() >= deadline)
            break;
    }
    return frames;
}

} // namespace corvel
