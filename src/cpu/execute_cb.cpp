#include "cpu/z80_cpu.h"

namespace corvel {

namespace {

// RLC, RRC, RL, RR, SLA, SRA, SLL, SRL by operation 0-7; F is rebuilt from
// the result and the bit shifted out.
inline uint8_t rotateShift(uint8_t& flags, int operation, uint8_t v) {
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

} // namespace

void Z80Cpu::executeCB() {
    const uint8_t opcode = fetchByte();
    const uint8_t x = opcode >> 6;
    const uint8_t y = (opcode >> 3) & 7;
    const uint8_t z = opcode & 7;

    const uint8_t v = reg8(z);
    switch (x) {
    case 0:
        setReg8(z, rotateShift(F, y, v));
        break;
    case 1: { // BIT y
        const bool clear = !(v & (1 << y));
        F = uint8_t((F & FlagC) | FlagH | (clear ? FlagZ | FlagPV : 0) |
                    (y == 7 && !clear ? FlagS : 0));
        break;
    }
    case 2:
        setReg8(z, uint8_t(v & ~(1 << y)));
        break;
    default:
        setReg8(z, uint8_t(v | (1 << y)));
        break;
    }
    // Coarse cycle count: CB instructions charge nothing.
}

void Z80Cpu::executeIndexedCB(uint16_t address, uint8_t opcode) {
    const uint8_t x = opcode >> 6;
    const uint8_t y = (opcode >> 3) & 7;

    // Unlike a Z80, the low three bits of opcode are ignored: the result is
    // never copied into a register.
    const uint8_t v = readMemory(address);
    switch (x) {
    case 0:
        writeMemory(address, rotateShift(F, y, v));
        break;
    case 1: // BIT y: unlike a Z80 and unlike BIT y,(HL), S is never set
        F = uint8_t((F & FlagC) | (v & (1 << y) ? FlagH : FlagZ | FlagH | FlagPV));
        break;
    case 2:
        writeMemory(address, uint8_t(v & ~(1 << y)));
        break;
    default:
        writeMemory(address, uint8_t(v | (1 << y)));
        break;
    }
}

} // namespace corvel
