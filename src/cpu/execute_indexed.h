#pragma once

// Included once, by execute_base.cpp, which inlines this executor.

#include "cpu/decode_facts.h"
#include "cpu/hot_state.h"
#include "cpu/z80_cpu.h"

namespace corvel {

// DD and FD instructions on IX or IY, decoded on the opcode after the last
// prefix: x = bits 7-6, y = bits 5-3, z = bits 2-0 (p = y / 2 and q = y % 2
// only matter to the few x = 0 forms, tested on the byte itself). Which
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

    auto displaced = [&]() __attribute__((always_inline)) { return uint16_t(X + int8_t(hot.fetchByte(*this))); };

    switch (x) {
    case 0: // ADD IX,rr; LD IX,nn; LD (nn),IX; LD IX,(nn); INC/DEC IX; INC/DEC/LD (IX+d)
        switch (z) {
        case 1: // ADD IX,rr; LD IX,nn
            if (opcode & 0x08) // q = 1: ADD IX,rr (ADD IX,IX for 0x29)
                X = add16(X, opcode == 0x29 ? X : reg16(y >> 1));
            else // LD IX,nn
                X = hot.fetchWord(*this);
            break;
        case 2: // LD (nn),IX; LD IX,(nn)
            if (opcode == 0x22) // LD (nn),IX
                writeWord<Watched>(hot.fetchWord(*this), X);
            else // LD IX,(nn)
                X = readWord<Watched>(hot.fetchWord(*this));
            break;
        case 3: // INC IX, DEC IX
            X = uint16_t(X + (opcode == 0x23 ? 1 : -1));
            break;
        case 4: { // INC (IX+d)
            const uint16_t address = displaced();
            writeMemory<Watched>(address, inc8(readMemory<Watched>(address)));
            break;
        }
        case 5: { // DEC (IX+d)
            const uint16_t address = displaced();
            writeMemory<Watched>(address, dec8(readMemory<Watched>(address)));
            break;
        }
        default: { // LD (IX+d),n
            const uint16_t address = displaced();
            writeMemory<Watched>(address, hot.fetchByte(*this));
            break;
        }
        }
        break;
    case 1: // LD r,(IX+d); LD (IX+d),r
        // H and L stay the registers H and L in these loads.
        if (z == 6) // LD r,(IX+d)
            setReg8<Watched>(y, readMemory<Watched>(displaced()));
        else // LD (IX+d),r
            writeMemory<Watched>(displaced(), reg8<Watched>(z));
        break;
    case 2: // ADD/ADC/SUB/SBC/AND/XOR/OR/CP (IX+d)
        alu8(y, readMemory<Watched>(displaced()));
        break;
    default: // POP IX, JP (IX), LD SP,IX, DD CB d op, EX (SP),IX, PUSH IX
        switch (opcode) {
        case 0xE1: X = pop16<Watched>(); break; // POP IX
        case 0xE9: hot.pc = X; break;      // JP (IX)
        case 0xF9: SP = X; break;      // LD SP,IX
        case 0xCB: {                   // DD CB d op: the address is formed before op is read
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
        default: // PUSH IX
            push16<Watched>(X);
            break;
        }
        break;
    }
    return true;
}

} // namespace corvel
