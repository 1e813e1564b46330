#pragma once

#include <cstdint>
#include <functional>

namespace corvel {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "register pairs assume a little-endian host");

// Flag bits of F. Bits 5 and 3 have no name: no instruction computes them.
constexpr uint8_t FlagS = 0x80;
constexpr uint8_t FlagZ = 0x40;
constexpr uint8_t FlagH = 0x10;
constexpr uint8_t FlagPV = 0x04;
constexpr uint8_t FlagN = 0x02;
constexpr uint8_t FlagC = 0x01;

using PortWriteHandler = std::function<void(uint16_t port, uint8_t value)>;
using PortReadHandler = std::function<uint8_t(uint16_t port)>;

// One data access of the processor, as a memory watch records it.
struct MemoryAccess {
    uint16_t address;
    uint8_t value; // the byte read, or the byte written
    bool isWrite;
    bool operator==(const MemoryAccess&) const = default;
};

// A watch on the processor's data accesses, for a debugger: it records every
// byte that an instruction or an interrupt reads or writes as data at an
// address from first to last (inclusive), never an instruction fetch. The
// run loop reads the record after a step and clears it. Only step() heeds
// it: the batch run (run()) is built without the test for a watch, which
// would cost a few host instructions in every access. Recording is inline
// and calls nothing, so that the processor's step keeps its short prologue.
struct MemoryWatch {
    // More than a step and an interrupt make together (EX (SP),IX makes 4,
    // an interrupt in mode 2 another 4).
    static constexpr uint32_t Capacity = 8;

    uint16_t first = 0x0000;
    uint16_t last = 0xFFFF;
    // Accesses seen since the last clear; the first Capacity of them are kept.
    uint32_t count = 0;
    MemoryAccess accesses[Capacity]{};

    void note(uint16_t address, uint8_t value, bool isWrite) {
        if (address < first || address > last)
            return;
        if (count < Capacity)
            accesses[count] = {address, value, isWrite};
        ++count;
    }
    void clear() { count = 0; }
};

constexpr bool parityEven(uint8_t value) { return (__builtin_popcount(value) & 1) == 0; }

// S, Z and P/V of every byte value: one load instead of a popcount and two
// compares in the logical operations.
inline constexpr auto signZeroParityFlags = [] {
    struct Table {
        uint8_t flags[256];
    } table{};
    for (int v = 0; v < 256; ++v)
        table.flags[v] = uint8_t((v & FlagS) | (v == 0 ? FlagZ : 0) | (parityEven(uint8_t(v)) ? FlagPV : 0));
    return table;
}();

struct HotState;

// The whole processor, with the machine's 64 KiB of memory inside it.
struct Z80Cpu {
    // Each pair shares storage with its halves, low byte first (the host is
    // little-endian), so 16-bit operations touch one field, not two.
    union { struct { uint8_t F, A; }; uint16_t AF; };
    union { struct { uint8_t C, B; }; uint16_t BC; };
    union { struct { uint8_t E, D; }; uint16_t DE; };
    union { struct { uint8_t L, H; }; uint16_t HL; };
    uint16_t SP, PC, IX, IY;
    uint8_t I, R;
    uint16_t afAlt, bcAlt, deAlt, hlAlt;
    uint8_t iff1, iff2, halted;
    // Set by EI, cleared by the instruction after it: as on a Z80, no
    // interrupt is accepted between EI and the next instruction, so that
    // EI; HALT and EI; RETI cannot lose an interrupt.
    uint8_t eiDelay;
    int32_t interruptMode;
    uint8_t memory[65536];
    uint64_t cycles;
    PortWriteHandler writePort;
    PortReadHandler readPort;
    // Null unless a debugger watches memory (heeded by step(), not by run());
    // reset leaves it as it is.
    MemoryWatch* memoryWatch = nullptr;

    uint16_t af() const { return AF; }
    uint16_t bc() const { return BC; }
    uint16_t de() const { return DE; }
    uint16_t hl() const { return HL; }
    void setAF(uint16_t v) { AF = v; }
    void setBC(uint16_t v) { BC = v; }
    void setDE(uint16_t v) { DE = v; }
    void setHL(uint16_t v) { HL = v; }

    // R counts every byte fetched at PC in its low seven bits; bit 7 only
    // changes through LD R,A (a real Z80 counts M1 cycles instead).
    void advanceR() { R = uint8_t((R & 0x80) | ((R + 1) & 0x7F)); }
    // Instruction bytes are read here, apart from the data accesses below,
    // so that a memory watch sees only what instructions read and write.
    uint8_t fetchByte() {
        advanceR();
        return memory[PC++];
    }
    uint16_t fetchWord() {
        uint8_t low = fetchByte();
        return uint16_t(fetchByte() << 8 | low);
    }

    // The one access point for data: every read and write of memory by an
    // instruction or an interrupt goes through these two. Watched: whether a
    // memory watch, when set, records the access (the per-step path).
    template <bool Watched = true>
    uint8_t readMemory(uint16_t address) const {
        if constexpr (Watched)
            if (memoryWatch) [[unlikely]]
                memoryWatch->note(address, memory[address], false);
        return memory[address];
    }
    template <bool Watched = true>
    void writeMemory(uint16_t address, uint8_t value) {
        if constexpr (Watched)
            if (memoryWatch) [[unlikely]]
                memoryWatch->note(address, value, true);
        memory[address] = value;
    }

    template <bool Watched = true>
    uint16_t readWord(uint16_t address) const {
        const uint8_t low = readMemory<Watched>(address);
        return uint16_t(readMemory<Watched>(uint16_t(address + 1)) << 8 | low);
    }
    template <bool Watched = true>
    void writeWord(uint16_t address, uint16_t value) {
        writeMemory<Watched>(address, uint8_t(value));
        writeMemory<Watched>(uint16_t(address + 1), uint8_t(value >> 8));
    }
    template <bool Watched = true>
    void push16(uint16_t value) {
        SP = uint16_t(SP - 2);
        writeWord<Watched>(SP, value);
    }
    template <bool Watched = true>
    uint16_t pop16() {
        uint16_t value = readWord<Watched>(SP);
        SP = uint16_t(SP + 2);
        return value;
    }

    // Operand selectors: index 6 of reg8 is the byte at HL.
    template <bool Watched = true>
    uint8_t reg8(int index) const;
    template <bool Watched = true>
    void setReg8(int index, uint8_t value);
    // BC, DE, HL, SP by p: one indexed access instead of a switch.
    uint16_t reg16(int p) const;
    void setReg16(int p, uint16_t value);
    uint16_t reg16AF(int p) const { return p == 3 ? af() : reg16(p); }
    void setReg16AF(int p, uint16_t value) {
        if (p == 3)
            setAF(value);
        else
            setReg16(p, value);
    }
    // NZ, Z, NC, C, PO, PE, P, M: the even indexes test a flag for 0.
    bool testCondition(unsigned index) const {
        // Bit position of Z, C, P/V and S: a shift, not a compare of a mask.
        static constexpr uint8_t flagBitOfPair[4] = {6, 0, 2, 7};
        return ((F >> flagBitOfPair[(index >> 1) & 3]) & 1) == (index & 1);
    }

    // The flag rules, inline below the struct; none ever sets bits 5 and 3.
    uint8_t add8(uint8_t a, uint8_t v, int carryIn);
    uint8_t sub8(uint8_t a, uint8_t v, int borrowIn);
    void alu8(int index, uint8_t v);
    uint8_t inc8(uint8_t v);
    uint8_t dec8(uint8_t v);
    uint16_t add16(uint16_t x, uint16_t v);

    // One whole instruction, prefixes and operands included, with the
    // memory watch heeded.
    void step();
    // Up to n steps (n >= 1) in a row, the same instructions as n calls of
    // step() but without the memory watch; ends early, after the step, when
    // a HALT or an EI executes (after EI, the caller's interrupt offer must
    // see eiDelay set). Returns the steps run.
    int run(int n);
    // Whether an interrupt offered now would be accepted: IFF1 set and the
    // last instruction was not EI.
    bool acceptsInterrupts() const { return iff1 && !eiDelay; }
    void acceptInterrupt();
    // Registers, flags, memory and cycles to zero; the port handlers stay.
    void reset();

    // The executors. PC, the count of fetched bytes for R and the cycles
    // live in a HotState (host registers) while a batch runs; they are
    // written back before every call that leaves the processor (the port
    // handlers, ED) and at the batch's end. ED works on the fields and stays
    // out of line, so that its port calls cannot make the hot state spill.
    template <bool Watched>
    int runSteps(int n);
    template <bool Watched>
    bool execute(HotState& hot, uint8_t opcode);
    template <bool Watched>
    void executeCB(HotState& hot);
    template <bool Watched>
    bool executeIndexed(HotState& hot, uint16_t& indexReg, uint8_t& opcode);
    template <bool Watched>
    void executeIndexedCB(uint16_t address, uint8_t opcode);
    // Returns the further steps it ran, at most stepsLeft: the repetitions
    // of a block instruction that the batch would have run next.
    template <bool Watched>
    [[gnu::noinline]] int executeED(int stepsLeft);
};

// The 8-bit registers by their 3-bit operand index; index 6, the byte at
// HL, has no entry.
inline constexpr uint8_t Z80Cpu::*registerByIndex[8] = {
    &Z80Cpu::B, &Z80Cpu::C, &Z80Cpu::D, &Z80Cpu::E, &Z80Cpu::H, &Z80Cpu::L, nullptr, &Z80Cpu::A};

template <bool Watched>
inline uint8_t Z80Cpu::reg8(int index) const {
    return index == 6 ? readMemory<Watched>(hl()) : this->*registerByIndex[index];
}

template <bool Watched>
inline void Z80Cpu::setReg8(int index, uint8_t value) {
    if (index == 6)
        writeMemory<Watched>(hl(), value);
    else
        this->*registerByIndex[index] = value;
}

inline constexpr uint16_t Z80Cpu::*pairByIndex[4] = {&Z80Cpu::BC, &Z80Cpu::DE, &Z80Cpu::HL, &Z80Cpu::SP};

inline uint16_t Z80Cpu::reg16(int p) const { return this->*pairByIndex[p]; }
inline void Z80Cpu::setReg16(int p, uint16_t value) { this->*pairByIndex[p] = value; }

// The flag rules shared by the executors, inline so that every executor
// computes its flags without a call.
// S and Z: a load from the logical operations' table, P/V masked off.
inline uint8_t signZeroFlags(uint8_t r) { return uint8_t(signZeroParityFlags.flags[r] & (FlagS | FlagZ)); }

// a ^ v ^ result holds the carry (or borrow) into each bit: bit 4's is H,
// bit 8's is C, and P/V is overflow, the carries into and out of bit 7
// differing.
[[gnu::always_inline]] inline uint8_t Z80Cpu::add8(uint8_t a, uint8_t v, int carryIn) {
    const unsigned sum = unsigned(a) + v + unsigned(carryIn);
    const unsigned carries = a ^ v ^ sum;
    F = uint8_t(signZeroFlags(uint8_t(sum)) | (carries & FlagH) | (((carries >> 5) ^ (carries >> 6)) & FlagPV) |
                (sum >> 8));
    return uint8_t(sum);
}

[[gnu::always_inline]] inline uint8_t Z80Cpu::sub8(uint8_t a, uint8_t v, int borrowIn) {
    const unsigned difference = unsigned(a) - v - unsigned(borrowIn);
    const unsigned borrows = a ^ v ^ difference;
    F = uint8_t(signZeroFlags(uint8_t(difference)) | (borrows & FlagH) |
                (((borrows >> 5) ^ (borrows >> 6)) & FlagPV) | FlagN | ((difference >> 8) & FlagC));
    return uint8_t(difference);
}

[[gnu::always_inline]] inline void Z80Cpu::alu8(int index, uint8_t v) {
    switch (index & 7) {
    case 0: A = add8(A, v, 0); break;          // ADD
    case 1: A = add8(A, v, F & FlagC); break;  // ADC
    case 2: A = sub8(A, v, 0); break;          // SUB
    case 3: A = sub8(A, v, F & FlagC); break;  // SBC
    case 4:                                    // AND
        A &= v;
        F = uint8_t(signZeroParityFlags.flags[A] | FlagH);
        break;
    case 5: // XOR
        A ^= v;
        F = signZeroParityFlags.flags[A];
        break;
    case 6: // OR
        A |= v;
        F = signZeroParityFlags.flags[A];
        break;
    case 7: sub8(A, v, 0); break; // CP: flags of SUB, A kept
    }
}

[[gnu::always_inline]] inline uint8_t Z80Cpu::inc8(uint8_t v) {
    uint8_t r = uint8_t(v + 1);
    F = uint8_t((F & FlagC) | signZeroFlags(r) | ((v & 0x0F) == 0x0F ? FlagH : 0) | (v == 0x7F ? FlagPV : 0));
    return r;
}

[[gnu::always_inline]] inline uint8_t Z80Cpu::dec8(uint8_t v) {
    uint8_t r = uint8_t(v - 1);
    F = uint8_t((F & FlagC) | signZeroFlags(r) | ((v & 0x0F) == 0x00 ? FlagH : 0) | (v == 0x80 ? FlagPV : 0) |
                FlagN);
    return r;
}

// S, Z and P/V survive a 16-bit addition; H is the carry out of bit 11.
[[gnu::always_inline]] inline uint16_t Z80Cpu::add16(uint16_t x, uint16_t v) {
    unsigned sum = unsigned(x) + v;
    F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | (((x ^ v ^ sum) >> 8) & FlagH) | (sum > 0xFFFF ? FlagC : 0));
    return uint16_t(sum);
}

// The machine's one processor.
extern Z80Cpu cpu;

} // namespace corvel
