#include "cpu/z80_cpu.h"

#include <cstring>

namespace corvel {

Z80Cpu cpu{};

void Z80Cpu::acceptInterrupt() {
    iff1 = 0;
    iff2 = 0;
    halted = 0;
    cycles += 2;
    push16(PC);
    // No device supplies a vector byte or an instruction: IM 2 always reads
    // the table entry at I*256 + 0xFE, and IM 0 behaves as IM 1.
    if (interruptMode == 2)
        PC = readWord(uint16_t(I << 8 | 0xFE));
    else
        PC = 0x0038;
}

void Z80Cpu::reset() {
    F = A = C = B = E = D = L = H = 0;
    SP = PC = IX = IY = 0;
    I = R = 0;
    afAlt = bcAlt = deAlt = hlAlt = 0;
    iff1 = iff2 = halted = eiDelay = 0;
    interruptMode = 0;
    std::memset(memory, 0, sizeof memory);
    cycles = 0;
}

} // namespace corvel
