#pragma once

#include <cstdint>
#include <functional>

namespace corvel {

// Flag bits of F. Bits 5 and 3 have no name: no instruction computes them.
constexpr uint8_t FlagS = 0x80;
constexpr uint8_t FlagZ = 0x40;
constexpr uint8_t FlagH = 0x10;
constexpr uint8_t FlagPV = 0x04;
constexpr uint8_t FlagN = 0x02;
constexpr uint8_t FlagC = 0x01;

using PortWriteHandler = std::function<void(uint16_t port, uint8_t value)>;
using PortReadHandler = std::function<uint8_t(uint16_t port)>;

constexpr bool parityEven(uint8_t value) { return (__builtin_popcount(value) & 1) == 0; }

// The whole processor, with the machine's 64 KiB of memory inside it.
struct Z80Cpu {
    uint8_t F, A, C, B, E, D, L, H;
    uint16_t SP, PC, IX, IY;
    uint8_t I, R;
    uint16_t afAlt, bcAlt, deAlt, hlAlt;
    uint8_t iff1, iff2, halted;
    int32_t interruptMode;
    uint8_t memory[65536];
    uint64_t cycles;
    PortWriteHandler writePort;
    PortReadHandler readPort;

    uint16_t af() const { return uint16_t(A << 8 | F); }
    uint16_t bc() const { return uint16_t(B << 8 | C); }
    uint16_t de() const { return uint16_t(D << 8 | E); }
    uint16_t hl() const { return uint16_t(H << 8 | L); }
    void setAF(uint16_t v) { A = uint8_t(v >> 8), F = uint8_t(v); }
    void setBC(uint16_t v) { B = uint8_t(v >> 8), C = uint8_t(v); }
    void setDE(uint16_t v) { D = uint8_t(v >> 8), E = uint8_t(v); }
    void setHL(uint16_t v) { H = uint8_t(v >> 8), L = uint8_t(v); }

    // R counts every byte fetched at PC in its low seven bits; bit 7 only
    // changes through LD R,A (a real Z80 counts M1 cycles instead).
    void advanceR() { R = uint8_t((R & 0x80) | ((R + 1) & 0x7F)); }
    uint8_t fetchByte() {
        advanceR();
        return memory[PC++];
    }
    uint16_t fetchWord() {
        uint8_t low = fetchByte();
        return uint16_t(fetchByte() << 8 | low);
    }
    uint16_t readWord(uint16_t address) const {
        return uint16_t(memory[uint16_t(address + 1)] << 8 | memory[address]);
    }
    void writeWord(uint16_t address, uint16_t value) {
        memory[address] = uint8_t(value);
        memory[uint16_t(address + 1)] = uint8_t(value >> 8);
    }
    void push16(uint16_t value) {
        SP = uint16_t(SP - 2);
        writeWord(SP, value);
    }
    uint16_t pop16() {
        uint16_t value = readWord(SP);
        SP = uint16_t(SP + 2);
        return value;
    }

    // Operand selectors: index 6 of reg8 is the byte at HL.
    uint8_t reg8(int index) const {
        switch (index) {
        case 0: return B;
        case 1: return C;
        case 2: return D;
        case 3: return E;
        case 4: return H;
        case 5: return L;
        case 6: return memory[hl()];
        default: return A;
        }
    }
    void setReg8(int index, uint8_t value) {
        switch (index) {
        case 0: B = value; break;
        case 1: C = value; break;
        case 2: D = value; break;
        case 3: E = value; break;
        case 4: H = value; break;
        case 5: L = value; break;
        case 6: memory[hl()] = value; break;
        default: A = value; break;
        }
    }
    uint16_t reg16(int p) const {
        switch (p) {
        case 0: return bc();
        case 1: return de();
        case 2: return hl();
        default: return SP;
        }
    }
    void setReg16(int p, uint16_t value) {
        switch (p) {
        case 0: setBC(value); break;
        case 1: setDE(value); break;
        case 2: setHL(value); break;
        default: SP = value; break;
        }
    }
    uint16_t reg16AF(int p) const { return p == 3 ? af() : reg16(p); }
    void setReg16AF(int p, uint16_t value) {
        if (p == 3)
            setAF(value);
        else
            setReg16(p, value);
    }
    bool testCondition(int index) const {
        switch (index) {
        case 0: return !(F & FlagZ);
        case 1: return F & FlagZ;
        case 2: return !(F & FlagC);
        case 3: return F & FlagC;
        case 4: return !(F & FlagPV);
        case 5: return F & FlagPV;
        case 6: return !(F & FlagS);
        default: return F & FlagS;
        }
    }

    // Arithmetic and logic on A; each writes F in full (bits 5 and 3 left 0).
    uint8_t add8(uint8_t a, uint8_t v, int carryIn);
    uint8_t sub8(uint8_t a, uint8_t v, int borrowIn);
    void alu8(int index, uint8_t v);
    uint8_t inc8(uint8_t v);
    uint8_t dec8(uint8_t v);
    uint16_t add16(uint16_t x, uint16_t v);

    // One whole instruction, prefixes and operands included.
    void step() { execute(fetchByte()); }
    void acceptInterrupt();
    // Registers, flags, memory and cycles to zero; the port handlers stay.
    void reset();

    void execute(uint8_t opcode);
    void executeCB();
    void executeED();
    void executeIndexed(uint16_t& indexReg);
    void executeIndexedCB(uint16_t address, uint8_t opcode);
};

// The machine's one processor.
extern Z80Cpu cpu;

} // namespace corvel
