// Emulated instructions per host second of the processor's batch run
// (Z80Cpu::run, what a frame without a debugger uses) and of Z80Cpu::step
// (the per-step path of the debugger and the trace) on two fixed workloads, against z80ex (an independent Z80 core) on the same workloads in
// the same run. Before timing, both cores run each workload for a while and
// must end in the same registers and memory.

#include "cpu/z80_cpu.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <z80ex/z80ex.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace corvel;

namespace {

// Instructions per benchmark iteration.
constexpr int StepsPerIteration = 10000;

void fillMemory(uint8_t* memory, const Workload& workload) {
    for (int i = 0; i < 65536; ++i)
        memory[i] = uint8_t(i * 7 + (i >> 8));
    std::memcpy(memory, workload.bytes, workload.size);
}

void loadOurs(const Workload& workload) {
    cpu.reset();
    fillMemory(cpu.memory, workload);
    cpu.PC = 0x0000;
    cpu.SP = 0xFFFF;
}

// z80ex with its memory in a plain array behind the callbacks.
uint8_t referenceMemory[65536];
Z80EX_BYTE referenceRead(Z80EX_CONTEXT*, Z80EX_WORD address, int, void*) { return referenceMemory[address]; }
void referenceWrite(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void*) {
    referenceMemory[address] = value;
}
Z80EX_BYTE referencePortRead(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0; }
void referencePortWrite(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
Z80EX_BYTE referenceInterruptRead(Z80EX_CONTEXT*, void*) { return 0xFF; }

Z80EX_CONTEXT* loadReference(const Workload& workload) {
    Z80EX_CONTEXT* reference = z80ex_create(referenceRead, nullptr, referenceWrite, nullptr, referencePortRead,
                                            nullptr, referencePortWrite, nullptr, referenceInterruptRead, nullptr);
    fillMemory(referenceMemory, workload);
    // The registers our reset clears (z80ex's reset sets some to 0xFFFF).
    for (Z80_REG_T reg : {regAF, regBC, regDE, regHL, regIX, regIY, regAF_, regBC_, regDE_, regHL_})
        z80ex_set_reg(reference, reg, 0);
    z80ex_set_reg(reference, regPC, 0x0000);
    z80ex_set_reg(reference, regSP, 0xFFFF);
    return reference;
}

// One whole instruction: z80ex returns after each prefix byte.
inline void referenceInstruction(Z80EX_CONTEXT* reference) {
    do
        z80ex_step(reference);
    while (z80ex_last_op_type(reference) != 0);
}

void oursBenchmark(benchmark::State& state, const Workload* workload) {
    loadOurs(*workload);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cpu.run(StepsPerIteration));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * StepsPerIteration);
}

void oursStepBenchmark(benchmark::State& state, const Workload* workload) {
    loadOurs(*workload);
    for (auto _ : state) {
        for (int i = 0; i < StepsPerIteration; ++i)
            cpu.step();
        benchmark::DoNotOptimize(cpu.PC);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * StepsPerIteration);
}

void referenceBenchmark(benchmark::State& state, const Workload* workload) {
    Z80EX_CONTEXT* reference = loadReference(*workload);
    for (auto _ : state) {
        for (int i = 0; i < StepsPerIteration; ++i)
            referenceInstruction(reference);
        benchmark::DoNotOptimize(referenceMemory[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * StepsPerIteration);
    z80ex_destroy(reference);
}

// Both cores run a workload for the same number of instructions (ours in one
// batch) and must agree on the registers and memory (F without bits 5 and 3, which this
// processor never computes).
bool coresAgree(const Workload& workload) {
    constexpr int Instructions = 300000;
    loadOurs(workload);
    Z80EX_CONTEXT* reference = loadReference(workload);
    const int ran = cpu.run(Instructions);
    for (int i = 0; i < Instructions; ++i)
        referenceInstruction(reference);
    const bool agree = ran == Instructions && cpu.PC == z80ex_get_reg(reference, regPC) && cpu.SP == z80ex_get_reg(reference, regSP) &&
                       cpu.A == z80ex_get_reg(reference, regAF) >> 8 &&
                       (cpu.F & 0xD7) == (z80ex_get_reg(reference, regAF) & 0xD7) &&
                       cpu.bc() == z80ex_get_reg(reference, regBC) && cpu.de() == z80ex_get_reg(reference, regDE) &&
                       cpu.hl() == z80ex_get_reg(reference, regHL) && cpu.IX == z80ex_get_reg(reference, regIX) &&
                       std::memcmp(cpu.memory, referenceMemory, sizeof referenceMemory) == 0;
    if (!agree)
        std::fprintf(stderr, "%s: our core and z80ex disagree after %d instructions (PC %04X vs %04X)\n",
                     workload.name, Instructions, cpu.PC, z80ex_get_reg(reference, regPC));
    z80ex_destroy(reference);
    return agree;
}

// Console output as usual, plus the rate of every run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            auto found = run.counters.find("items_per_second");
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (found != run.counters.end() && (single || median))
                rates[run.run_name.function_name] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const Workload& workload : workloads)
        if (!coresAgree(workload))
            return 1;
    for (const Workload& workload : workloads) {
        benchmark::RegisterBenchmark((std::string("ours/") + workload.name).c_str(), oursBenchmark, &workload);
        benchmark::RegisterBenchmark((std::string("ours_step/") + workload.name).c_str(), oursStepBenchmark,
                                     &workload);
        benchmark::RegisterBenchmark((std::string("z80ex/") + workload.name).c_str(), referenceBenchmark,
                                     &workload);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nInstructions per second, ours (batch run; step) / z80ex:\n");
    for (const Workload& workload : workloads) {
        const double ours = reporter.rates[std::string("ours/") + workload.name];
        const double oursStep = reporter.rates[std::string("ours_step/") + workload.name];
        const double reference = reporter.rates[std::string("z80ex/") + workload.name];
        if (ours > 0 && oursStep > 0 && reference > 0)
            std::printf("  %-16s ours %7.1f M/s  step %7.1f M/s  z80ex %7.1f M/s  ratio %.2f  step ratio %.2f\n",
                        workload.name, ours / 1e6, oursStep / 1e6, reference / 1e6, ours / reference,
                        oursStep / reference);
    }
    benchmark::Shutdown();
    return 0;
}
