#pragma once

// Facts of the decode that the executors, the disassembler and the tests
// share: the executors' first switch, which bytes after DD or FD the index
// executor runs itself, and how long a run of index prefixes one step follows.

#include <bit>
#include <cstdint>

namespace corvel {

// The unprefixed and the index executors switch first on the fields x
// (bits 7-6) and z (bits 2-0) of an opcode, as z * 4 + x: the opcode without
// y, rotated left by two, is three host instructions, where x * 8 + z takes six.
constexpr int xz(int x, int z) {
    return z * 4 + x;
}
[[gnu::always_inline]] inline int xzOf(uint8_t opcode) {
    return std::rotl(uint8_t(opcode & 0xC7), 2);
}

constexpr bool isIndexPrefix(uint8_t byte) {
    return byte == 0xDD || byte == 0xFD;
}

// A step follows at most this many index prefixes in a row, the last one
// choosing IX or IY. When the byte after the last of them is another prefix,
// the step ends there, having done nothing and charged nothing, and that
// prefix starts the next step. Memory full of DD and FD bytes therefore
// cannot trap a step forever; a long run has the outcome of a short one,
// spread over several steps (41 DD bytes before 21 nn nn: 17, 17 and 10 bytes).
constexpr int MaxIndexPrefixesPerStep = 17;

// The second bytes (after the last index prefix) that the index executor runs
// on IX or IY; every other byte runs as the unprefixed instruction, the
// prefixes having no effect. DD CB d op is one of them; DD ED is not.
constexpr bool indexExecutorHandlesRule(uint8_t op) {
    switch (op) {
    // clang-format off
    case 0x09: case 0x19: case 0x29: case 0x39: // ADD IX,rr
    case 0x21: case 0x22: case 0x2A:             // LD IX,nn; LD (nn),IX; LD IX,(nn)
    case 0x23: case 0x2B:                        // INC IX, DEC IX
    case 0x34: case 0x35: case 0x36:             // INC (IX+d), DEC (IX+d), LD (IX+d),n
    case 0xCB:                                   // DD CB d op
    case 0xE1: case 0xE3: case 0xE5:             // POP IX, EX (SP),IX, PUSH IX
    case 0xE9: case 0xF9:                        // JP (IX), LD SP,IX
        return true;
    // clang-format on
    default:
        break;
    }
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 1 && op != 0x76) // LD r,(IX+d) and LD (IX+d),r
        return z == 6 || y == 6;
    return x == 2 && z == 6; // ADD A,(IX+d) ... CP (IX+d)
}

// The rule as a table: one load in the executor.
inline constexpr auto indexExecutorHandlesTable = [] {
    struct Table {
        bool handles[256];
    } table{};
    for (int op = 0; op < 256; ++op)
        table.handles[op] = indexExecutorHandlesRule(uint8_t(op));
    return table;
}();

constexpr bool indexExecutorHandles(uint8_t op) {
    return indexExecutorHandlesTable.handles[op];
}

} // namespace corvel
