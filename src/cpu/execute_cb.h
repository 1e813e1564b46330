#pragma once

// Included once, by execute_base.cpp, which inlines these executors.

#include "cpu/hot_state.h"
#include "cpu/z80_cpu.h"

namespace corvel {

namespace cb {

// RLC, RRC, RL, RR, SLA, SRA, SLL, SRL by operation 0-7; F is rebuilt from
// the result and the bit shifted out.
[[gnu::always_inline]] inline uint8_t rotateShift(uint8_t& flags, int operation, uint8_t v) {
    uint8_t result;
    uint8_t carry;
    switch (operation) {
    case 0: carry = v >> 7, result = uint8_t(v << 1 | carry); break;
    case 1: carry = v & 1, result = uint8_t(v >> 1 | carry << 7); break;
    case 2: carry = v >> 7, result = uint8_t(v << 1 | (flags & FlagC)); break;
    case 3: carry = v & 1, result = uint8_t(v >> 1 | (flags & FlagC) << 7); break;
    case 4: carry = v >> 7, result = uint8_t(v << 1); break;
    case 5: carry = v & 1, result = uint8_t(v >> 1 | (v & 0x80)); break;
    case 6: carry = v >> 7, result = uint8_t(v << 1 | 1); break;
    default: carry = v & 1, result = uint8_t(v >> 1); break;
    }
    flags = uint8_t(signZeroParityFlags.flags[result] | carry);
    return result;
}

} // namespace cb

// CB-prefixed instructions, decoded on the byte after CB: x = bits 7-6 (the
// operation group), y = bits 5-3 (the rotation or the bit number), z = bits
// 2-0 (the operand r, 6 being (HL)).
template <bool Watched>
[[gnu::always_inline]] inline void Z80Cpu::executeCB(HotState& hot) {
    const uint8_t opcode = hot.fetchByte(*this);
    const uint8_t x = opcode >> 6;
    const uint8_t y = (opcode >> 3) & 7;
    const uint8_t z = opcode & 7;

    const uint8_t v = reg8<Watched>(z);
    switch (x) {
    case 0: // RLC r, RRC r, RL r, RR r, SLA r, SRA r, SLL r, SRL r
        setReg8<Watched>(z, cb::rotateShift(F, y, v));
        break;
    case 1: { // BIT b,r
        const bool clear = !(v & (1 << y));
        F = uint8_t((F & FlagC) | FlagH | (clear ? FlagZ | FlagPV : 0) |
                    (y == 7 && !clear ? FlagS : 0));
        break;
    }
    case 2: // RES b,r
        setReg8<Watched>(z, uint8_t(v & ~(1 << y)));
        break;
    default: // SET b,r
        setReg8<Watched>(z, uint8_t(v | (1 << y)));
        break;
    }
    // Coarse cycle count: CB instructions charge nothing.
}

// DD CB d op and FD CB d op on the byte at IX+d or IY+d, decoded on op:
// x = bits 7-6 (the operation group), y = bits 5-3 (rotation or bit number).
template <bool Watched>
[[gnu::always_inline]] inline void Z80Cpu::executeIndexedCB(uint16_t address, uint8_t opcode) {
    const uint8_t x = opcode >> 6;
    const uint8_t y = (opcode >> 3) & 7;

    // Unlike a Z80, the low three bits of opcode are ignored: the result is
    // never copied into a register.
    const uint8_t v = readMemory<Watched>(address);
    switch (x) {
    case 0: // RLC (IX+d), RRC, RL, RR, SLA, SRA, SLL, SRL (IX+d)
        writeMemory<Watched>(address, cb::rotateShift(F, y, v));
        break;
    case 1: // BIT b,(IX+d): unlike a Z80 and unlike BIT b,(HL), S is never set
        F = uint8_t((F & FlagC) | (v & (1 << y) ? FlagH : FlagZ | FlagH | FlagPV));
        break;
    case 2: // RES b,(IX+d)
        writeMemory<Watched>(address, uint8_t(v & ~(1 << y)));
        break;
    default: // SET b,(IX+d)
        writeMemory<Watched>(address, uint8_t(v | (1 << y)));
        break;
    }
}

} // namespace corvel
