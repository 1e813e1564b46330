#pragma once

// Turns the bytes of one instruction into Zilog mnemonics, its length and its
// kind, decoded exactly as this processor's step runs them:
// - an index prefix followed by a byte that the index executor does not
//   handle runs that byte unprefixed, so DD 24 is "INC H" and DD 00 a
//   two-byte "NOP"; a chain of prefixes is one instruction whose last index
//   prefix chooses the register (DD FD 21 nn is "LD IY,nn", five bytes), up
//   to the step's limit on a run of prefixes (decode_facts.h): a run that
//   goes on past it is cut into steps, the first ones "(prefixes)";
// - DD CB d op works on memory only whatever the low three bits of op, so
//   DD CB d 00 is "RLC (IX+d)";
// - CB 30-37 is "SLL r";
// - the ED rows that repeat NEG, RETN and IM show those names, ED 63 and
//   ED 6B are "LD (nn),HL" and "LD HL,(nn)", and every ED pair that does
//   nothing here (ED 4E, ED 6E, ED 70, ED 71, ED 00 and the others) is the
//   two-byte "NOP*".
// Numbers are written 0x-prefixed in upper-case hexadecimal; relative jumps
// show their absolute target.

#include <cstdint>

namespace corvel {

// What an instruction does to the flow of control, for a debugger's stepping
// and call stack; conditional forms have the kind of their unconditional one.
enum class InstructionKind : uint8_t {
    Other,
    Call,           // CALL nn, CALL cc,nn
    Restart,        // RST p
    Return,         // RET, RET cc, RETI, RETN
    Jump,           // JP, JP cc, JR, JR cc, DJNZ, JP (HL), JP (IX), JP (IY)
    RepeatingBlock, // LDIR, CPIR, INIR, OTIR, LDDR, CPDR, INDR, OTDR: repeats by going back to itself
    Halt,           // HALT
};

struct Disassembly {
    // Bytes one step consumes, prefixes included (a long prefix chain can
    // exceed the usual four).
    uint32_t length;
    InstructionKind kind;
    char text[32];
};

// Decodes the instruction at address in a 64 KiB memory; addresses wrap.
Disassembly disassemble(const uint8_t* memory, uint16_t address);

struct InstructionFacts {
    uint32_t length; // as Disassembly::length
    InstructionKind kind;
};

// The same decode without the text: cheap enough to ask on every step. A run
// of index prefixes that a step cuts short (the "(prefixes)" step) is Other.
InstructionFacts instructionAt(const uint8_t* memory, uint16_t address);

} // namespace corvel
