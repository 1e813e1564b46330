#pragma once

// A C program's variables for a debugger's variables view: the globals and
// file statics, the locals of the function at an address, and the elements,
// fields and pointer targets below them. Each node with children gets a
// reference number; the numbers hold until forget() (at every resume).

#include "debuginfo/c_program_info.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvel {
struct Z80Cpu;
}

namespace corvel::debug {

// The address of a variable in memory or on the stack (IX + offset), or
// nothing for one held in registers or of unknown place.
std::optional<uint16_t> addressOf(const CVariable& variable, const Z80Cpu& cpu);
// A variable's value wherever it lives (registers included).
std::string formatVariable(const CVariable& variable, const Z80Cpu& cpu,
                           const CProgramInfo& program);

struct ShownVariable {
    std::string name;
    std::string value;
    std::string type;
    int64_t reference = 0;           // 0: no children
    std::optional<uint16_t> address; // where it lives in memory
    size_t childCount = 0;
};

class CVariablesView {
public:
    // References handed out start here, above the debugger's fixed ones.
    explicit CVariablesView(int64_t firstReference) : firstReference_(firstReference) {}

    void setProgram(const CProgramInfo* program) {
        program_ = program;
        forget();
    }
    bool hasProgram() const { return program_ && !program_->variables().empty(); }

    // References of the two scopes; the locals' only while the function at
    // pc has any.
    int64_t globalsReference();
    std::optional<int64_t> localsReference(uint16_t pc);
    // The variables below a reference, or nothing for one not handed out.
    std::optional<std::vector<ShownVariable>> variables(int64_t reference, const Z80Cpu& cpu);
    bool owns(int64_t reference) const { return reference >= firstReference_; }
    // After the machine ran: values and places may have changed.
    void forget();

private:
    struct Entry {
        enum class Kind { Globals, Locals, Node } kind;
        std::string function; // Locals
        ValueNode node;       // Node
    };
    int64_t add(Entry entry);
    ShownVariable show(const CVariable& variable, const Z80Cpu& cpu);
    ShownVariable show(const ValueNode& node, const uint8_t* memory);

    const CProgramInfo* program_ = nullptr;
    int64_t firstReference_;
    std::map<int64_t, Entry> entries_;
};

} // namespace corvel::debug
