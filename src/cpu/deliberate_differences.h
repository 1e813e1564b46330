#pragma once

#include <cstdint>

namespace corvel {

// Every way in which this processor differs from a real Z80 on purpose, in one
// list. The differential test against an independent Z80 core masks exactly
// these (and checks them against this processor's own rule where it can);
// any other difference is a fault in one of the two cores.
enum class DeliberateDifference : uint8_t {
    FlagBits53NeverComputed,  // F bits 5 and 3: 0 after a rule that rebuilds F, kept by CPL and LDI/LDD/LDIR/LDDR
                              // (a Z80 copies them from results, A in SCF/CCF, hidden state in BIT, A+n in LDI, ...)
    RCountsFetchedBytes,      // R advances on every byte fetched at PC (DD CB d op: 4), not once per M1 cycle
    CoarseCycles,             // cycles: 4 per unprefixed instruction, 9 for a taken JR cc/DJNZ, 0 for CB/DD/FD/ED, 5 per block repetition
    IndexedBitNeverSetsS,     // BIT b,(IX+d) / BIT b,(IY+d) leaves S at 0, even for BIT 7 of a byte with bit 7 set
    IndexedCBNoRegisterCopy,  // DD CB d op / FD CB d op with a register in op's low bits change memory only, no register
    NoIndexHalfRegisters,     // DD/FD before an H or L instruction leaves it on H and L: no IXH/IXL/IYH/IYL forms
    UndefinedEDDoNothing,     // ED 4E and 6E keep the interrupt mode, ED 70 reads no port, ED 71 writes none
    BlockOutputPortOldB,      // OUTI/OUTD/OTIR/OTDR put the B from before the decrement on the port's high byte
    BlockIOFlagsFixed,        // INI/IND/INIR/INDR/OUTI/OUTD/OTIR/OTDR set F to 0x42 when B reaches 0, else 0x02
    HaltMovesPastHalt,        // HALT leaves PC after itself and sets halted; no NOPs are run while halted
    InterruptMode0AsMode1,    // IM 0 takes no instruction from the bus: the interrupt jumps to 0x0038 as in IM 1
    InterruptMode2VectorFE,   // IM 2 reads the table entry at I*256 + 0xFE: no device supplies the low byte
    InterruptKeepsR,          // accepting an interrupt does not advance R
};

// Mended behaviours: where this processor used to differ from a Z80 and now
// behaves like one, kept here so that nobody brings the old rule back.
//   EI's delay: after EI no interrupt is accepted until the next instruction
//   has run (after EI; EI, until the one after the second EI), so EI; HALT
//   and EI; RETI cannot lose a key. EI ends a batch run (Z80Cpu::run) so
//   that the offer after it sees the delay; the differential test compares
//   it with z80ex.

// F bits that no instruction computes (bits 5 and 3).
constexpr uint8_t UncomputedFlagBits = 0x28;

// F after an input or output block step: Z and N when B reached 0, else N alone.
constexpr uint8_t BlockIOFlagsBZero = 0x42;
constexpr uint8_t BlockIOFlagsBNonZero = 0x02;

// Second bytes after ED that do nothing here but something on a Z80.
constexpr bool isUndefinedEDDoingNothing(uint8_t op) {
    return op == 0x4E || op == 0x6E || op == 0x70 || op == 0x71;
}

// Second bytes after DD or FD that a Z80 runs on IXH/IXL (IYH/IYL) and that
// run here as the unprefixed instruction on H and L. The (IX+d) forms that
// name H or L (LD H,(IX+d), LD (IX+d),L, ...) use H and L on a Z80 too.
constexpr bool isIndexHalfRegisterForm(uint8_t op) {
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    const bool namesHalf = y == 4 || y == 5;
    switch (x) {
    case 0: return namesHalf && (z == 4 || z == 5 || z == 6); // INC, DEC, LD r,n
    case 1: return op != 0x76 && y != 6 && z != 6 && (namesHalf || z == 4 || z == 5);
    case 2: return z == 4 || z == 5; // ALU A,r
    default: return false;
    }
}

} // namespace corvel
