#pragma once

// A fresh processor per test, with helpers to place bytes and run steps.

#include "cpu/deliberate_differences.h"
#include "cpu/z80_cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace corvel::testing {

inline void loadBytes(Z80Cpu& c, uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes)
        c.memory[address++] = byte;
}

// Places the bytes at `address` and makes it the next instruction.
inline void placeProgram(Z80Cpu& c, uint16_t address, std::initializer_list<uint8_t> bytes) {
    loadBytes(c, address, bytes);
    c.PC = address;
}

class CpuTest : public ::testing::Test {
protected:
    // Value-initialised: every register, flag, memory byte and counter is 0.
    std::unique_ptr<Z80Cpu> processor = std::make_unique<Z80Cpu>();
    Z80Cpu& cpu = *processor;

    std::vector<std::pair<uint16_t, uint8_t>> writes; // (port, value) per OUT
    std::vector<uint16_t> reads;                      // port per IN

    void load(uint16_t address, std::initializer_list<uint8_t> bytes) { loadBytes(cpu, address, bytes); }
    // Places the bytes at `address` and makes it the next instruction.
    void program(uint16_t address, std::initializer_list<uint8_t> bytes) { placeProgram(cpu, address, bytes); }
    void run(int steps = 1) {
        for (int i = 0; i < steps; ++i)
            cpu.step();
    }
    // Records every port access; reads answer `value`.
    void recordPorts(uint8_t value = 0x00) {
        cpu.writePort = [this](uint16_t port, uint8_t byte) { writes.emplace_back(port, byte); };
        cpu.readPort = [this, value](uint16_t port) {
            reads.push_back(port);
            return value;
        };
    }
};

// Every register and flag field, for "nothing else changed" comparisons.
struct RegisterSnapshot {
    uint8_t F, A, B, C, D, E, H, L, I, R, iff1, iff2, halted;
    uint16_t SP, PC, IX, IY, afAlt, bcAlt, deAlt, hlAlt;
    int32_t interruptMode;
    uint64_t cycles;

    explicit RegisterSnapshot(const Z80Cpu& c)
        : F(c.F), A(c.A), B(c.B), C(c.C), D(c.D), E(c.E), H(c.H), L(c.L), I(c.I), R(c.R), iff1(c.iff1),
          iff2(c.iff2), halted(c.halted), SP(c.SP), PC(c.PC), IX(c.IX), IY(c.IY), afAlt(c.afAlt),
          bcAlt(c.bcAlt), deAlt(c.deAlt), hlAlt(c.hlAlt), interruptMode(c.interruptMode), cycles(c.cycles) {}
    bool operator==(const RegisterSnapshot&) const = default;

    // What a failed comparison shows.
    friend void PrintTo(const RegisterSnapshot& s, std::ostream* os) {
        *os << std::hex << "A=" << int(s.A) << " F=" << int(s.F) << " B=" << int(s.B)
            << " C=" << int(s.C) << " D=" << int(s.D) << " E=" << int(s.E) << " H=" << int(s.H)
            << " L=" << int(s.L) << " I=" << int(s.I) << " R=" << int(s.R) << " SP=" << s.SP
            << " PC=" << s.PC << " IX=" << s.IX << " IY=" << s.IY << " AF'=" << s.afAlt
            << " BC'=" << s.bcAlt << " DE'=" << s.deAlt << " HL'=" << s.hlAlt
            << " iff1=" << int(s.iff1) << " iff2=" << int(s.iff2) << " halted=" << int(s.halted)
            << " IM=" << s.interruptMode << std::dec << " cycles=" << s.cycles;
    }
};

// Distinct values in every register, so that a wrong operand shows.
inline void fillRegisters(Z80Cpu& c) {
    c.A = 0xA1, c.B = 0xB2, c.C = 0xC3, c.D = 0xD4, c.E = 0xE5, c.H = 0x46, c.L = 0x57;
    c.IX = 0x6070, c.IY = 0x7080, c.SP = 0x9000, c.I = 0x33;
    c.afAlt = 0x1111, c.bcAlt = 0x2222, c.deAlt = 0x3333, c.hlAlt = 0x4444;
}

// For tests that loop over the operands r = 0-7 of one instruction: a new
// processor for each, so that no operand sees what the last one left, with
// fillRegisters' values, HL = 0x5000 (the byte of operand 6), `value` in
// operand r, F = `flags` and `instruction` at 0x0100 as the next to run.
inline std::unique_ptr<Z80Cpu> cpuForOperand(int r, uint8_t value, uint8_t flags,
                                             std::initializer_list<uint8_t> instruction) {
    auto fresh = std::make_unique<Z80Cpu>();
    fillRegisters(*fresh);
    fresh->setHL(0x5000);
    fresh->setReg8(r, value);
    fresh->F = flags;
    placeProgram(*fresh, 0x0100, instruction);
    return fresh;
}

// Names each instance of a table test after its case's `name`.
inline constexpr auto nameOfCase = [](const auto& info) { return std::string(info.param.name); };

} // namespace corvel::testing
