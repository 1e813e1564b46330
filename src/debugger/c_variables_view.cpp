/*
 * Turns a C program's variables into rows for a debugger's variables view and writes new values
 * back into the emulated machine. Free functions find where a variable lives (a fixed address, IX
 * plus a frame offset, registers or a port), then format it or store into it. CVariablesView hands
 * out numeric references for the globals scope, a locals scope at a given pc, and each value node
 * with children, keeping them in a map until forget() clears it. variables() resolves a reference
 * to rows and adds a fresh reference for each child row that has children of its own. set()
 * resolves a name below a reference to a place before writeVariable stores there.
 */
#include "debugger/c_variables_view.h"

#include "common/numbers.h"
#include "cpu/z80_cpu.h"
#include "debugger/registers.h"
#include "machine/ports.h"

#include <algorithm>
#include <cstring>

namespace corvel::debug {

// A stack variable's address is IX plus its frame offset, cut to 16 bits, so IX 0x0010 with offset
// -0x20 gives 0xFFF0. Registers, Port and Unknown kinds give no address.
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

namespace {

// Never read: reading the key data port would take a key from the program.
std::string portText(const CVariable& variable, const CProgramInfo& program) {
    // A port variable keeps its port number in the address field; only the low byte is used.
    const uint8_t port = uint8_t(variable.location.address);
    std::optional<uint8_t> written = lastPortWrite(port);
    std::string text;
    if (written) {
        // The last written byte goes at offset 0 of a zeroed eight-byte buffer, so a type wider
        // than a byte shows it with zero in the higher bytes.
        uint8_t bytes[8] = {*written};
        text = formatValue(*variable.type, 0, bytes, program) + " (last written)";
    } else {
        text = "<not written yet>";
    }
    // The input-port note is added whether or not a write was seen.
    if (isInputPort(port))
        text += " <input port " + hex8(port) + ": not read>";
    return text;
}

} // namespace

// The cases are tried in order: an address (memory or stack) is read from the CPU's memory, then a
// port, then optimised away, then registers. Any other kind ends in "<no location>".
std::string formatVariable(const CVariable& variable, const Z80Cpu& cpu,
                           const CProgramInfo& program) {
    if (auto address = addressOf(variable, cpu))
        return formatValue(*variable.type, *address, cpu.memory, program);
    if (variable.location.kind == CLocation::Kind::Port)
        return portText(variable, program);
    if (variable.location.optimisedAway())
        return "<optimised away>";
    if (variable.location.kind != CLocation::Kind::Registers)
        return "<no location>";
    // The registers' bytes laid out as memory, lowest first, so that the one
    // formatter serves.
    static thread_local uint8_t scratch[65536];
    // Only the first 16 bytes are cleared because at most 16 register bytes are copied, at offsets
    // 0 to 15. Nothing else is ever written, so the rest of the buffer stays zero, and a variable
    // held in fewer registers shows zero above them.
    std::memset(scratch, 0, 16);
    for (size_t i = 0; i < variable.location.registers.size() && i < 16; ++i) {
        // sdcc names the bytes it keeps in registers: a, b, ..., iyl, ixh.
        const RegisterDescription* entry = findRegister(variable.location.registers[i]);
        // Only registers of exactly 8 bits map to bytes. A register of another width, or an
        // unknown name, ends formatting with a note naming it.
        if (!entry || entry->bits != 8)
            return "<in register " + variable.location.registers[i] + ">";
        scratch[i] = uint8_t(entry->read(cpu));
    }
    return formatValue(*variable.type, 0, scratch, program);
}

// Returns nothing on success and an error text otherwise; non-scalar types are refused before any
// size is worked out.
std::optional<std::string> writeVariable(const CType& type, const CLocation& location, int64_t value,
                                         Z80Cpu& cpu) {
    if (!type.isScalar())
        return "only integers, chars and pointers can be set; set a member or an element";
    // A pointer is 2 bytes. Any other scalar's size is clamped to 1..8, so a type reporting 0 is
    // written as one byte.
    const size_t size = type.kind == CType::Kind::Pointer ? 2 : size_t(std::clamp(type.size, 1, 8));
    if (size < 8) {
        // For sizes below 8 the value must lie in [-span/2, span). With size 1, span is 256, so
        // -128 through 255 are accepted and 256 or -129 are refused. Size 8 accepts any int64_t.
        const int64_t span = int64_t(1) << (8 * size);
        // Negative values are taken as two's complement, for unsigned types too.
        if (value < -(span / 2) || value >= span)
            return "value " + std::to_string(value) + " does not fit in " + type.name();
    }
    // Converting to uint64_t keeps the two's-complement bits, so -1 stored into a 2-byte int gives
    // the bytes 0xFF, 0xFF.
    const uint64_t raw = uint64_t(value);
    switch (location.kind) {
    case CLocation::Kind::Memory:
    case CLocation::Kind::Stack: {
        const uint16_t address = location.kind == CLocation::Kind::Memory
                                     ? location.address
                                     : uint16_t(cpu.IX + location.frameOffset);
        // Bytes are stored lowest first, and each address wraps at 64 KiB: a 2-byte value at
        // 0xFFFF writes 0xFFFF and then 0x0000.
        for (size_t i = 0; i < size; ++i)
            cpu.memory[uint16_t(address + i)] = uint8_t(raw >> (8 * i));
        return std::nullopt;
    }
    case CLocation::Kind::Registers: {
        // An empty register list is the optimised-away case here.
        if (location.registers.empty())
            return "the variable is optimised away here";
        std::vector<const RegisterDescription*> set;
        // Every name is checked before any register is written, so an unknown name leaves all
        // registers unchanged.
        for (const std::string& name : location.registers) {
            const RegisterDescription* entry = findRegister(name);
            if (!entry || entry->bits != 8)
                return "register '" + name + "' is not known";
            set.push_back(entry);
        }
        // Register i takes byte i of the value, lowest first, for at most eight registers.
        for (size_t i = 0; i < set.size() && i < 8; ++i)
            set[i]->write(cpu, uint8_t(raw >> (8 * i)));
        return std::nullopt;
    }
    case CLocation::Kind::Port:
        return "a port is not written by the debugger (an OUT would reach the device)";
    // Unknown falls through to the final error, as does any kind not listed.
    case CLocation::Kind::Unknown:
        break;
    }
    return "the place of the variable is not known";
}

// A reference is firstReference_ plus the number of entries so far, so references count up from
// firstReference_ and start again there once forget() empties the map. Nothing is shared: asking
// twice for the same scope or node hands out two references.
int64_t CVariablesView::add(Entry entry) {
    const int64_t reference = firstReference_ + int64_t(entries_.size());
    entries_.emplace(reference, std::move(entry));
    return reference;
}

void CVariablesView::forget() {
    entries_.clear();
}

int64_t CVariablesView::globalsReference() {
    return add({Entry::Kind::Globals, 0, {}});
}

// With no program, or nothing in scope at pc, no reference is made, so the locals scope is not
// offered at all.
std::optional<int64_t> CVariablesView::localsReference(uint16_t pc) {
    if (!program_ || program_->localsInScope(pc).empty())
        return std::nullopt;
    return add({Entry::Kind::Locals, pc, {}});
}

// 0 means no children, matching ShownVariable's reference field; a node without a type also gets
// 0.
int64_t CVariablesView::reference(const ValueNode& node) {
    if (!program_ || !node.type || !hasChildren(*node.type))
        return 0;
    return add({Entry::Kind::Node, 0, node});
}

// program_ and node.type are both dereferenced, so they must be set. A row with children gets its
// own reference at once, so a later expansion finds the node stored rather than recomputing it.
ShownVariable CVariablesView::show(const ValueNode& node, const uint8_t* memory) {
    ShownVariable shown{node.name,         formatValue(*node.type, node.address, memory, *program_),
                        node.type->name(), 0,
                        node.address,      0};
    if (hasChildren(*node.type)) {
        shown.childCount = childCount(*node.type, *program_);
        shown.reference = add({Entry::Kind::Node, 0, node});
    }
    return shown;
}

ShownVariable CVariablesView::show(const CVariable& variable, const Z80Cpu& cpu) {
    // A variable held in registers has no address, so nothing below it.
    if (std::optional<uint16_t> address = addressOf(variable, cpu))
        return show(ValueNode{variable.name, variable.type, *address}, cpu.memory);
    // Without an address the row has no reference, no address and no children. Its value comes
    // from formatVariable: the registers' bytes, the port's last write, or a note.
    return {
        variable.name, formatVariable(variable, cpu, *program_), variable.type->name(), 0, {}, 0};
}

std::optional<std::vector<ShownVariable>> CVariablesView::variables(int64_t reference,
                                                                    const Z80Cpu& cpu,
                                                                    ChildPage page) {
    // A reference not in the map, or a call while no program is set, gives nothing.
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
        for (const CVariable* variable : program_->localsInScope(entry.pc))
            list.push_back(show(*variable, cpu));
        break;
    case Entry::Kind::Node: {
        // An array's elements are indexed, a struct's fields named: a page
        // asking for the other kind gets none.
        const bool indexed = entry.node.type->kind == CType::Kind::Array;
        if ((page.filter == ChildPage::Filter::Indexed && !indexed) ||
            (page.filter == ChildPage::Filter::Named && indexed))
            break;
        // Each child row that has children adds a further entry to the map.
        for (const ValueNode& child : childrenOf(entry.node, cpu.memory, *program_, page.start,
                                                page.count ? page.count : 256))
            list.push_back(show(child, cpu.memory));
        break;
    }
    }
    return list;
}

// Under a Globals reference name is looked up as a global, under a Locals reference among the
// locals in scope at the entry's pc. Only a Node reference goes on to elements, fields and a
// pointer's target.
CVariablesView::SetResult CVariablesView::set(int64_t reference, const std::string& name,
                                              int64_t value, Z80Cpu& cpu) {
    auto found = entries_.find(reference);
    if (found == entries_.end() || !program_)
        return {{}, "unknown variablesReference " + std::to_string(reference)};
    const Entry entry = found->second;
    const CVariable* variable = nullptr;
    if (entry.kind == Entry::Kind::Globals)
        variable = program_->findGlobal(name);
    if (entry.kind == Entry::Kind::Locals)
        for (const CVariable* local : program_->localsInScope(entry.pc))
            if (local->name == name)
                variable = local;
    if (variable) {
        if (std::optional<std::string> error = writeVariable(*variable->type, variable->location, value, cpu))
            return {{}, *error};
        // The value is read back after writing, so the text shows what was stored as seen through
        // the variable's type.
        return {formatVariable(*variable, cpu, *program_), {}};
    }
    if (entry.kind != Entry::Kind::Node)
        return {{}, "no variable '" + name + "' here"};
    // An element "[i]", a field, or a pointer's target "*p".
    std::optional<ValueNode> child;
    // An element name needs at least one character between the brackets. The index is parsed in
    // base 10 with INT32_MAX as its limit, and an index for which childrenOf returns no child
    // leaves child empty.
    if (entry.node.type->kind == CType::Kind::Array && name.size() > 2 && name.front() == '[' &&
        name.back() == ']') {
        if (std::optional<uint64_t> index = parseDigits(std::string_view(name).substr(1, name.size() - 2), 10,
                                                        uint64_t(INT32_MAX))) {
            auto children = childrenOf(entry.node, cpu.memory, *program_, size_t(*index), 1);
            if (!children.empty())
                child = children.front();
        }
    } else {
        // Fields and a pointer's target are matched by exact name among the children from
        // childrenOf's defaults; the last match is kept.
        for (const ValueNode& candidate : childrenOf(entry.node, cpu.memory, *program_))
            if (candidate.name == name)
                child = candidate;
    }
    if (!child)
        return {{}, "no element or member '" + name + "' here"};
    // A child is always written as plain memory at its address, since a ValueNode carries an
    // address and no register place.
    CLocation place;
    place.kind = CLocation::Kind::Memory;
    place.address = child->address;
    if (std::optional<std::string> error = writeVariable(*child->type, place, value, cpu))
        return {{}, *error};
    return {formatValue(*child->type, child->address, cpu.memory, *program_), {}};
}

} // namespace corvel::debug
