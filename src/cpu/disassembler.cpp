/*
 * Decodes one Z80 instruction in memory into text, length and kind, following this processor's own
 * decode rather than a real Z80's. decode walks the bytes once through ByteReader, which counts
 * them. Runs of index prefixes are followed up to MaxIndexPrefixesPerStep. The byte after them
 * takes an indexed form only where indexExecutorHandles says so, and is otherwise decoded
 * unprefixed. The disassemble helpers write into an Output, which drops the text when
 * instructionAt wants only the length and kind. Reads wrap at 0xFFFF, so a 64 KiB buffer serves
 * any address.
 */
#include "cpu/disassembler.h"

#include "cpu/decode_facts.h"

#include <cstdarg>
#include <cstdio>

namespace corvel {

namespace {

// Ordered by the register field of an opcode, with 6 standing for the memory operand (HL).
constexpr const char* Reg8Names[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
constexpr const char* Reg16Names[4] = {"BC", "DE", "HL", "SP"};
// PUSH and POP name AF where the other pair instructions name SP.
constexpr const char* Reg16AFNames[4] = {"BC", "DE", "HL", "AF"};
constexpr const char* ConditionNames[8] = {"NZ", "Z", "NC", "C", "PO", "PE", "P", "M"};
// Each name carries its own separator, so "%s%s" joins the name straight to its operand.
constexpr const char* AluNames[8] = {"ADD A,", "ADC A,", "SUB ", "SBC A,",
                                     "AND ",   "XOR ",   "OR ",  "CP "};
constexpr const char* RotationNames[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
constexpr const char* AccumulatorOpNames[8] = {"RLCA", "RRCA", "RLA", "RRA",
                                               "DAA",  "CPL",  "SCF", "CCF"};
// Indexed by the x field of a CB opcode; slot 0 is empty because x = 0 selects RotationNames.
constexpr const char* BitOpNames[4] = {"", "BIT", "RES", "SET"};

// Reads the instruction's bytes as the processor fetches them, counting them.
struct ByteReader {
    const uint8_t* memory;
    uint16_t address;
    // Counts every byte read, the prefixes included.
    uint32_t length = 0;

    uint8_t next() {
        ++length;
        // address is uint16_t, so reading past 0xFFFF continues at 0x0000.
        return memory[address++];
    }
    uint16_t nextWord() {
        uint8_t low = next();
        // Little-endian: the bytes 34 12 give 0x1234.
        return uint16_t(next() << 8 | low);
    }
};

// The decoded instruction, its text written only when asked for: the
// debugger asks for an instruction's length and kind on every step.
struct Output {
    Disassembly result{};
    // False when only the length and kind are wanted.
    bool withText = true;
};

void write(Output& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void write(Output& out, const char* format, ...) {
    // Without text the buffer stays as value-initialised, while the kind and the length are still
    // recorded.
    if (!out.withText)
        return;
    va_list args;
    va_start(args, format);
    // vsnprintf cuts off at the buffer's end instead of overrunning it.
    std::vsnprintf(out.result.text, sizeof out.result.text, format, args);
    va_end(args);
}

void setKind(Output& out, InstructionKind kind) { out.result.kind = kind; }

// "(IX+0x05)" or "(IY-0x80)".
struct IndexedOperand {
    // The longest text, "(IY-0x80)" for a displacement of 0x80, fits in the buffer with room to
    // spare.
    char text[12] = "";
    IndexedOperand(const Output& out, const char* indexName, uint8_t displacement) {
        if (!out.withText)
            return;
        int d = int8_t(displacement);
        std::snprintf(text, sizeof text, "(%s%c0x%02X)", indexName, d < 0 ? '-' : '+',
                      d < 0 ? -d : d);
    }
};

void disassembleBase(ByteReader& bytes, uint8_t opcode, Output& out) {
    // The standard field split: 0x3E gives x 0, y 7 and z 6, which is LD A,n.
    const int x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7, p = y >> 1, q = y & 1;
    switch (x) {
    case 0:
        switch (z) {
        case 0:
            if (y == 0) {
                write(out, "NOP");
            } else if (y == 1) {
                write(out, "EX AF,AF'");
            } else {
                // The target counts from the byte after the displacement. JR at 0x8000 as 18 FE
                // reads from 0x8002 and gives 0x8002 - 2 = 0x8000.
                int8_t e = int8_t(bytes.next());
                uint16_t target = uint16_t(bytes.address + e);
                setKind(out, InstructionKind::Jump);
                // y 2 is DJNZ and y 3 is JR; y 4-7 are JR NZ, Z, NC and C, hence y - 4.
                if (y == 2)
                    write(out, "DJNZ 0x%04X", target);
                else if (y == 3)
                    write(out, "JR 0x%04X", target);
                else
                    write(out, "JR %s,0x%04X", ConditionNames[y - 4], target);
            }
            break;
        case 1:
            if (q == 0)
                write(out, "LD %s,0x%04X", Reg16Names[p], bytes.nextWord());
            else
                write(out, "ADD HL,%s", Reg16Names[p]);
            break;
        case 2:
            switch (y) {
            case 0: write(out, "LD (BC),A"); break;
            case 1: write(out, "LD A,(BC)"); break;
            case 2: write(out, "LD (DE),A"); break;
            case 3: write(out, "LD A,(DE)"); break;
            case 4: write(out, "LD (0x%04X),HL", bytes.nextWord()); break;
            case 5: write(out, "LD HL,(0x%04X)", bytes.nextWord()); break;
            case 6: write(out, "LD (0x%04X),A", bytes.nextWord()); break;
            default: write(out, "LD A,(0x%04X)", bytes.nextWord()); break;
            }
            break;
        case 3: write(out, "%s %s", q == 0 ? "INC" : "DEC", Reg16Names[p]); break;
        case 4: write(out, "INC %s", Reg8Names[y]); break;
        case 5: write(out, "DEC %s", Reg8Names[y]); break;
        case 6: write(out, "LD %s,0x%02X", Reg8Names[y], bytes.next()); break;
        default: write(out, "%s", AccumulatorOpNames[y]); break;
        }
        break;
    case 1:
        // In this slot 0x76 would read LD (HL),(HL).
        if (opcode == 0x76) {
            write(out, "HALT");
            setKind(out, InstructionKind::Halt);
        } else {
            write(out, "LD %s,%s", Reg8Names[y], Reg8Names[z]);
        }
        break;
    case 2: write(out, "%s%s", AluNames[y], Reg8Names[z]); break;
    default:
        switch (z) {
        case 0:
            write(out, "RET %s", ConditionNames[y]);
            setKind(out, InstructionKind::Return);
            break;
        case 1:
            if (q == 0) {
                write(out, "POP %s", Reg16AFNames[p]);
            } else {
                constexpr const char* names[4] = {"RET", "EXX", "JP (HL)", "LD SP,HL"};
                // Kept parallel to names, so RET and JP (HL) mark the flow of control while EXX
                // and LD SP,HL do not.
                constexpr InstructionKind kinds[4] = {InstructionKind::Return, InstructionKind::Other,
                                                      InstructionKind::Jump, InstructionKind::Other};
                write(out, "%s", names[p]);
                setKind(out, kinds[p]);
            }
            break;
        case 2:
            write(out, "JP %s,0x%04X", ConditionNames[y], bytes.nextWord());
            setKind(out, InstructionKind::Jump);
            break;
        case 3:
            switch (y) {
            case 0:
                write(out, "JP 0x%04X", bytes.nextWord());
                setKind(out, InstructionKind::Jump);
                break;
            case 2: write(out, "OUT (0x%02X),A", bytes.next()); break;
            case 3: write(out, "IN A,(0x%02X)", bytes.next()); break;
            case 4: write(out, "EX (SP),HL"); break;
            case 5: write(out, "EX DE,HL"); break;
            case 6: write(out, "DI"); break;
            case 7: write(out, "EI"); break;
            default: break; // 0xCB: the prefixes never reach here
            }
            break;
        case 4:
            write(out, "CALL %s,0x%04X", ConditionNames[y], bytes.nextWord());
            setKind(out, InstructionKind::Call);
            break;
        // With q 1, p 1-3 are the DD, ED and FD prefixes. decode consumes them first, so nothing
        // is written for them here.
        case 5:
            if (q == 0)
                write(out, "PUSH %s", Reg16AFNames[p]);
            else if (p == 0) {
                write(out, "CALL 0x%04X", bytes.nextWord());
                setKind(out, InstructionKind::Call);
            }
            break;
        case 6: write(out, "%s0x%02X", AluNames[y], bytes.next()); break;
        default:
            // The target is y * 8, so 0xFF gives RST 0x38.
            write(out, "RST 0x%02X", y * 8);
            setKind(out, InstructionKind::Restart);
            break;
        }
        break;
    }
}

void disassembleCB(ByteReader& bytes, Output& out) {
    // x picks rotation, BIT, RES or SET; y is the rotation or bit number, z the register.
    const uint8_t opcode = bytes.next();
    const int x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7;
    if (x == 0)
        write(out, "%s %s", RotationNames[y], Reg8Names[z]);
    else
        write(out, "%s %d,%s", BitOpNames[x], y, Reg8Names[z]);
}

// The operation byte's low three bits are ignored: every form works on the
// memory byte only.
void disassembleIndexedCB(const char* indexName, uint8_t displacement, uint8_t opcode,
                          Output& out) {
    const int x = opcode >> 6, y = (opcode >> 3) & 7;
    // The operand text is built before the write that uses it.
    IndexedOperand operand(out, indexName, displacement);
    if (x == 0)
        write(out, "%s %s", RotationNames[y], operand.text);
    else
        write(out, "%s %d,%s", BitOpNames[x], y, operand.text);
}

void disassembleED(ByteReader& bytes, Output& out) {
    const uint8_t opcode = bytes.next();
    const int x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7, p = y >> 1, q = y & 1;
    if (x == 1) {
        switch (z) {
        case 0:
            // y 6 is ED 70 or ED 71, which the break sends on to "NOP*", since this processor does
            // nothing for them.
            if (y != 6) {
                write(out, "IN %s,(C)", Reg8Names[y]);
                return;
            }
            break;
        case 1:
            if (y != 6) {
                write(out, "OUT (C),%s", Reg8Names[y]);
                return;
            }
            break;
        // q picks SBC or ADC; p picks the pair.
        case 2: write(out, "%s HL,%s", q == 0 ? "SBC" : "ADC", Reg16Names[p]); return;
        case 3:
            // With p 2 this prints ED 63 and ED 6B as LD (nn),HL and LD HL,(nn).
            if (q == 0)
                write(out, "LD (0x%04X),%s", bytes.nextWord(), Reg16Names[p]);
            else
                write(out, "LD %s,(0x%04X)", Reg16Names[p], bytes.nextWord());
            return;
        // Every y prints NEG, so the repeats of ED 44 read as NEG too.
        case 4: write(out, "NEG"); return;
        case 5:
            // Only ED 4D (y 1) is RETI; every other z 5 byte prints RETN.
            write(out, "%s", y == 1 ? "RETI" : "RETN");
            setKind(out, InstructionKind::Return);
            return;
        case 6: {
            // ED 4E and ED 6E set no mode on this processor.
            constexpr int modes[8] = {0, -1, 1, 2, 0, -1, 1, 2};
            if (modes[y] >= 0) {
                write(out, "IM %d", modes[y]);
                return;
            }
            break;
        }
        default: {
            // y 6 and 7 are ED 77 and ED 7F; the null entries send them to "NOP*".
            constexpr const char* names[8] = {"LD I,A", "LD R,A", "LD A,I", "LD A,R",
                                              "RRD",    "RLD",    nullptr,  nullptr};
            if (names[y]) {
                write(out, "%s", names[y]);
                return;
            }
            break;
        }
        }
    } else if (x == 2 && z <= 3 && y >= 4) {
        // The row, y - 4, picks I, D, IR or DR; the column, z, picks LD, CP, IN or OUT. ED B0 has
        // y 6 and z 0, which gives LDIR.
        constexpr const char* names[4][4] = {{"LDI", "CPI", "INI", "OUTI"},
                                             {"LDD", "CPD", "IND", "OUTD"},
                                             {"LDIR", "CPIR", "INIR", "OTIR"},
                                             {"LDDR", "CPDR", "INDR", "OTDR"}};
        write(out, "%s", names[y - 4][z]);
        // Only the repeating forms, y 6 and 7, are marked.
        if (y >= 6)
            setKind(out, InstructionKind::RepeatingBlock);
        return;
    }
    // Unassigned ED pairs are skipped as a whole by this processor.
    write(out, "NOP*");
}

// The second bytes that the index executor runs itself (indexExecutorHandles);
// false for any other byte.
bool disassembleIndexed(ByteReader& bytes, const char* indexName, uint8_t opcode,
                        Output& out) {
    // The cases below are the list in indexExecutorHandlesRule, opcode for opcode.
    const int y = (opcode >> 3) & 7, z = opcode & 7, p = y >> 1;
    switch (opcode) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39:
        // p 2 is ADD IX,IX: the slot that names HL names the index register itself.
        write(out, "ADD %s,%s", indexName, p == 2 ? indexName : Reg16Names[p]);
        return true;
    case 0x21: write(out, "LD %s,0x%04X", indexName, bytes.nextWord()); return true;
    case 0x22: write(out, "LD (0x%04X),%s", bytes.nextWord(), indexName); return true;
    case 0x2A: write(out, "LD %s,(0x%04X)", indexName, bytes.nextWord()); return true;
    case 0x23: write(out, "INC %s", indexName); return true;
    case 0x2B: write(out, "DEC %s", indexName); return true;
    case 0x34:
    case 0x35:
        write(out, "%s %s", opcode == 0x34 ? "INC" : "DEC",
              IndexedOperand(out, indexName, bytes.next()).text);
        return true;
    case 0x36: {
        // The displacement is read in its own statement, because the order in which call arguments
        // run is unspecified and the immediate byte follows it.
        IndexedOperand operand(out, indexName, bytes.next());
        write(out, "LD %s,0x%02X", operand.text, bytes.next());
        return true;
    }
    case 0x46:
    case 0x4E:
    case 0x56:
    case 0x5E:
    case 0x66:
    case 0x6E:
    case 0x7E:
        // y names the destination: DD 7E 05 prints LD A,(IX+0x05). H and L stay H and L.
        write(out, "LD %s,%s", Reg8Names[y], IndexedOperand(out, indexName, bytes.next()).text);
        return true;
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x77:
        // z names the source register. 0x76 is absent, since it is HALT.
        write(out, "LD %s,%s", IndexedOperand(out, indexName, bytes.next()).text, Reg8Names[z]);
        return true;
    case 0x86:
    case 0x8E:
    case 0x96:
    case 0x9E:
    case 0xA6:
    case 0xAE:
    case 0xB6:
    case 0xBE:
        // ALU A,(IX+d): y picks the operation.
        write(out, "%s%s", AluNames[y], IndexedOperand(out, indexName, bytes.next()).text);
        return true;
    case 0xCB: {
        // In DD CB d op the displacement precedes the operation byte, so it is read into a
        // variable before the second read.
        uint8_t displacement = bytes.next();
        disassembleIndexedCB(indexName, displacement, bytes.next(), out);
        return true;
    }
    case 0xE1: write(out, "POP %s", indexName); return true;
    case 0xE3: write(out, "EX (SP),%s", indexName); return true;
    case 0xE5: write(out, "PUSH %s", indexName); return true;
    case 0xE9:
        write(out, "JP (%s)", indexName);
        setKind(out, InstructionKind::Jump);
        return true;
    case 0xF9: write(out, "LD SP,%s", indexName); return true;
    // Reached only for a byte outside the table, which decode treats as impossible.
    default: return false;
    }
}

// One walk over the instruction's bytes for both the text and the facts.
Disassembly decode(const uint8_t* memory, uint16_t address, bool withText) {
    Output out{{}, withText};
    ByteReader bytes{memory, address};
    uint8_t opcode = bytes.next();
    // Stays null without a prefix; in a run of prefixes, the last one names the register.
    const char* indexName = nullptr;
    // Index prefixes in a row, followed as far as one step follows them.
    for (int prefixes = 1; isIndexPrefix(opcode); ++prefixes) {
        indexName = opcode == 0xDD ? "IX" : "IY";
        // The peek at memory[bytes.address] does not count toward the length.
        if (prefixes >= MaxIndexPrefixesPerStep && isIndexPrefix(memory[bytes.address])) {
            // The kind stays as value-initialised.
            write(out, "%s", "(prefixes)");
            out.result.length = bytes.length;
            return out.result;
        }
        opcode = bytes.next();
    }
    // A prefix the index executor does not take is skipped: DD 78 prints LD A,B with length 2, and
    // DD ED decodes the ED instruction. DD CB is in the table and reaches the index path.
    if (indexName && indexExecutorHandles(opcode)) {
        if (!disassembleIndexed(bytes, indexName, opcode, out))
            write(out, "%s", "?"); // cannot happen: the two lists of index forms agree
    } else if (opcode == 0xCB) {
        disassembleCB(bytes, out);
    } else if (opcode == 0xED) {
        disassembleED(bytes, out);
    } else {
        disassembleBase(bytes, opcode, out);
    }
    // The length covers every prefix that was followed.
    out.result.length = bytes.length;
    return out.result;
}

} // namespace

Disassembly disassemble(const uint8_t* memory, uint16_t address) { return decode(memory, address, true); }

InstructionFacts instructionAt(const uint8_t* memory, uint16_t address) {
    // The text is never formatted; only the length and the kind are kept.
    const Disassembly decoded = decode(memory, address, false);
    return {decoded.length, decoded.kind};
}

} // namespace corvel
