// Fuzzes the debugger's expressions from compile to value: arbitrary text
// compiled against a few labels, then evaluated against processor states
// the input chooses as well, so that the arithmetic meets every register
// and memory value (the debug-file target compiles expressions against one
// fixed state).
//
// Input: the first 20 bytes are the registers AF BC DE HL IX IY SP and
// alternate AF, BC, DE (low byte first) and a fill byte for memory; the rest
// is the expression. Checks: compiling gives an expression or an error with
// its column; evaluating twice gives the same result and changes nothing;
// a condition is true exactly when the value is non-zero or the evaluation
// failed.

#include "cpu/z80_cpu.h"
#include "debugger/expression.h"
#include "debuginfo/symbol_table.h"
#include "fuzz_check.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace corvel;
using namespace corvel::debug;

namespace {

constexpr size_t StateBytes = 20;

uint16_t wordAt(const uint8_t* data, size_t index) { return uint16_t(data[2 * index] | data[2 * index + 1] << 8); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < StateBytes)
        return 0;
    static auto* cpu = new Z80Cpu{};
    static const SymbolTable* symbols = [] {
        auto* table = new SymbolTable;
        table->add("start", 0x0000);
        table->add("buffer", 0xC000);
        table->add("_main", 0x8000);
        return table;
    }();
    cpu->AF = wordAt(data, 0);
    cpu->BC = wordAt(data, 1);
    cpu->DE = wordAt(data, 2);
    cpu->HL = wordAt(data, 3);
    cpu->IX = wordAt(data, 4);
    cpu->IY = wordAt(data, 5);
    cpu->SP = wordAt(data, 6);
    cpu->afAlt = wordAt(data, 7);
    cpu->bcAlt = wordAt(data, 8);
    cpu->deAlt = data[18];
    for (size_t i = 0; i < sizeof cpu->memory; ++i)
        cpu->memory[i] = uint8_t(data[19] + i * 13);
    const std::string text(reinterpret_cast<const char*>(data) + StateBytes, size - StateBytes);

    CompileResult compiled = Expression::compile(text, symbols);
    FUZZ_CHECK(compiled.expression.has_value() == compiled.error.empty(), "result and error disagree: %s",
               compiled.error.c_str());
    if (!compiled.expression) {
        FUZZ_CHECK(compiled.column >= 1 && compiled.column <= text.size() + 1, "error at column %zu of %zu",
                   compiled.column, text.size());
        return 0;
    }
    const auto registers = [] { return std::array<uint16_t, 8>{cpu->AF, cpu->BC, cpu->DE, cpu->HL,
                                                              cpu->IX, cpu->IY, cpu->SP, cpu->PC}; };
    const std::array<uint16_t, 8> registersBefore = registers();
    static uint8_t memoryBefore[sizeof cpu->memory];
    std::memcpy(memoryBefore, cpu->memory, sizeof memoryBefore);
    const EvaluationResult first = compiled.expression->evaluate(*cpu);
    const EvaluationResult second = compiled.expression->evaluate(*cpu);
    FUZZ_CHECK(first.value == second.value && first.error == second.error, "two evaluations differ");
    FUZZ_CHECK(first.ok() || !first.error.empty(), "a failed evaluation without a message");
    FUZZ_CHECK(compiled.expression->isTrue(*cpu) == (!first.ok() || first.value != 0),
               "the condition disagrees with the value %lld", static_cast<long long>(first.value));
    FUZZ_CHECK(registers() == registersBefore && std::memcmp(memoryBefore, cpu->memory, sizeof memoryBefore) == 0,
               "evaluating changed the processor");
    return 0;
}
