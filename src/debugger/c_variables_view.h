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
// A variable's value wherever it lives (registers included); a port
// variable shows the last byte written to it and is never read.
std::string formatVariable(const CVariable& variable, const Z80Cpu& cpu,
                           const CProgramInfo& program);
// Stores value into an integer or pointer variable in memory, on the stack
// or in registers; an error when it cannot or the value does not fit.
std::optional<std::string> writeVariable(const CType& type, const CLocation& location, int64_t value,
                                         Z80Cpu& cpu);

// Which of an array's or struct's children a page asks for.
struct ChildPage {
    enum class Filter { All, Indexed, Named } filter = Filter::All;
    size_t start = 0;
    size_t count = 0; // 0: the first 256
};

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
    // pc has any in scope.
    int64_t globalsReference();
    std::optional<int64_t> localsReference(uint16_t pc);
    // The reference of a value's children (an expression's struct, array or
    // pointer); 0 for a value without any.
    int64_t reference(const ValueNode& node);
    // The variables below a reference, or nothing for one not handed out.
    std::optional<std::vector<ShownVariable>> variables(int64_t reference, const Z80Cpu& cpu,
                                                        ChildPage page = {});
    // Sets the variable, element or field called name below the reference;
    // its new value as text, or an error.
    struct SetResult {
        std::string value;
        std::string error;
    };
    SetResult set(int64_t reference, const std::string& name, int64_t value, Z80Cpu& cpu);
    bool owns(int64_t reference) const { return reference >= firstReference_; }
    // After the machine ran: values and places may have changed.
    void forget();

private:
    struct Entry {
        enum class Kind { Globals, Locals, Node } kind;
        uint16_t pc = 0; // Locals: where the scope is taken
        ValueNode node;  // Node
    };
    int64_t add(Entry entry);
    ShownVariable show(const CVariable& variable, const Z80Cpu& cpu);
    ShownVariable show(const ValueNode& node, const uint8_t* memory);

    const CProgramInfo* program_ = nullptr;
    int64_t firstReference_;
    std::map<int64_t, Entry> entries_;
};

} // namespace corvel::debug
