#include "cpu/z80_cpu.h"

namespace corvel {

namespace {

bool isIndexPrefix(uint8_t byte) { return byte == 0xDD || byte == 0xFD; }

// Consecutive index prefixes are followed within one step, the last one
// choosing the register; past this many the step ends before the next
// prefix, which then starts the following step. Memory full of DD and FD
// bytes therefore cannot trap a step forever, and the outcome of a long
// chain is the same, only spread over several steps.
constexpr int PrefixRunLimit = 16;

} // namespace

// DD and FD instructions on IX or IY. Second bytes not handled here run as
// the unprefixed instruction, so the prefix has no effect. Unlike a Z80
// there are no forms on the halves of IX and IY: DD 24 increments H.
// Coarse cycle count: the handled forms charge nothing.
void Z80Cpu::executeIndexed(uint16_t& indexReg) {
    uint16_t* index = &indexReg;
    uint8_t opcode = fetchByte();
    for (int run = 1; __builtin_expect(isIndexPrefix(opcode), 0); ++run) {
        index = opcode == 0xDD ? &IX : &IY;
        if (run >= PrefixRunLimit && isIndexPrefix(memory[PC]))
            return;
        opcode = fetchByte();
    }
    uint16_t& X = *index; // IX or IY

    const uint8_t x = opcode >> 6;
    const uint8_t y = (opcode >> 3) & 7;
    const uint8_t z = opcode & 7;
    const uint8_t p = y >> 1;
    const uint8_t q = y & 1;

    auto displaced = [&] { return uint16_t(X + int8_t(fetchByte())); };

    switch (x) {
    case 0:
        switch (z) {
        case 1:
            if (q == 1) {
                X = add16(X, p == 2 ? X : reg16(p));
                return;
            }
            if (p == 2) {
                X = fetchWord();
                return;
            }
            break;
        case 2:
            if (p == 2) {
                if (q == 0)
                    writeWord(fetchWord(), X);
                else
                    X = readWord(fetchWord());
                return;
            }
            break;
        case 3:
            if (p == 2) {
                X = uint16_t(X + (q == 0 ? 1 : -1));
                return;
            }
            break;
        case 4:
            if (y == 6) {
                const uint16_t address = displaced();
                memory[address] = inc8(memory[address]);
                return;
            }
            break;
        case 5:
            if (y == 6) {
                const uint16_t address = displaced();
                memory[address] = dec8(memory[address]);
                return;
            }
            break;
        case 6:
            if (y == 6) {
                const uint16_t address = displaced();
                memory[address] = fetchByte();
                return;
            }
            break;
        default: break;
        }
        break;
    case 1:
        // H and L stay the registers H and L in these loads.
        if (z == 6 && y != 6) {
            setReg8(y, memory[displaced()]);
            return;
        }
        if (y == 6 && z != 6) {
            memory[displaced()] = reg8(z);
            return;
        }
        break;
    case 2:
        if (z == 6) {
            alu8(y, memory[displaced()]);
            return;
        }
        break;
    default:
        switch (z) {
        case 1:
            if (q == 0 && p == 2) {
                X = pop16();
                return;
            }
            if (q == 1 && p == 2) {
                PC = X;
                return;
            }
            if (q == 1 && p == 3) {
                SP = X;
                return;
            }
            break;
        case 3:
            if (y == 1) { // DD CB d op: the address is formed before op is read
                const uint16_t address = displaced();
                executeIndexedCB(address, fetchByte());
                return;
            }
            if (y == 4) { // EX (SP),X
                const uint16_t stacked = readWord(SP);
                writeWord(SP, X);
                X = stacked;
                return;
            }
            break;
        case 5:
            if (q == 0 && p == 2) {
                push16(X);
                return;
            }
            break;
        default: break;
        }
        break;
    }
    execute(opcode);
}

} // namespace corvel
