/*
 * Describes every register the debugger can name in one constant table, pairing each name, width
 * and view scope with a read function and a write function on Z80Cpu. The three macros build the
 * entries. CORVEL_WHOLE reaches a field of its own, while CORVEL_HIGH and CORVEL_LOW reach one
 * byte of a 16-bit pair. registerDescriptions hands out the table in its declared order.
 * findRegister scans it by name and returns the first entry that matches, or null.
 */
#include "debugger/registers.h"

#include "cpu/z80_cpu.h"
#include "debuginfo/debug_text.h"

namespace corvel::debug {

namespace {

using Scope = RegisterDescription::Scope;

// Keeps the pair's low byte and puts value in the high byte; bits of value above the eighth shift
// past bit 15 and the uint16_t cast drops them, so pair 0x1234 with value 0xAB gives 0xAB34.
uint16_t withHigh(uint16_t pair, uint32_t value) {
    return uint16_t((pair & 0x00FF) | (value << 8));
}
// Keeps the pair's high byte and masks value to 8 bits, so pair 0x1234 with value 0x1CD gives
// 0x12CD.
uint16_t withLow(uint16_t pair, uint32_t value) {
    return uint16_t((pair & 0xFF00) | (value & 0xFF));
}

// The writer converts value with TYPE and does not check BITS, so a 16-bit field written 0x12345
// keeps 0x2345, and int32_t interruptMode keeps the whole value.
#define CORVEL_WHOLE(NAME, BITS, SCOPE, FIELD, TYPE)                                                              \
    {NAME, BITS, SCOPE, [](const Z80Cpu& cpu) { return uint32_t(cpu.FIELD); },                                    \
     [](Z80Cpu& cpu, uint32_t value) { cpu.FIELD = TYPE(value); }}
// Byte halves are Scope::Hidden. They are read by shifting the pair down and written by rebuilding
// the whole pair, so the other byte survives each write.
#define CORVEL_HIGH(NAME, PAIR)                                                                                    \
    {NAME, 8, Scope::Hidden, [](const Z80Cpu& cpu) { return uint32_t(cpu.PAIR >> 8); },                           \
     [](Z80Cpu& cpu, uint32_t value) { cpu.PAIR = withHigh(cpu.PAIR, value); }}
#define CORVEL_LOW(NAME, PAIR)                                                                                     \
    {NAME, 8, Scope::Hidden, [](const Z80Cpu& cpu) { return uint32_t(cpu.PAIR & 0xFF); },                         \
     [](Z80Cpu& cpu, uint32_t value) { cpu.PAIR = withLow(cpu.PAIR, value); }}

// The entry order is the view order. The 37 names are distinct even ignoring case, so
// findRegister's first match is the only match.
constexpr RegisterDescription descriptions[] = {
    CORVEL_WHOLE("AF", 16, Scope::Registers, AF, uint16_t),
    CORVEL_WHOLE("BC", 16, Scope::Registers, BC, uint16_t),
    CORVEL_WHOLE("DE", 16, Scope::Registers, DE, uint16_t),
    CORVEL_WHOLE("HL", 16, Scope::Registers, HL, uint16_t),
    CORVEL_WHOLE("IX", 16, Scope::Registers, IX, uint16_t),
    CORVEL_WHOLE("IY", 16, Scope::Registers, IY, uint16_t),
    CORVEL_WHOLE("SP", 16, Scope::Registers, SP, uint16_t),
    CORVEL_WHOLE("PC", 16, Scope::Registers, PC, uint16_t),
    CORVEL_WHOLE("A", 8, Scope::Registers, A, uint8_t),
    CORVEL_WHOLE("F", 8, Scope::Registers, F, uint8_t),
    CORVEL_WHOLE("B", 8, Scope::Registers, B, uint8_t),
    CORVEL_WHOLE("C", 8, Scope::Registers, C, uint8_t),
    CORVEL_WHOLE("D", 8, Scope::Registers, D, uint8_t),
    CORVEL_WHOLE("E", 8, Scope::Registers, E, uint8_t),
    CORVEL_WHOLE("H", 8, Scope::Registers, H, uint8_t),
    CORVEL_WHOLE("L", 8, Scope::Registers, L, uint8_t),
    CORVEL_WHOLE("I", 8, Scope::Registers, I, uint8_t),
    CORVEL_WHOLE("R", 8, Scope::Registers, R, uint8_t),
    CORVEL_WHOLE("IFF1", 1, Scope::Registers, iff1, uint8_t),
    CORVEL_WHOLE("IFF2", 1, Scope::Registers, iff2, uint8_t),
    CORVEL_WHOLE("IM", 2, Scope::Registers, interruptMode, int32_t),
    CORVEL_HIGH("IXH", IX),
    CORVEL_LOW("IXL", IX),
    CORVEL_HIGH("IYH", IY),
    CORVEL_LOW("IYL", IY),
    CORVEL_WHOLE("AF'", 16, Scope::Alternate, afAlt, uint16_t),
    CORVEL_WHOLE("BC'", 16, Scope::Alternate, bcAlt, uint16_t),
    CORVEL_WHOLE("DE'", 16, Scope::Alternate, deAlt, uint16_t),
    CORVEL_WHOLE("HL'", 16, Scope::Alternate, hlAlt, uint16_t),
    CORVEL_HIGH("A'", afAlt),
    CORVEL_LOW("F'", afAlt),
    CORVEL_HIGH("B'", bcAlt),
    CORVEL_LOW("C'", bcAlt),
    CORVEL_HIGH("D'", deAlt),
    CORVEL_LOW("E'", deAlt),
    CORVEL_HIGH("H'", hlAlt),
    CORVEL_LOW("L'", hlAlt),
};

#undef CORVEL_WHOLE
#undef CORVEL_HIGH
#undef CORVEL_LOW

} // namespace

// A span over the static array, so the entries and pointers into them stay valid for the whole
// run.
std::span<const RegisterDescription> registerDescriptions() {
    return descriptions;
}

// A linear scan of the 37 entries; a name that matches none returns null.
const RegisterDescription* findRegister(std::string_view name) {
    for (const RegisterDescription& entry : descriptions)
        if (equalsIgnoringCase(entry.name, name))
            return &entry;
    return nullptr;
}

} // namespace corvel::debug
