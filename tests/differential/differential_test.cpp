// Differential test: runs every instruction of every prefix group on our core
// and on z80ex (an independent Z80 core, used here only as a test oracle) from
// random register and memory states, and compares registers, memory, port
// traffic and, where this processor has its own rule, R, cycles and the
// deliberately different flags. The one mask table below lists where the two
// cores may differ on purpose; each entry names its DeliberateDifference.
//
// Usage: corvel_differential [--group NAME] [--states N] [--seed N]
//   groups: base cb ed dd fd ddcb fdcb chains interrupts all (default all)
//   CORVEL_DIFF_STATES and CORVEL_DIFF_SEED set the defaults of --states and
//   --seed, so a long sweep is e.g. CORVEL_DIFF_STATES=20000 CORVEL_DIFF_SEED=7.

#include "cpu/decode_facts.h"
#include "cpu/deliberate_differences.h"
#include "cpu/z80_cpu.h"

#include <z80ex/z80ex.h>
#include <z80ex/z80ex_dasm.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

using namespace corvel;

namespace {

// ---------------------------------------------------------------- oracle side

uint8_t oracleMemory[65536];
uint8_t background[65536];

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
};

constexpr int MaxAccesses = 16;
struct AccessLog {
    PortAccess ports[MaxAccesses];
    int portCount = 0;
    void add(PortAccess access) {
        if (portCount < MaxAccesses)
            ports[portCount] = access;
        ++portCount;
    }
};

AccessLog oursLog, oracleLog;
uint16_t oracleWrites[64];
int oracleWriteCount = 0;
// Instruction bytes are read at PC, one after another, before any data access;
// counting those reads gives the instruction's length in bytes.
uint16_t nextFetch = 0;
int fetchedBytes = 0;
bool countingFetches = false;
uint32_t portSalt = 0;
uint8_t interruptBusByte = 0xFF;

uint8_t portValue(uint16_t port) {
    uint32_t h = (port ^ portSalt) * 0x9E3779B1u;
    return uint8_t(h >> 24);
}

Z80EX_BYTE oracleRead(Z80EX_CONTEXT*, Z80EX_WORD address, int, void*) {
    if (countingFetches && address == nextFetch) {
        ++fetchedBytes;
        nextFetch = uint16_t(nextFetch + 1);
    } else {
        countingFetches = false;
    }
    return oracleMemory[address];
}
void oracleWrite(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void*) {
    countingFetches = false;
    if (oracleWriteCount < 64)
        oracleWrites[oracleWriteCount++] = address;
    oracleMemory[address] = value;
}
Z80EX_BYTE oraclePortRead(Z80EX_CONTEXT*, Z80EX_WORD port, void*) {
    const uint8_t value = portValue(port);
    oracleLog.add({port, value, false});
    return value;
}
void oraclePortWrite(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void*) {
    oracleLog.add({port, value, true});
}
Z80EX_BYTE oracleInterruptRead(Z80EX_CONTEXT*, void*) { return interruptBusByte; }
void oracleReti(Z80EX_CONTEXT*, void*) {}

Z80EX_CONTEXT* oracle = nullptr;

// --------------------------------------------------------------- test state

struct State {
    uint8_t A, F;
    uint16_t BC, DE, HL, IX, IY, SP, PC;
    uint8_t I, R;
    uint16_t afAlt, bcAlt, deAlt, hlAlt;
    uint8_t iff1, iff2, halted;
    int interruptMode;
    uint64_t cycles;
};

State readOurs() {
    return {cpu.A,     cpu.F,     cpu.bc(),  cpu.de(),  cpu.hl(), cpu.IX,   cpu.IY,
            cpu.SP,    cpu.PC,    cpu.I,     cpu.R,     cpu.afAlt, cpu.bcAlt, cpu.deAlt,
            cpu.hlAlt, cpu.iff1,  cpu.iff2,  cpu.halted, cpu.interruptMode, cpu.cycles};
}

void writeOurs(const State& s) {
    cpu.setAF(uint16_t(s.A << 8 | s.F));
    cpu.setBC(s.BC), cpu.setDE(s.DE), cpu.setHL(s.HL);
    cpu.IX = s.IX, cpu.IY = s.IY, cpu.SP = s.SP, cpu.PC = s.PC;
    cpu.I = s.I, cpu.R = s.R;
    cpu.afAlt = s.afAlt, cpu.bcAlt = s.bcAlt, cpu.deAlt = s.deAlt, cpu.hlAlt = s.hlAlt;
    cpu.iff1 = s.iff1, cpu.iff2 = s.iff2, cpu.halted = s.halted;
    cpu.interruptMode = s.interruptMode;
    cpu.cycles = s.cycles;
}

void writeOracle(const State& s, uint16_t pc) {
    z80ex_reset(oracle); // also leaves any HALT of the previous test
    z80ex_set_reg(oracle, regAF, uint16_t(s.A << 8 | s.F));
    z80ex_set_reg(oracle, regBC, s.BC);
    z80ex_set_reg(oracle, regDE, s.DE);
    z80ex_set_reg(oracle, regHL, s.HL);
    z80ex_set_reg(oracle, regIX, s.IX);
    z80ex_set_reg(oracle, regIY, s.IY);
    z80ex_set_reg(oracle, regSP, s.SP);
    z80ex_set_reg(oracle, regPC, pc);
    z80ex_set_reg(oracle, regI, s.I);
    z80ex_set_reg(oracle, regR, s.R);
    z80ex_set_reg(oracle, regR7, s.R & 0x80);
    z80ex_set_reg(oracle, regAF_, s.afAlt);
    z80ex_set_reg(oracle, regBC_, s.bcAlt);
    z80ex_set_reg(oracle, regDE_, s.deAlt);
    z80ex_set_reg(oracle, regHL_, s.hlAlt);
    z80ex_set_reg(oracle, regIFF1, s.iff1);
    z80ex_set_reg(oracle, regIFF2, s.iff2);
    z80ex_set_reg(oracle, regIM, uint16_t(s.interruptMode));
}

State readOracle() {
    const uint16_t af = z80ex_get_reg(oracle, regAF);
    State s{};
    s.A = uint8_t(af >> 8), s.F = uint8_t(af);
    s.BC = z80ex_get_reg(oracle, regBC);
    s.DE = z80ex_get_reg(oracle, regDE);
    s.HL = z80ex_get_reg(oracle, regHL);
    s.IX = z80ex_get_reg(oracle, regIX);
    s.IY = z80ex_get_reg(oracle, regIY);
    s.SP = z80ex_get_reg(oracle, regSP);
    s.PC = z80ex_get_reg(oracle, regPC);
    s.I = uint8_t(z80ex_get_reg(oracle, regI));
    s.R = uint8_t((z80ex_get_reg(oracle, regR) & 0x7F) | (z80ex_get_reg(oracle, regR7) & 0x80));
    s.afAlt = z80ex_get_reg(oracle, regAF_);
    s.bcAlt = z80ex_get_reg(oracle, regBC_);
    s.deAlt = z80ex_get_reg(oracle, regDE_);
    s.hlAlt = z80ex_get_reg(oracle, regHL_);
    s.iff1 = uint8_t(z80ex_get_reg(oracle, regIFF1));
    s.iff2 = uint8_t(z80ex_get_reg(oracle, regIFF2));
    s.interruptMode = z80ex_get_reg(oracle, regIM);
    s.halted = uint8_t(z80ex_doing_halt(oracle));
    return s;
}

// Runs the oracle from pc until it completes an instruction: z80ex returns
// after each prefix byte.
bool runOracleInstruction() {
    for (int steps = 0; steps < 8; ++steps) {
        z80ex_step(oracle);
        if (z80ex_last_op_type(oracle) == 0)
            return true;
    }
    return false;
}

// -------------------------------------------------------------- instructions

enum class Kind { Base, CB, ED, Indexed, IndexedCB };

// Room for a few index prefixes before the longest instruction.
constexpr int InstructionBytes = 8;

// An instruction's bytes as placed at PC, decoded the way our executors
// dispatch them: index prefixes, then the byte that decides the executor.
struct Instruction {
    uint8_t bytes[InstructionBytes];
    int indexPrefixes = 0; // leading DD/FD bytes
    Kind kind = Kind::Base;
    uint8_t op = 0; // the byte the executor switches on

    int x() const { return op >> 6; }
    int y() const { return (op >> 3) & 7; }
    int z() const { return op & 7; }
    int p() const { return y() >> 1; }
    int q() const { return y() & 1; }
};

Instruction decode(const uint8_t (&bytes)[InstructionBytes]) {
    Instruction ins;
    std::memcpy(ins.bytes, bytes, sizeof ins.bytes);
    int k = 0;
    while (k < InstructionBytes - 3 && (bytes[k] == 0xDD || bytes[k] == 0xFD))
        ++k;
    ins.indexPrefixes = k;
    const uint8_t b = bytes[k];
    if (b == 0xCB) {
        ins.kind = k > 0 ? Kind::IndexedCB : Kind::CB;
        ins.op = k > 0 ? bytes[k + 2] : bytes[k + 1];
    } else if (b == 0xED) {
        ins.kind = Kind::ED;
        ins.op = bytes[k + 1];
    } else {
        ins.kind = k > 0 && indexExecutorHandles(b) ? Kind::Indexed : Kind::Base;
        ins.op = b;
    }
    return ins;
}

bool isRepeatingBlock(const Instruction& ins) {
    return ins.kind == Kind::ED && ins.x() == 2 && ins.y() >= 6 && ins.z() <= 3;
}
bool isBlock(const Instruction& ins) {
    return ins.kind == Kind::ED && ins.x() == 2 && ins.y() >= 4 && ins.z() <= 3;
}

// What an instruction does to F, by our rules.
enum class FlagEffect {
    Untouched,   // F as before (or loaded whole): compared in full with the oracle
    Rebuilt,     // bits 5 and 3 become 0
    SetsNamed,   // only named bits change: bits 5 and 3 keep their values
    Fixed,       // F = 0x42 or 0x02 from B
};

FlagEffect flagEffect(const Instruction& ins) {
    const int x = ins.x(), y = ins.y(), z = ins.z(), q = ins.q(), p = ins.p();
    switch (ins.kind) {
    case Kind::Base:
        if (x == 0) {
            if (z == 1 && q == 1) return FlagEffect::Rebuilt;
            if (z == 4 || z == 5) return FlagEffect::Rebuilt;
            if (z == 7) return y == 5 ? FlagEffect::SetsNamed : FlagEffect::Rebuilt;
            return FlagEffect::Untouched;
        }
        if (x == 2) return FlagEffect::Rebuilt;
        if (x == 3 && z == 6) return FlagEffect::Rebuilt;
        return FlagEffect::Untouched; // POP AF and EX AF,AF' load F whole
    case Kind::CB:
    case Kind::IndexedCB:
        return x <= 1 ? FlagEffect::Rebuilt : FlagEffect::Untouched;
    case Kind::ED:
        if (x == 1) {
            if ((z == 0 && y != 6) || z == 2 || z == 4) return FlagEffect::Rebuilt;
            if (z == 7 && y >= 2 && y <= 5) return FlagEffect::Rebuilt;
            return FlagEffect::Untouched;
        }
        if (isBlock(ins)) {
            if (z == 0) return FlagEffect::SetsNamed;
            if (z == 1) return FlagEffect::Rebuilt;
            return FlagEffect::Fixed;
        }
        return FlagEffect::Untouched;
    case Kind::Indexed:
        if (x == 0 && ((z == 1 && q == 1) || z == 4 || z == 5)) return FlagEffect::Rebuilt;
        if (x == 2) return FlagEffect::Rebuilt;
        (void)p;
        return FlagEffect::Untouched;
    }
    return FlagEffect::Untouched;
}

// ---------------------------------------------------------------- mask table

enum class Oracle {
    Whole,         // z80ex runs the same bytes from the same PC
    WithoutPrefix, // z80ex runs the bytes after the index prefixes
    Unchanged,     // nothing may change but PC, R (and cycles by our rule)
};

struct Mask {
    Oracle oracle = Oracle::Whole;
    uint8_t flagsCompared = 0xFF;     // F bits compared with the oracle
    bool flagBits53OwnRule = false;   // bits 5/3: 0 (rebuilt) or kept (named bits only)
    bool flagsBlockIOOwnRule = false; // F must be 0x42 / 0x02 from B
    bool sMustBeClear = false;        // S checked as 0 (BIT on (IX+d))
    int registerKept = -1;            // reg8 index that must keep its value
    bool outputPortOldBC = false;     // port written is the BC from before the step
    bool pcAfterHalt = false;         // PC checked as the address after the instruction
};

struct MaskRule {
    DeliberateDifference difference;
    const char* name;
    bool (*applies)(const Instruction&);
    void (*apply)(const Instruction&, Mask&);
    long hits = 0;
};

// R, cycles and port numbers of block outputs are always checked by our own
// rule (RCountsFetchedBytes, CoarseCycles); the interrupt differences are
// masked in the interrupt group below. Everything else is here.
MaskRule maskTable[] = {
    {DeliberateDifference::FlagBits53NeverComputed, "flag bits 5/3 never computed",
     [](const Instruction& ins) {
         const FlagEffect e = flagEffect(ins);
         return e == FlagEffect::Rebuilt || e == FlagEffect::SetsNamed;
     },
     [](const Instruction&, Mask& m) {
         m.flagsCompared &= uint8_t(~UncomputedFlagBits);
         m.flagBits53OwnRule = true;
     }},
    {DeliberateDifference::BlockIOFlagsFixed, "block I/O flags 0x42/0x02",
     [](const Instruction& ins) { return flagEffect(ins) == FlagEffect::Fixed; },
     [](const Instruction&, Mask& m) {
         m.flagsCompared = 0;
         m.flagsBlockIOOwnRule = true;
     }},
    {DeliberateDifference::BlockOutputPortOldB, "block output port has old B",
     [](const Instruction& ins) { return isBlock(ins) && ins.z() == 3; },
     [](const Instruction&, Mask& m) { m.outputPortOldBC = true; }},
    {DeliberateDifference::IndexedBitNeverSetsS, "BIT b,(IX+d) never sets S",
     [](const Instruction& ins) { return ins.kind == Kind::IndexedCB && ins.x() == 1; },
     [](const Instruction&, Mask& m) {
         m.flagsCompared &= uint8_t(~FlagS);
         m.sMustBeClear = true;
     }},
    {DeliberateDifference::IndexedCBNoRegisterCopy, "DD CB d op copies into no register",
     [](const Instruction& ins) {
         return ins.kind == Kind::IndexedCB && ins.x() != 1 && ins.z() != 6;
     },
     [](const Instruction& ins, Mask& m) { m.registerKept = ins.z(); }},
    {DeliberateDifference::NoIndexHalfRegisters, "no IXH/IXL/IYH/IYL forms",
     [](const Instruction& ins) {
         return ins.kind == Kind::Base && ins.indexPrefixes > 0 && isIndexHalfRegisterForm(ins.op);
     },
     [](const Instruction&, Mask& m) { m.oracle = Oracle::WithoutPrefix; }},
    {DeliberateDifference::UndefinedEDDoNothing, "ED 4E/6E/70/71 do nothing",
     [](const Instruction& ins) { return ins.kind == Kind::ED && isUndefinedEDDoingNothing(ins.op); },
     [](const Instruction&, Mask& m) { m.oracle = Oracle::Unchanged; }},
    {DeliberateDifference::HaltMovesPastHalt, "HALT leaves PC after it",
     [](const Instruction& ins) { return ins.kind == Kind::Base && ins.op == 0x76; },
     [](const Instruction&, Mask& m) { m.pcAfterHalt = true; }},
};

Mask maskFor(const Instruction& ins) {
    Mask mask;
    for (MaskRule& rule : maskTable) {
        if (rule.applies(ins)) {
            rule.apply(ins, mask);
            ++rule.hits;
        }
    }
    return mask;
}

// Our coarse cycle charge for one step (CoarseCycles).
uint64_t expectedCycles(const Instruction& ins, const State& before, const State& after, int length) {
    switch (ins.kind) {
    case Kind::CB:
    case Kind::IndexedCB:
    case Kind::Indexed:
        return 0;
    case Kind::ED:
        return isRepeatingBlock(ins) && after.PC == uint16_t(before.PC + length - 2) ? 5 : 0;
    case Kind::Base:
        break;
    }
    if (ins.op == 0x10)
        return after.BC >> 8 != 0 ? 9 : 4;
    if (ins.op == 0x20 || ins.op == 0x28 || ins.op == 0x30 || ins.op == 0x38) {
        const uint8_t bit = ins.y() < 6 ? FlagZ : FlagC;
        const bool set = before.F & bit;
        return set == bool(ins.y() & 1) ? 9 : 4;
    }
    return 4;
}

// R after `bytes` fetches (RCountsFetchedBytes).
uint8_t advancedR(uint8_t r, int bytes) { return uint8_t((r & 0x80) | ((r + bytes) & 0x7F)); }

// ------------------------------------------------------------ random states

std::mt19937_64 rng;

uint8_t randomByte() {
    static constexpr uint8_t special[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x0F, 0x10, 0xF0};
    const uint64_t r = rng();
    if ((r & 3) == 0)
        return special[(r >> 2) & 7];
    return uint8_t(r >> 8);
}
uint16_t randomWord() {
    const uint64_t r = rng();
    if ((r & 7) == 0) {
        static constexpr uint16_t special[] = {0x0000, 0x0001, 0x0002, 0xFFFF, 0x7FFF, 0x8000, 0x0FFF, 0x00FF};
        return special[(r >> 3) & 7];
    }
    return uint16_t(randomByte() << 8 | randomByte());
}

bool near(uint16_t a, uint16_t b, int distance) {
    const uint16_t d = uint16_t(a - b);
    return d <= distance || d >= 65536 - distance;
}

State randomState() {
    State s{};
    s.A = randomByte(), s.F = uint8_t(rng());
    s.BC = randomWord(), s.DE = randomWord(), s.HL = randomWord();
    if (rng() % 4 == 0) // short block counts and DJNZ/B edge cases
        s.BC = uint16_t((rng() % 3) << 8 | (rng() % 3 == 0 ? rng() % 3 : randomByte()));
    s.IX = randomWord(), s.IY = randomWord(), s.SP = randomWord();
    s.I = uint8_t(rng()), s.R = uint8_t(rng());
    s.afAlt = uint16_t(rng()), s.bcAlt = randomWord(), s.deAlt = randomWord(), s.hlAlt = randomWord();
    s.iff1 = rng() & 1, s.iff2 = rng() & 1;
    s.interruptMode = int(rng() % 3);
    // PC is kept away from every data address, so that the reads at PC the
    // oracle makes are exactly the instruction's bytes.
    do {
        s.PC = rng() % 16 == 0 ? uint16_t(0xFFFC + rng() % 4) : uint16_t(rng());
        if (rng() % 2)
            s.PC = uint16_t(rng());
    } while (near(s.PC, s.HL, 300) || near(s.PC, s.BC, 300) || near(s.PC, s.DE, 300) ||
             near(s.PC, s.SP, 300) || near(s.PC, s.IX, 300) || near(s.PC, s.IY, 300));
    return s;
}

// --------------------------------------------------------------- one test

struct GroupResult {
    long tests = 0;
    long failures = 0;
    int opcodes = 0;
    int failedOpcodes = 0;
};

// The first mismatch of each opcode is printed, up to a limit in all.
int printedFailures = 0;
bool printedThisOpcode = false;
constexpr int MaxPrintedFailures = 100;

// Whether a mismatch is to be printed; counts it when it is.
bool printThisMismatch() {
    if (printedThisOpcode || printedFailures >= MaxPrintedFailures)
        return false;
    ++printedFailures;
    printedThisOpcode = true;
    return true;
}

std::string hexBytes(const uint8_t* bytes, int n) {
    std::string text;
    char buf[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
        text += buf;
    }
    return text;
}

// The instruction from its last index prefix on: z80ex names a redundant
// prefix on its own.
std::string mnemonic(const Instruction& ins) {
    static const uint8_t* source;
    source = ins.bytes + (ins.indexPrefixes > 1 ? ins.indexPrefixes - 1 : 0);
    char text[64];
    int t1, t2;
    z80ex_dasm(text, sizeof text, 0, &t1, &t2,
               [](Z80EX_WORD address, void*) -> Z80EX_BYTE { return source[address % 4]; }, 0, nullptr);
    return text;
}

// Whether one test agreed, and the lines that say where it did not.
struct Report {
    bool ok = true;
    std::string lines;
    void check(const char* name, unsigned ours, unsigned expected, const char* rule = "") {
        if (ours == expected)
            return;
        ok = false;
        char buf[160];
        std::snprintf(buf, sizeof buf, "    %-8s ours %04X  expected %04X %s\n", name, ours, expected, rule);
        lines += buf;
    }
};

void clearAccessLogs() {
    oursLog = {};
    oracleLog = {};
    oracleWriteCount = 0;
}

void restoreMemory(bool fully, const uint16_t* extra, int extraCount) {
    if (fully) {
        std::memcpy(cpu.memory, background, sizeof background);
        std::memcpy(oracleMemory, background, sizeof background);
        return;
    }
    for (int i = 0; i < oracleWriteCount; ++i) {
        cpu.memory[oracleWrites[i]] = background[oracleWrites[i]];
        oracleMemory[oracleWrites[i]] = background[oracleWrites[i]];
    }
    for (int i = 0; i < extraCount; ++i) {
        cpu.memory[extra[i]] = background[extra[i]];
        oracleMemory[extra[i]] = background[extra[i]];
    }
}

void installOurPorts() {
    cpu.readPort = [](uint16_t port) {
        const uint8_t value = portValue(port);
        oursLog.add({port, value, false});
        return value;
    };
    cpu.writePort = [](uint16_t port, uint8_t value) { oursLog.add({port, value, true}); };
}

// Runs one instruction (prefix bytes given, operand bytes random) on both
// cores; returns true when they agree outside the mask.
bool runOne(const uint8_t* fixed, int fixedCount) {
    State before = randomState();
    uint8_t bytes[InstructionBytes];
    for (int i = 0; i < InstructionBytes; ++i)
        bytes[i] = i < fixedCount ? fixed[i] : randomByte();
    // An operand word that points back at the instruction would make data
    // reads look like instruction fetches.
    for (int i = fixedCount; i + 1 < InstructionBytes; ++i) {
        while (near(uint16_t(bytes[i + 1] << 8 | bytes[i]), uint16_t(before.PC + 4), 12))
            bytes[i + 1] = uint8_t(rng());
    }
    const Instruction ins = decode(bytes);
    const Mask mask = maskFor(ins);

    uint16_t touched[InstructionBytes + 1];
    int touchedCount = 0;
    for (int i = 0; i < InstructionBytes; ++i) {
        const uint16_t address = uint16_t(before.PC + i);
        cpu.memory[address] = oracleMemory[address] = bytes[i];
        touched[touchedCount++] = address;
    }
    if (rng() % 4 == 0) { // (HL) equal to A: compare matches, CPIR stops
        cpu.memory[before.HL] = oracleMemory[before.HL] = before.A;
        touched[touchedCount++] = before.HL;
    }
    portSalt = uint32_t(rng());
    clearAccessLogs();

    // Ours.
    writeOurs(before);
    cpu.step();
    const State ours = readOurs();

    // The oracle.
    State expected = before;
    int length = 0;
    bool oracleRan = true;
    if (mask.oracle == Oracle::Unchanged) {
        length = ins.indexPrefixes + 2;
        expected.PC = uint16_t(before.PC + length);
    } else {
        const int skip = mask.oracle == Oracle::WithoutPrefix ? ins.indexPrefixes : 0;
        const uint16_t start = uint16_t(before.PC + skip);
        writeOracle(before, start);
        nextFetch = start;
        fetchedBytes = 0;
        countingFetches = true;
        oracleRan = runOracleInstruction();
        countingFetches = false;
        length = skip + fetchedBytes;
        expected = readOracle();
    }

    Report report;
    if (!oracleRan) {
        report.ok = false;
        report.lines += "    z80ex did not complete the instruction\n";
    }

    report.check("F", ours.F & mask.flagsCompared, expected.F & mask.flagsCompared, "(compared bits)");
    if (mask.flagBits53OwnRule) {
        const uint8_t kept = flagEffect(ins) == FlagEffect::SetsNamed ? before.F & UncomputedFlagBits : 0;
        report.check("F 5/3", ours.F & UncomputedFlagBits, kept, "(own rule: 0 or kept)");
    }
    if (mask.flagsBlockIOOwnRule)
        report.check("F", ours.F, (ours.BC >> 8) == 0 ? BlockIOFlagsBZero : BlockIOFlagsBNonZero,
                     "(own rule: 0x42 / 0x02)");
    if (mask.sMustBeClear)
        report.check("F S", ours.F & FlagS, 0, "(own rule: S stays 0)");

    State regsExpected = expected;
    if (mask.registerKept >= 0) {
        // The register the Z80 would copy the result into keeps its value.
        auto setByte = [](uint16_t& pair, bool high, uint8_t v) {
            pair = high ? uint16_t((pair & 0x00FF) | v << 8) : uint16_t((pair & 0xFF00) | v);
        };
        switch (mask.registerKept) {
        case 0: setByte(regsExpected.BC, true, uint8_t(before.BC >> 8)); break;
        case 1: setByte(regsExpected.BC, false, uint8_t(before.BC)); break;
        case 2: setByte(regsExpected.DE, true, uint8_t(before.DE >> 8)); break;
        case 3: setByte(regsExpected.DE, false, uint8_t(before.DE)); break;
        case 4: setByte(regsExpected.HL, true, uint8_t(before.HL >> 8)); break;
        case 5: setByte(regsExpected.HL, false, uint8_t(before.HL)); break;
        default: regsExpected.A = before.A; break;
        }
    }
    report.check("A", ours.A, regsExpected.A, mask.registerKept == 7 ? "(own rule: no register copy)" : "");
    report.check("BC", ours.BC, regsExpected.BC);
    report.check("DE", ours.DE, regsExpected.DE);
    report.check("HL", ours.HL, regsExpected.HL);
    report.check("IX", ours.IX, expected.IX);
    report.check("IY", ours.IY, expected.IY);
    report.check("SP", ours.SP, expected.SP);
    if (mask.pcAfterHalt)
        report.check("PC", ours.PC, uint16_t(before.PC + length), "(own rule: after the HALT)");
    else
        report.check("PC", ours.PC, expected.PC);
    report.check("I", ours.I, expected.I);
    const bool loadsR = ins.kind == Kind::ED && ins.op == 0x4F;
    report.check("R", ours.R, loadsR ? before.A : advancedR(before.R, length), "(own rule: every fetched byte)");
    report.check("AF'", ours.afAlt, expected.afAlt);
    report.check("BC'", ours.bcAlt, expected.bcAlt);
    report.check("DE'", ours.deAlt, expected.deAlt);
    report.check("HL'", ours.hlAlt, expected.hlAlt);
    report.check("IFF1", ours.iff1, expected.iff1);
    report.check("IFF2", ours.iff2, expected.iff2);
    report.check("IM", unsigned(ours.interruptMode), unsigned(expected.interruptMode));
    report.check("halted", ours.halted, expected.halted);
    report.check("cycles", unsigned(ours.cycles - before.cycles),
                 unsigned(expectedCycles(ins, before, ours, length)), "(own rule: coarse cycles)");

    // Port traffic, in order.
    if (mask.outputPortOldBC) {
        for (int i = 0; i < oracleLog.portCount && i < MaxAccesses; ++i)
            if (oracleLog.ports[i].write)
                oracleLog.ports[i].port = before.BC; // own rule: the B before the decrement
    }
    bool portsEqual = oursLog.portCount == oracleLog.portCount;
    for (int i = 0; portsEqual && i < oursLog.portCount && i < MaxAccesses; ++i)
        portsEqual = oursLog.ports[i] == oracleLog.ports[i];
    if (!portsEqual) {
        report.ok = false;
        auto describe = [](const AccessLog& log) {
            std::string text;
            char buf[32];
            for (int i = 0; i < log.portCount && i < MaxAccesses; ++i) {
                std::snprintf(buf, sizeof buf, "%s %04X=%02X ", log.ports[i].write ? "out" : "in",
                              log.ports[i].port, log.ports[i].value);
                text += buf;
            }
            return text.empty() ? std::string("none") : text;
        };
        report.lines += "    ports    ours " + describe(oursLog) + " expected " + describe(oracleLog) + "\n";
    }

    // Memory: the whole 64 KiB.
    const bool memoryEqual = std::memcmp(cpu.memory, oracleMemory, sizeof oracleMemory) == 0;
    if (!memoryEqual) {
        report.ok = false;
        int shown = 0;
        for (int a = 0; a < 65536 && shown < 4; ++a) {
            if (cpu.memory[a] != oracleMemory[a]) {
                char buf[80];
                std::snprintf(buf, sizeof buf, "    mem[%04X] ours %02X  expected %02X\n", a, cpu.memory[a],
                              oracleMemory[a]);
                report.lines += buf;
                ++shown;
            }
        }
    }

    if (!report.ok && printThisMismatch()) {
        std::printf("MISMATCH %s(%s) at PC=%04X A=%02X F=%02X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X "
                    "SP=%04X R=%02X iff=%d%d IM%d\n%s",
                    hexBytes(bytes, InstructionBytes).c_str(), mnemonic(ins).c_str(), before.PC, before.A, before.F,
                    before.BC, before.DE, before.HL, before.IX, before.IY, before.SP, before.R, before.iff1,
                    before.iff2, before.interruptMode, report.lines.c_str());
    }
    restoreMemory(!memoryEqual, touched, touchedCount);
    return report.ok;
}

void newBackground() {
    for (int i = 0; i < 65536; i += 8) {
        const uint64_t r = rng();
        std::memcpy(background + i, &r, 8);
    }
    std::memcpy(cpu.memory, background, sizeof background);
    std::memcpy(oracleMemory, background, sizeof background);
}

// Runs `states` tests of one opcode on a fresh memory background; each test
// returns whether the two cores agreed.
template <typename Test>
void runOpcode(GroupResult& result, int states, Test test) {
    newBackground();
    printedThisOpcode = false;
    long failures = 0;
    for (int i = 0; i < states; ++i)
        if (!test())
            ++failures;
    result.tests += states;
    result.failures += failures;
    ++result.opcodes;
    if (failures)
        ++result.failedOpcodes;
}

// ------------------------------------------------------------- interrupts

// acceptInterrupt against z80ex_int after a NOP or a HALT, in each mode. The
// bus byte given to z80ex is RST 38 in IM 0 (InterruptMode0AsMode1) and 0xFE
// in IM 2 (InterruptMode2VectorFE). R is not advanced (InterruptKeepsR) and
// the charge is 2 (CoarseCycles).
bool runInterrupt(int mode, bool afterHalt) {
    State before = randomState();
    before.iff1 = before.iff2 = 1;
    before.interruptMode = mode;
    const uint8_t op = afterHalt ? 0x76 : 0x00;
    cpu.memory[before.PC] = oracleMemory[before.PC] = op;
    const uint16_t vector = uint16_t(before.I << 8 | 0xFE);
    clearAccessLogs();
    interruptBusByte = mode == 2 ? 0xFE : 0xFF;

    writeOurs(before);
    cpu.step();
    cpu.acceptInterrupt();
    const State ours = readOurs();

    writeOracle(before, before.PC);
    runOracleInstruction();
    const int accepted = z80ex_int(oracle);
    const State expected = readOracle();

    Report report;
    report.ok = accepted != 0;
    report.check("PC", ours.PC, expected.PC);
    report.check("SP", ours.SP, expected.SP);
    report.check("IFF1", ours.iff1, expected.iff1);
    report.check("IFF2", ours.iff2, expected.iff2);
    report.check("halted", ours.halted, expected.halted);
    report.check("F", ours.F, expected.F);
    report.check("R", ours.R, advancedR(before.R, 1), "(own rule: interrupt keeps R)");
    report.check("cycles", unsigned(ours.cycles - before.cycles), 4 + 2, "(own rule: 4 + 2)");
    const bool memoryEqual = std::memcmp(cpu.memory, oracleMemory, sizeof oracleMemory) == 0;
    if (!memoryEqual)
        report.check("memory", 1, 0, "(pushed return address)");
    if (oursLog.portCount != 0)
        report.check("ports", unsigned(oursLog.portCount), 0);
    if (!report.ok && printThisMismatch()) {
        std::printf("MISMATCH interrupt IM%d after %s at PC=%04X SP=%04X I=%02X (z80ex %s)\n%s", mode,
                    afterHalt ? "HALT" : "NOP", before.PC, before.SP, before.I, accepted ? "accepted" : "refused",
                    report.lines.c_str());
    }
    const uint16_t touched[] = {before.PC, vector};
    restoreMemory(!memoryEqual, touched, 2);
    return report.ok;
}

// Whether each core accepts an interrupt after EI, after the instruction
// that follows it (NOP, or another EI that renews the delay), and once more
// after a NOP. In IM 1 both take it at 0038h.
bool runInterruptAfterEI(bool secondEI) {
    State before = randomState();
    before.iff1 = before.iff2 = 0;
    before.interruptMode = 1;
    const uint8_t program[] = {0xFB, uint8_t(secondEI ? 0xFB : 0x00), 0x00};
    for (int i = 0; i < 3; ++i)
        cpu.memory[uint16_t(before.PC + i)] = oracleMemory[uint16_t(before.PC + i)] = program[i];
    clearAccessLogs();
    interruptBusByte = 0xFF;
    writeOurs(before);
    writeOracle(before, before.PC);

    Report report;
    bool accepted = false;
    for (int i = 0; i < 3 && !accepted; ++i) {
        cpu.step();
        runOracleInstruction();
        const bool oursAccepts = cpu.acceptsInterrupts();
        accepted = z80ex_int(oracle) != 0;
        static const char* const names[] = {"after EI", "after 2nd", "after 3rd"};
        report.check(names[i], oursAccepts, accepted);
        if (oursAccepts)
            cpu.acceptInterrupt();
    }
    if (accepted) {
        const State ours = readOurs(), expected = readOracle();
        report.check("PC", ours.PC, expected.PC);
        report.check("SP", ours.SP, expected.SP);
    }
    const bool memoryEqual = std::memcmp(cpu.memory, oracleMemory, sizeof oracleMemory) == 0;
    if (!memoryEqual)
        report.check("memory", 1, 0, "(pushed return address)");
    if (!report.ok && printThisMismatch())
        std::printf("MISMATCH interrupt after EI; %s at PC=%04X\n%s", secondEI ? "EI" : "NOP", before.PC,
                    report.lines.c_str());
    const uint16_t touched[] = {before.PC, uint16_t(before.PC + 1), uint16_t(before.PC + 2)};
    restoreMemory(!memoryEqual, touched, 3);
    return report.ok;
}

void runInterrupts(GroupResult& result, int states) {
    for (int mode = 0; mode < 3; ++mode)
        for (bool afterHalt : {false, true})
            runOpcode(result, states, [&] { return runInterrupt(mode, afterHalt); });
    for (bool secondEI : {false, true})
        runOpcode(result, states, [&] { return runInterruptAfterEI(secondEI); });
}

// ------------------------------------------------------------------ groups

struct Group {
    const char* name;
    void (*run)(GroupResult&, int states);
};

void runPrefixed(GroupResult& r, int states, std::initializer_list<uint8_t> prefix, bool skipPrefixBytes) {
    uint8_t fixed[4];
    int n = 0;
    for (uint8_t b : prefix)
        fixed[n++] = b;
    for (int op = 0; op < 256; ++op) {
        if (skipPrefixBytes && (op == 0xCB || op == 0xDD || op == 0xED || op == 0xFD))
            continue;
        fixed[n] = uint8_t(op);
        runOpcode(r, states, [&] { return runOne(fixed, n + 1); });
    }
}

void runIndexedCB(GroupResult& r, int states, uint8_t prefix) {
    for (int op = 0; op < 256; ++op) {
        // DD CB d op: d stays random, op is the fourth byte.
        runOpcode(r, states, [&] {
            const uint8_t fixed[4] = {prefix, 0xCB, randomByte(), uint8_t(op)};
            return runOne(fixed, 4);
        });
    }
}

const Group groups[] = {
    {"base", [](GroupResult& r, int s) { runPrefixed(r, s, {}, true); }},
    {"cb", [](GroupResult& r, int s) { runPrefixed(r, s, {0xCB}, false); }},
    {"ed", [](GroupResult& r, int s) { runPrefixed(r, s, {0xED}, false); }},
    {"dd", [](GroupResult& r, int s) { runPrefixed(r, s, {0xDD}, true); }},
    {"fd", [](GroupResult& r, int s) { runPrefixed(r, s, {0xFD}, true); }},
    {"ddcb", [](GroupResult& r, int s) { runIndexedCB(r, s, 0xDD); }},
    {"fdcb", [](GroupResult& r, int s) { runIndexedCB(r, s, 0xFD); }},
    {"chains",
     [](GroupResult& r, int s) {
         // Prefix chains: the last index prefix decides; DD ED runs the ED instruction.
         const int fewer = s / 3 > 0 ? s / 3 : 1;
         runPrefixed(r, fewer, {0xDD, 0xDD}, false);
         runPrefixed(r, fewer, {0xDD, 0xFD}, false);
         runPrefixed(r, fewer, {0xFD, 0xDD}, false);
         runPrefixed(r, fewer, {0xFD, 0xFD}, false);
         runPrefixed(r, fewer, {0xDD, 0xED}, false);
         runPrefixed(r, fewer, {0xFD, 0xED}, false);
     }},
    {"interrupts", runInterrupts},
};

long argumentOrEnvironment(int argc, char** argv, const char* option, const char* variable, long fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return std::strtol(argv[i + 1], nullptr, 0);
    if (const char* value = std::getenv(variable))
        return std::strtol(value, nullptr, 0);
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    const long states = argumentOrEnvironment(argc, argv, "--states", "CORVEL_DIFF_STATES", 300);
    const long seed = argumentOrEnvironment(argc, argv, "--seed", "CORVEL_DIFF_SEED", 20240601);
    std::string only = "all";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--group") == 0)
            only = argv[i + 1];

    oracle = z80ex_create(oracleRead, nullptr, oracleWrite, nullptr, oraclePortRead, nullptr, oraclePortWrite,
                          nullptr, oracleInterruptRead, nullptr);
    z80ex_set_reti_callback(oracle, oracleReti, nullptr);
    installOurPorts();

    std::printf("differential test against z80ex: seed %ld, %ld states per opcode\n", seed, states);
    long totalFailures = 0;
    bool anyGroup = false;
    for (const Group& group : groups) {
        if (only != "all" && only != group.name)
            continue;
        anyGroup = true;
        uint64_t groupSeed = uint64_t(seed);
        for (const char* c = group.name; *c; ++c)
            groupSeed = groupSeed * 131 + uint8_t(*c);
        rng.seed(groupSeed);
        GroupResult result;
        group.run(result, int(states));
        std::printf("%-10s %4d opcodes, %8ld tests, %6ld mismatches in %d opcodes\n", group.name, result.opcodes,
                    result.tests, result.failures, result.failedOpcodes);
        totalFailures += result.failures;
    }
    if (!anyGroup) {
        std::fprintf(stderr, "unknown group '%s'\n", only.c_str());
        return 2;
    }
    std::printf("mask table (deliberate differences, hits):\n");
    for (const MaskRule& rule : maskTable)
        std::printf("  %-40s %ld\n", rule.name, rule.hits);
    z80ex_destroy(oracle);
    std::printf(totalFailures ? "FAILED: %ld mismatches\n" : "all agree (%ld mismatches)\n", totalFailures);
    return totalFailures ? 1 : 0;
}
