#include "debugger/c_variables_view.h"

#include "cpu/z80_cpu.h"
#include "debugger/registers.h"

#include <cstring>

namespace corvel::debug {

std::optional<uint16_t> addressOf(const CVariable& variable, const Z80Cpu& cpu) {
    switch (variable.location.kind) {
    case CLocation::Kind::Memory:
        return variable.location.address;
    case CLocation::Kind::Stack:
        return uint16_t(cpu.IX + variable.location.frameOffset);
    default:
        return std::nullopt;
    }
}

std::string formatVariable(const CVariable& variable, const Z80Cpu& cpu,
                           const CProgramInfo& program) {
    if (auto address = addressOf(variable, cpu))
        return formatValue(*variable.type, *address, cpu.memory, program);
    if (variable.location.kind != CLocation::Kind::Registers)
        return "<no location>";
    // The registers' bytes laid out as memory, lowest first, so that the one
    // formatter serves.
    static thread_local uint8_t scratch[65536];
    std::memset(scratch, 0, 16);
    for (size_t i = 0; i < variable.location.registers.size() && i < 16; ++i) {
        // sdcc names the bytes it keeps in registers: a, b, ..., iyl, ixh.
        const RegisterDescription* entry = findRegister(variable.location.registers[i]);
        if (!entry || entry->bits != 8)
            return "<in register " + variable.location.registers[i] + ">";
        scratch[i] = uint8_t(entry->read(cpu));
    }
    return formatValue(*variable.type, 0, scratch, program);
}

int64_t CVariablesView::add(Entry entry) {
    const int64_t reference = firstReference_ + int64_t(entries_.size());
    entries_.emplace(reference, std::move(entry));
    return reference;
}

void CVariablesView::forget() {
    entries_.clear();
}

int64_t CVariablesView::globalsReference() {
    return add({Entry::Kind::Globals, {}, {}});
}

std::optional<int64_t> CVariablesView::localsReference(uint16_t pc) {
    const CFunction* function = program_ ? program_->functionAt(pc) : nullptr;
    if (!function || program_->localsOf(function->name).empty())
        return std::nullopt;
    return add({Entry::Kind::Locals, function->name, {}});
}

ShownVariable CVariablesView::show(const ValueNode& node, const uint8_t* memory) {
    ShownVariable shown{node.name,         formatValue(*node.type, node.address, memory, *program_),
                        node.type->name(), 0,
                        node.address,      0};
    if (hasChildren(*node.type)) {
        shown.childCount = childCount(*node.type, *program_);
        shown.reference = add({Entry::Kind::Node, {}, node});
    }
    return shown;
}

ShownVariable CVariablesView::show(const CVariable& variable, const Z80Cpu& cpu) {
    // A variable held in registers has no address, so nothing below it.
    if (std::optional<uint16_t> address = addressOf(variable, cpu))
        return show(ValueNode{variable.name, variable.type, *address}, cpu.memory);
    return {
        variable.name, formatVariable(variable, cpu, *program_), variable.type->name(), 0, {}, 0};
}

std::optional<std::vector<ShownVariable>> CVariablesView::variables(int64_t reference,
                                                                    const Z80Cpu& cpu) {
    auto found = entries_.find(reference);
    if (found == entries_.end() || !program_)
        return std::nullopt;
    const Entry entry = found->second; // add() below may grow the map
    std::vector<ShownVariable> list;
    switch (entry.kind) {
    case Entry::Kind::Globals:
        for (const CVariable* variable : program_->globals())
            list.push_back(show(*variable, cpu));
        break;
    case Entry::Kind::Locals:
        for (const CVariable* variable : program_->localsOf(entry.function))
            list.push_back(show(*variable, cpu));
        break;
    case Entry::Kind::Node:
        for (const ValueNode& child : childrenOf(entry.node, cpu.memory, *program_))
            list.push_back(show(child, cpu.memory));
        break;
    }
    return list;
}

} // namespace corvel::debug
