// Fuzzes the readers of the toolchains' debug files and the expression
// compiler with arbitrary contents.
//
// Input: byte 0 chooses the reader, the rest is the file (or the
// expression). Each run writes the file under TMPDIR, reads it, and then
// asks the tables what a debugger asks: every answer must describe what it
// was asked about (a line's range contains the address, a breakpoint's line
// is at or after the one asked for), and formatting every C variable must
// end.

#include "cpu/z80_cpu.h"
#include "debugger/c_variables_view.h"
#include "debuginfo/debug_info.h"
#include "debugger/expression.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

using namespace corvel;
using namespace corvel::debug;

namespace {

const char* const extensions[] = {".sym", ".noi", ".map", ".cdb", ".rst", ".lst", ".lbl", ".asm"};

std::string scratchPath(const char* extension) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/corvel_debug_fuzz" + extension;
}

void checkLines(const LineTable& lines) {
    for (uint32_t address = 0; address < 0x10000; address += 251) {
        auto range = lines.rangeAt(uint16_t(address));
        if (!range)
            continue;
        FUZZ_CHECK(range->start <= address && address < range->end && range->end <= 0x10000,
                   "address 0x%04X, range [0x%04X, 0x%05X)", address, range->start, range->end);
    }
    for (const std::string& file : lines.files())
        for (int line = 1; line < 40; line += 3)
            if (auto placed = lines.addressesFor(file, line))
                FUZZ_CHECK(placed->line >= line && !placed->addresses.empty(),
                           "asked for line %d, got line %d", line, placed->line);
}

void checkProgram(const CProgramInfo& program, const Z80Cpu& cpu) {
    for (const CVariable& variable : program.variables()) {
        formatVariable(variable, cpu, program);
        auto address = addressOf(variable, cpu);
        if (!address)
            continue;
        auto children =
            childrenOf({variable.name, variable.type, *address}, cpu.memory, program, 0, 16);
        FUZZ_CHECK(children.size() <= 16, "%zu children past the limit", children.size());
        for (const ValueNode& child : children)
            formatValue(*child.type, child.address, cpu.memory, program);
    }
    for (const CFunction& function : program.functions())
        program.functionAt(function.start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static auto* cpu = [] {
        auto* made = new Z80Cpu{};
        for (size_t i = 0; i < sizeof made->memory; ++i)
            made->memory[i] = uint8_t(i * 7);
        made->IX = 0xFFF0;
        return made;
    }();
    std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    unsigned choice = data[0] % 9;

    if (choice == 8) {
        SymbolTable symbols;
        symbols.add("label", 0x1234);
        CompileResult compiled = Expression::compile(content, &symbols);
        FUZZ_CHECK(compiled.expression.has_value() == compiled.error.empty(),
                   "result and error disagree: %s", compiled.error.c_str());
        if (compiled.expression)
            compiled.expression->evaluate(*cpu);
        else
            FUZZ_CHECK(compiled.column >= 1 && compiled.column <= content.size() + 1,
                       "error at column %zu of %zu", compiled.column, content.size());
        return 0;
    }

    std::string path = scratchPath(extensions[choice]);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    DebugInfo info;
    LoadResult result;
    if (choice == 7) {
        // A source for pasmo's label lines, with the labels a symbol file gave.
        SymbolTable symbols;
        for (const char* name : {"start", "loop", "Start", "x"})
            symbols.add(name, uint16_t(name[0] * 97));
        result = loadPasmoLabelLines(path, symbols, {}, info.lines);
    } else {
        result = loadDebugFile(path, info);
    }
    FUZZ_CHECK(!result.error || !result.error->message.empty(), "an error without a message");
    checkLines(info.lines);
    checkProgram(info.program, *cpu);
    for (const auto& [name, address] : info.symbols.byName())
        FUZZ_CHECK(info.symbols.find(name) == address, "%s not found again", name.c_str());
    return 0;
}
