#pragma once

#include <cstdint>

#include "cpu/z80_cpu.h"

namespace corvel {

// What every step touches, kept in host registers while a batch runs: PC,
// the steps left, and R's and the cycles' counts. The processor's fields
// hold the truth only after storeInto.
//
// Each step fetches its opcode and costs 4 cycles, so the batch's step
// counter carries both: counting down `left` adds one fetch and 4 cycles at
// no cost of its own. `fetched` and `cycles` are kept offset by `left` (each
// of them read as its value minus what `left` still owes), so a step pays
// only for its operand bytes and extra cycles.
struct HotState {
    uint16_t pc;
    int left;
    uint32_t fetched;
    uint64_t cycles;

    HotState(const Z80Cpu& processor, int steps) : left(steps) { loadFrom(processor); }

    void loadFrom(const Z80Cpu& processor) {
        pc = processor.PC;
        fetched = uint32_t(left);
        cycles = processor.cycles + owedCycles();
    }
    void storeInto(Z80Cpu& processor) {
        processor.PC = pc;
        processor.R = uint8_t((processor.R & 0x80) | ((processor.R + fetched - uint32_t(left)) & 0x7F));
        fetched = uint32_t(left);
        processor.cycles = cycles - owedCycles();
    }
    // 4 cycles per step left. Read through an empty asm statement: otherwise
    // the compiler keeps 4 * left as a second counter, stepped in every step.
    [[gnu::always_inline]] uint64_t owedCycles() const {
        uint64_t steps = uint32_t(left);
        asm("" : "+r"(steps));
        return 4 * steps;
    }

    // Always inlined: a call would take the hot state's address and push PC
    // and the counts out to the stack for the whole batch.
    // Instruction bytes are read here, apart from the data accesses, so
    // that a memory watch sees only what instructions read and write.
    // The step's first byte: counted for R by the step itself (nextStep).
    [[gnu::always_inline]] uint8_t fetchOpcode(const Z80Cpu& processor) { return processor.memory[pc++]; }
    // Every further byte: prefixed opcodes, displacements, operands.
    [[gnu::always_inline]] uint8_t fetchByte(const Z80Cpu& processor) {
        ++fetched;
        return fetchOpcode(processor);
    }
    [[gnu::always_inline]] uint16_t fetchWord(const Z80Cpu& processor) {
        const uint8_t low = fetchByte(processor);
        return uint16_t(fetchByte(processor) << 8 | low);
    }
    // Starts a step: one opcode fetch and 4 cycles, charged by the count.
    [[gnu::always_inline]] void nextStep() { --left; }
    // The prefixed instructions (CB, DD, FD, ED) charge no cycles at all.
    [[gnu::always_inline]] void refundStepCycles() { cycles -= 4; }
};

} // namespace corvel
