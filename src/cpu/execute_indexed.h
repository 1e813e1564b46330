#pragma once

// Included once, by execute_base.cpp, which inlines this executor.

#include "cpu/decode_facts.h"
#include "cpu/hot_state.h"
#include "cpu/z80_cpu.h"

namespace corvel {

// DD and FD instructions on IX or IY, decoded on the opcode after the last
// prefix: x = bits 7-6, y = bits 5-3, z = bits 2-0. Which
// opcodes are index instructions is decided once, in decode_facts.h; every
// other one runs as the unprefixed instruction, the prefix having no effect.
// Unlike a Z80 there are no forms on the halves of IX and IY: DD 24 is INC H.
// Coarse cycle count: the index instructions charge nothing. False when
// opcode (set to the byte after the prefixes) is to run unprefixed.
template <bool Watched>
[[gnu::always_inline]] inline bool Z80Cpu::executeIndexed(HotState& hot, uint16_t& indexReg, uint8_t& opcode) {
    uint16_t* index = &indexReg;
    opcode = hot.fetchByte(*this);
    // Prefixes in a row: the last one chooses the register.
    for (int prefixes = 2; __builtin_expect(isIndexPrefix(opcode), 0); ++prefixes) {
        index = opcode == 0xDD ? &IX : &IY;
        if (prefixes >= MaxIndexPrefixesPerStep && isIndexPrefix(memory[hot.pc]))
            return true;
        opcode = hot.fetchByte(*this);
    }
    if (!indexExecutorHandles(opcode)) [[unlikely]]
        return false;
    uint16_t& X = *index; // IX or IY

    const int y = (opcode >> 3) & 7;
    const int z = opcode & 7;

    auto displaced = [&]() __attribute__((always_inline)) { return uint16_t(X + int8_t(hot.fetchByte(*this))); };

    // Every arm names the bytes it runs; a byte the table admits that no arm
    // names runs unprefixed, as if the table did not admit it (the unit tests
    // check that every admitted byte runs on IX or IY). Switched on x and z
    // first, as the unprefixed executor.
    switch (xzOf(opcode)) {
    case xz(0, 1): // ADD IX,rr; LD IX,nn
        switch (y) {
        case 1: X = add16(X, bc()); break;         // ADD IX,BC
        case 3: X = add16(X, de()); break;         // ADD IX,DE
        case 4: X = hot.fetchWord(*this); break;   // LD IX,nn
        case 5: X = add16(X, X); break;            // ADD IX,IX
        case 7: X = add16(X, SP); break;           // ADD IX,SP
        default: return false;
        }
        break;
    case xz(0, 2): // LD (nn),IX; LD IX,(nn)
        if (y == 4) // LD (nn),IX
            writeWord<Watched>(hot.fetchWord(*this), X);
        else if (y == 5) // LD IX,(nn)
            X = readWord<Watched>(hot.fetchWord(*this));
        else
            return false;
        break;
    case xz(0, 3): // INC IX, DEC IX
        if (y == 4) // INC IX
            ++X;
        else if (y == 5) // DEC IX
            --X;
        else
            return false;
        break;
    case xz(0, 4): { // INC (IX+d)
        if (y != 6)
            return false;
        const uint16_t address = displaced();
        writeMemory<Watched>(address, inc8(readMemory<Watched>(address)));
        break;
    }
    case xz(0, 5): { // DEC (IX+d)
        if (y != 6)
            return false;
        const uint16_t address = displaced();
        writeMemory<Watched>(address, dec8(readMemory<Watched>(address)));
        break;
    }
    case xz(0, 6): { // LD (IX+d),n
        if (y != 6)
            return false;
        const uint16_t address = displaced();
        writeMemory<Watched>(address, hot.fetchByte(*this));
        break;
    }
    // H and L stay the registers H and L in these loads.
    case xz(1, 6): // LD r,(IX+d)
        if (y == 6) // DD 76 is HALT
            return false;
        setReg8<Watched>(y, readMemory<Watched>(displaced()));
        break;
    case xz(1, 0): case xz(1, 1): case xz(1, 2): case xz(1, 3):
    case xz(1, 4): case xz(1, 5): case xz(1, 7): // LD (IX+d),r
        if (y != 6)
            return false;
        writeMemory<Watched>(displaced(), reg8<Watched>(z));
        break;
    case xz(2, 6): // ADD/ADC/SUB/SBC/AND/XOR/OR/CP (IX+d)
        alu8(y, readMemory<Watched>(displaced()));
        break;
    case xz(3, 1): // POP IX, JP (IX), LD SP,IX
        if (y == 4) // POP IX
            X = pop16<Watched>();
        else if (y == 5) // JP (IX)
            hot.pc = X;
        else if (y == 7) // LD SP,IX
            SP = X;
        else
            return false;
        break;
    case xz(3, 3): // DD CB d op; EX (SP),IX
        if (y == 1) { // DD CB d op: the address is formed before op is read
            const uint16_t address = displaced();
            executeIndexedCB<Watched>(address, hot.fetchByte(*this));
        } else if (y == 4) { // EX (SP),IX
            const uint16_t stacked = readWord<Watched>(SP);
            writeWord<Watched>(SP, X);
            X = stacked;
        } else {
            return false;
        }
        break;
    case xz(3, 5): // PUSH IX
        if (y != 4)
            return false;
        push16<Watched>(X);
        break;
    case xz(0, 0): case xz(0, 7): case xz(2, 0): case xz(2, 1): case xz(2, 2): case xz(2, 3):
    case xz(2, 4): case xz(2, 5): case xz(2, 7): case xz(3, 0): case xz(3, 2): case xz(3, 4):
    case xz(3, 6): case xz(3, 7): // no index forms; listed, so that the switch needs no range check
        return false;
    }
    return true;
}

} // namespace corvel
