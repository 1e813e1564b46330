#pragma once

// Included once, by execute_base.cpp, which inlines this executor.

#include "cpu/decode_facts.h"
#include "cpu/hot_state.h"
#include "cpu/z80_cpu.h"

namespace corvel {

// DD and FD instructions on IX or IY, decoded on the opcode after the last
// prefix: x = bits 7-6, y = bits 5-3, z = bits 2-0, p = y / 2, q = y % 2. Which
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

    const uint8_t x = opcode >> 6;
    const uint8_t y = (opcode >> 3) & 7;
    const uint8_t z = opcode & 7;
    const uint8_t p = y >> 1;
    const uint8_t q = y & 1;

    auto displaced = [&]() __attribute__((always_inline)) { return uint16_t(X + int8_t(hot.fetchByte(*this))); };

    // Every arm names the bytes it runs; a byte the table admits that no arm
    // names runs unprefixed, as if the table did not admit it (the unit tests
    // check that every admitted byte runs on IX or IY).
    switch (x) {
    case 0:
        switch (z) {
        case 1:
            if (q == 1) // ADD IX,rr (ADD IX,IX for p = 2)
                X = add16(X, p == 2 ? X : reg16(p));
            else if (p == 2) // LD IX,nn
                X = hot.fetchWord(*this);
            else
                return false;
            break;
        case 2:
            if (p != 2)
                return false;
            if (q == 0) // LD (nn),IX
                writeWord<Watched>(hot.fetchWord(*this), X);
            else // LD IX,(nn)
                X = readWord<Watched>(hot.fetchWord(*this));
            break;
        case 3: // INC IX, DEC IX
            if (p != 2)
                return false;
            X = uint16_t(X + (q == 0 ? 1 : -1));
            break;
        case 4: { // INC (IX+d)
            if (y != 6)
                return false;
            const uint16_t address = displaced();
            writeMemory<Watched>(address, inc8(readMemory<Watched>(address)));
            break;
        }
        case 5: { // DEC (IX+d)
            if (y != 6)
                return false;
            const uint16_t address = displaced();
            writeMemory<Watched>(address, dec8(readMemory<Watched>(address)));
            break;
        }
        case 6: { // LD (IX+d),n
            if (y != 6)
                return false;
            const uint16_t address = displaced();
            writeMemory<Watched>(address, hot.fetchByte(*this));
            break;
        }
        default: return false;
        }
        break;
    case 1:
        // H and L stay the registers H and L in these loads.
        if (z == 6) // LD r,(IX+d)
            setReg8<Watched>(y, readMemory<Watched>(displaced()));
        else if (y == 6) // LD (IX+d),r
            writeMemory<Watched>(displaced(), reg8<Watched>(z));
        else
            return false;
        break;
    case 2: // ADD/ADC/SUB/SBC/AND/XOR/OR/CP (IX+d)
        if (z != 6)
            return false;
        alu8(y, readMemory<Watched>(displaced()));
        break;
    default:
        switch (opcode) {
        case 0xE1: X = pop16<Watched>(); break; // POP IX
        case 0xE9: hot.pc = X; break;           // JP (IX)
        case 0xF9: SP = X; break;               // LD SP,IX
        case 0xCB: {                            // DD CB d op: the address is formed before op is read
            const uint16_t address = displaced();
            executeIndexedCB<Watched>(address, hot.fetchByte(*this));
            break;
        }
        case 0xE3: { // EX (SP),IX
            const uint16_t stacked = readWord<Watched>(SP);
            writeWord<Watched>(SP, X);
            X = stacked;
            break;
        }
        case 0xE5: push16<Watched>(X); break; // PUSH IX
        default: return false;
        }
        break;
    }
    return true;
}

} // namespace corvel
