// Fuzzes the processor with arbitrary memory images and register states.
//
// Input: a 34-byte header (registers, interrupt state, a step budget, an
// interrupt period, where the image goes, the byte that fills the rest of
// memory and how ports answer), then the memory image. The processor runs up
// to 4095 steps; an interrupt is offered every `period` steps. Port reads
// answer with bytes of the input, or from the real port map with the key
// queue filled from the input; port writes reach the real devices.
//
// After every step: the interrupt state stays in range, R advanced by the
// number of bytes a single instruction can fetch (or was loaded from A), the
// coarse cycle count rose by 0, 4, 5 or 9, a halt stands right after a HALT
// opcode, the devices' state is in range, and nothing was allocated. After
// every accepted interrupt: the return address is on the stack and PC is at
// the entry of the interrupt mode.

#include "cpu/decode_facts.h"
#include "cpu/disassembler.h"
#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/ports.h"
#include "machine/terminal.h"

#include "fuzz_check.h"
#include "machine/machine.h"

#include <cstdint>
#include <cstring>
#include <sanitizer/allocator_interface.h>

using namespace corvel;

namespace {

constexpr size_t HeaderSize = 34;
// The most index prefixes a step takes, then CB, a displacement and the opcode.
constexpr unsigned LongestFetch = MaxIndexPrefixesPerStep + 3;

const uint8_t* input = nullptr;
size_t inputSize = 0;
size_t portAnswer = 0;
bool realPortReads = false;

bool countingAllocations = false;
unsigned allocations = 0;

void countAllocation(const volatile void*, size_t) {
    if (countingAllocations)
        ++allocations;
}

// The sanitizer installs no hooks at all when either of the two is missing.
void ignoreFree(const volatile void*) {}

// How many times `action` allocated: a step or an interrupt must not.
template <typename Action>
unsigned allocationsDuring(Action action) {
    allocations = 0;
    countingAllocations = true;
    action();
    countingAllocations = false;
    return allocations;
}

uint8_t readPortFromInput(uint16_t port) {
    if (realPortReads)
        return handlePortRead(port);
    portAnswer = (portAnswer + 1) % inputSize;
    return uint8_t(input[portAnswer] ^ port);
}

void writePortToDevices(uint16_t port, uint8_t value) { handlePortWrite(port, value); }

uint16_t word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void checkDevices() {
    FUZZ_CHECK(terminal.cursorX >= 0 && terminal.cursorX < TerminalColumns && terminal.cursorY >= 0 &&
                   terminal.cursorY < TerminalRows,
               "terminal cursor %d,%d", terminal.cursorX, terminal.cursorY);
    FUZZ_CHECK(borderColour < 16, "border colour %d", borderColour);
    FUZZ_CHECK(beeper.frequency.load() < 0x8000, "beeper frequency %u", unsigned(beeper.frequency.load()));
}

void checkInterruptState() {
    FUZZ_CHECK(cpu.iff1 <= 1 && cpu.iff2 <= 1 && cpu.halted <= 1, "iff1 %d iff2 %d halted %d", cpu.iff1,
               cpu.iff2, cpu.halted);
    FUZZ_CHECK(cpu.interruptMode >= 0 && cpu.interruptMode <= 2, "interrupt mode %d", cpu.interruptMode);
}

void stepOnce() {
    const uint16_t pc = cpu.PC;
    const uint8_t r = cpu.R;
    const uint64_t cycles = cpu.cycles;
    const uint32_t disassembledLength = disassemble(cpu.memory, pc).length;
    const unsigned allocated = allocationsDuring([] { cpu.step(); });
    FUZZ_CHECK(allocated == 0, "step at %04X allocated %u times", pc, allocated);
    checkInterruptState();
    const uint64_t charged = cpu.cycles - cycles;
    FUZZ_CHECK(charged == 0 || charged == 4 || charged == 5 || charged == 9,
               "step at %04X (opcode %02X) charged %llu cycles", pc, cpu.memory[pc],
               static_cast<unsigned long long>(charged));
    const unsigned fetched = unsigned(cpu.R - r) & 0x7F;
    const bool loadedFromA = cpu.R == cpu.A;
    FUZZ_CHECK(
        loadedFromA || (((cpu.R ^ r) & 0x80) == 0 && fetched >= 1 && fetched <= LongestFetch),
        "step at %04X (opcode %02X): R went from %02X to %02X", pc, cpu.memory[pc], r, cpu.R);
    // The disassembler (and so the trace) decodes exactly the bytes a step fetched.
    FUZZ_CHECK(loadedFromA || fetched == disassembledLength,
               "step at %04X (opcode %02X) fetched %u bytes, disassembled as %u", pc,
               cpu.memory[pc], fetched, unsigned(disassembledLength));
    if (cpu.halted)
        FUZZ_CHECK(cpu.memory[uint16_t(cpu.PC - 1)] == 0x76, "halted at %04X after no HALT",
                   cpu.PC);
    checkDevices();
}

void interruptOnce() {
    const uint16_t pc = cpu.PC;
    const uint16_t sp = cpu.SP;
    const uint64_t cycles = cpu.cycles;
    const unsigned allocated = allocationsDuring([] { cpu.acceptInterrupt(); });
    FUZZ_CHECK(allocated == 0, "interrupt allocated %u times", allocated);
    FUZZ_CHECK(cpu.iff1 == 0 && cpu.iff2 == 0 && cpu.halted == 0, "interrupt left iff1 %d iff2 %d halted %d",
               cpu.iff1, cpu.iff2, cpu.halted);
    FUZZ_CHECK(cpu.cycles - cycles == 2, "interrupt charged %llu cycles",
               static_cast<unsigned long long>(cpu.cycles - cycles));
    FUZZ_CHECK(cpu.SP == uint16_t(sp - 2) && cpu.readWord(cpu.SP) == pc, "interrupt pushed %04X at %04X",
               cpu.readWord(cpu.SP), cpu.SP);
    const uint16_t entry = cpu.interruptMode == 2 ? cpu.readWord(uint16_t(cpu.I << 8 | 0xFE)) : 0x0038;
    FUZZ_CHECK(cpu.PC == entry, "interrupt in mode %d went to %04X, expected %04X", cpu.interruptMode,
               cpu.PC, entry);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (__sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree) == 0)
        FUZZ_CHECK(false, "the allocation hooks could not be installed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderSize)
        return 0;
    input = data;
    inputSize = size;
    portAnswer = HeaderSize;

    restoreStartState();
    cpu.writePort = writePortToDevices;
    cpu.readPort = readPortFromInput;

    cpu.setAF(word(data + 0));
    cpu.setBC(word(data + 2));
    cpu.setDE(word(data + 4));
    cpu.setHL(word(data + 6));
    cpu.SP = word(data + 8);
    cpu.PC = word(data + 10);
    cpu.IX = word(data + 12);
    cpu.IY = word(data + 14);
    cpu.I = data[16];
    cpu.R = data[17];
    cpu.afAlt = word(data + 18);
    cpu.bcAlt = word(data + 20);
    cpu.deAlt = word(data + 22);
    cpu.hlAlt = word(data + 24);
    const uint8_t state = data[26];
    cpu.iff1 = state & 1;
    cpu.iff2 = (state >> 1) & 1;
    cpu.interruptMode = ((state >> 2) & 3) % 3;
    const unsigned steps = word(data + 27) & 0x0FFF;
    const unsigned period = data[29];
    const uint16_t imageAddress = word(data + 30);
    std::memset(cpu.memory, data[32], sizeof cpu.memory);
    realPortReads = data[33] & 1;

    const uint8_t* image = data + HeaderSize;
    const size_t imageSize = size - HeaderSize;
    for (size_t i = 0; i < imageSize && i < 65536; ++i)
        cpu.memory[uint16_t(imageAddress + i)] = image[i];
    if (realPortReads) {
        // Up to 64 keys waiting, taken from the end of the input.
        for (size_t i = 0; i < 64 && i < imageSize; ++i)
            pushKey(data[size - 1 - i]);
    }

    // The frame loop's schedule: a step, then perhaps an interrupt; a halted
    // processor runs no step and waits only for an interrupt.
    for (unsigned n = 0; n < steps; ++n) {
        if (!cpu.halted)
            stepOnce();
        const bool offered = period != 0 && n % period == 0 && cpu.acceptsInterrupts() &&
                             (!realPortReads || !keyQueue.empty());
        if (offered)
            interruptOnce();
        else if (cpu.halted)
            break;
    }
    return 0;
}
