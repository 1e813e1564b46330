// The reference half of the whole-program benchmark (scripts/bench.sh):
// runs a raw image on z80ex the way vantor_run --quiet --frames N runs it on
// ours (loaded at 0x0000 into zeroed memory, SP 0xFFFF, N * 25000
// instructions, no interrupts), so that the two programs' times compare.
//   z80ex_run --write-images DIR    writes the benchmark's workloads as
//                                   DIR/<name>.bin
//   z80ex_run IMAGE FRAMES          runs IMAGE; prints PC and the count

#include <z80ex/z80ex.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "workloads.h"

namespace {

constexpr long InstructionsPerFrame = 25000;

uint8_t memory[65536];
Z80EX_BYTE readMemory(Z80EX_CONTEXT*, Z80EX_WORD address, int, void*) { return memory[address]; }
void writeMemory(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void*) { memory[address] = value; }
Z80EX_BYTE readPort(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0; }
void writePort(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
Z80EX_BYTE interruptVector(Z80EX_CONTEXT*, void*) { return 0xFF; }

int writeImages(const std::string& directory) {
    for (const corvel::Workload& workload : corvel::workloads) {
        const std::string path = directory + "/" + workload.name + ".bin";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(workload.bytes, 1, workload.size, file) != workload.size || std::fclose(file) != 0) {
            std::fprintf(stderr, "z80ex_run: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-images")
        return writeImages(argv[2]);
    char* end = nullptr;
    const long frames = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
    if (argc != 3 || *end != '\0' || frames < 0) {
        std::fprintf(stderr, "usage: z80ex_run IMAGE FRAMES | z80ex_run --write-images DIR\n");
        return 2;
    }
    FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "z80ex_run: cannot open %s\n", argv[1]);
        return 1;
    }
    const size_t size = std::fread(memory, 1, sizeof memory, file);
    std::fclose(file);
    if (size == 0) {
        std::fprintf(stderr, "z80ex_run: %s is empty\n", argv[1]);
        return 1;
    }
    Z80EX_CONTEXT* cpu =
        z80ex_create(readMemory, nullptr, writeMemory, nullptr, readPort, nullptr, writePort, nullptr,
                     interruptVector, nullptr);
    for (Z80_REG_T reg : {regAF, regBC, regDE, regHL, regIX, regIY, regAF_, regBC_, regDE_, regHL_, regPC})
        z80ex_set_reg(cpu, reg, 0);
    z80ex_set_reg(cpu, regSP, 0xFFFF);
    const long instructions = frames * InstructionsPerFrame;
    for (long n = 0; n < instructions; ++n) {
        // One whole instruction: z80ex returns after each prefix byte.
        do
            z80ex_step(cpu);
        while (z80ex_last_op_type(cpu) != 0);
    }
    std::printf("PC=%04X instructions=%ld\n", z80ex_get_reg(cpu, regPC), instructions);
    z80ex_destroy(cpu);
    return 0;
}
