#pragma once

#include <cstdint>

#include "cpu/z80_cpu.h"

namespace corvel {

// What every step touches, kept in host registers while a batch runs: PC,
// the bytes fetched at PC since the last write-back (R counts them), and the
// cycles. The processor's fields hold the truth only after storeInto.
struct HotState {
    uint16_t pc;
    uint32_t fetched;
    uint64_t cycles;

    explicit HotState(const Z80Cpu& processor) { loadFrom(processor); }

    void loadFrom(const Z80Cpu& processor) {
        pc = processor.PC;
        fetched = 0;
        cycles = processor.cycles;
    }
    void storeInto(Z80Cpu& processor) {
        processor.PC = pc;
        processor.R = uint8_t((processor.R & 0x80) | ((processor.R + fetched) & 0x7F));
        fetched = 0;
        processor.cycles = cycles;
    }

    // Always inlined: a call would take the hot state's address and push PC
    // and the counts out to the stack for the whole batch.
    // Instruction bytes are read here, apart from the data accesses, so
    // that a memory watch sees only what instructions read and write.
    [[gnu::always_inline]] uint8_t fetchByte(const Z80Cpu& processor) {
        ++fetched;
        return processor.memory[pc++];
    }
    [[gnu::always_inline]] uint16_t fetchWord(const Z80Cpu& processor) {
        const uint8_t low = fetchByte(processor);
        return uint16_t(fetchByte(processor) << 8 | low);
    }
};

} // namespace corvel
