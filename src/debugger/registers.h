#pragma once

// The processor's registers as the debugger names them, written once: the
// expressions, the variables view, setVariable and C variables held in
// registers all read and write through this table.

#include <cstdint>
#include <span>
#include <string_view>

namespace corvel {
struct Z80Cpu;
}

namespace corvel::debug {

struct RegisterDescription {
    enum class Scope { Registers, Alternate, Hidden }; // where the variables view shows it
    const char* name;
    int bits; // 1 (IFF1, IFF2), 2 (IM), 8 or 16
    Scope scope;
    uint32_t (*read)(const Z80Cpu& cpu);
    void (*write)(Z80Cpu& cpu, uint32_t value);
};

// In the order the variables view shows them: pairs, bytes, interrupt state.
std::span<const RegisterDescription> registerDescriptions();
// By name, case-insensitive: A F B C D E H L I R, AF BC DE HL IX IY SP PC,
// IXH IXL IYH IYL, the alternates AF' BC' DE' HL' A' F' B' C' D' E' H' L',
// and IFF1 IFF2 IM.
const RegisterDescription* findRegister(std::string_view name);

} // namespace corvel::debug
