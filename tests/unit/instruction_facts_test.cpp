// The length and kind of an instruction (instructionAt), as the debugger asks
// for them: a table of instructions, and a sweep that holds every kind to what
// one step of the processor does with it.

#include "cpu/decode_facts.h"
#include "cpu/disassembler.h"
#include "cpu_test_support.h"

#include <vector>

namespace corvel::testing {
namespace {

using Kind = InstructionKind;

// Builds count copies of byte followed by tail: repeated(0xDD, 3, {0xCD, 0x34, 0x12}) gives DD DD
// DD CD 34 12. The prefix runs around MaxIndexPrefixesPerStep are made with it.
std::vector<uint8_t> repeated(uint8_t byte, int count, std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes(size_t(count), byte);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Writes the bytes into a fresh Z80Cpu's memory from address on, then decodes at the first of
// them. The uint16_t address wraps while writing, and subtracting the size takes it back: three
// bytes at 0xFFFE leave address at 0x0001, and 0x0001 - 3 cast to uint16_t is 0xFFFE again.
InstructionFacts factsOf(const std::vector<uint8_t>& bytes, uint16_t address = 0x1000) {
    auto cpu = std::make_unique<Z80Cpu>();
    for (uint8_t byte : bytes)
        cpu->memory[address++] = byte;
    return instructionAt(cpu->memory, uint16_t(address - bytes.size()));
}

TEST(InstructionFacts, LengthAndKindOfEachForm) {
    // The number of index prefixes one step accepts. A run of exactly Limit still reaches the
    // instruction after it. A run of Limit + 1 is expected to decode as Limit bytes of kind Other,
    // because the step ends inside the prefixes.
    constexpr int Limit = MaxIndexPrefixesPerStep;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t length;
        Kind kind;
    } cases[] = {
        {"NOP", {0x00}, 1, Kind::Other},
        {"LD BC,nn", {0x01, 0x34, 0x12}, 3, Kind::Other},
        {"HALT", {0x76}, 1, Kind::Halt},
        {"CALL nn", {0xCD, 0x34, 0x12}, 3, Kind::Call},
        {"CALL NZ,nn", {0xC4, 0x34, 0x12}, 3, Kind::Call},
        {"CALL M,nn", {0xFC, 0x34, 0x12}, 3, Kind::Call},
        {"RST 0x00", {0xC7}, 1, Kind::Restart},
        {"RST 0x38", {0xFF}, 1, Kind::Restart},
        {"RET", {0xC9}, 1, Kind::Return},
        {"RET Z", {0xC8}, 1, Kind::Return},
        {"RETI", {0xED, 0x4D}, 2, Kind::Return},
        {"RETN", {0xED, 0x45}, 2, Kind::Return},
        {"RETN (ED 7D)", {0xED, 0x7D}, 2, Kind::Return},
        {"JP nn", {0xC3, 0x34, 0x12}, 3, Kind::Jump},
        {"JP PE,nn", {0xEA, 0x34, 0x12}, 3, Kind::Jump},
        {"JR e", {0x18, 0xFE}, 2, Kind::Jump},
        {"JR NC,e", {0x30, 0x05}, 2, Kind::Jump},
        {"DJNZ e", {0x10, 0xFE}, 2, Kind::Jump},
        {"JP (HL)", {0xE9}, 1, Kind::Jump},
        {"JP (IX)", {0xDD, 0xE9}, 2, Kind::Jump},
        {"JP (IY)", {0xFD, 0xE9}, 2, Kind::Jump},
        {"LDIR", {0xED, 0xB0}, 2, Kind::RepeatingBlock},
        {"CPDR", {0xED, 0xB9}, 2, Kind::RepeatingBlock},
        {"OTIR", {0xED, 0xB3}, 2, Kind::RepeatingBlock},
        {"LDI: no repeat", {0xED, 0xA0}, 2, Kind::Other},
        {"OUTD: no repeat", {0xED, 0xAB}, 2, Kind::Other},
        {"LD (nn),BC", {0xED, 0x43, 0x00, 0x80}, 4, Kind::Other},
        {"ED pair doing nothing", {0xED, 0x00}, 2, Kind::Other},
        {"ED CB doing nothing", {0xED, 0xCB}, 2, Kind::Other},
        {"CB rotation", {0xCB, 0x00}, 2, Kind::Other},
        {"CB BIT on (HL)", {0xCB, 0x46}, 2, Kind::Other},
        {"CB C9 is no return", {0xCB, 0xC9}, 2, Kind::Other},
        {"LD IX,nn", {0xDD, 0x21, 0x34, 0x12}, 4, Kind::Other},
        {"LD (IX+d),n", {0xDD, 0x36, 0x05, 0x44}, 4, Kind::Other},
        {"DD CB d op", {0xDD, 0xCB, 0x05, 0x46}, 4, Kind::Other},
        {"FD CB d op: the op byte CD is no call", {0xFD, 0xCB, 0x05, 0xCD}, 4, Kind::Other},
        {"DD before CALL runs CALL", {0xDD, 0xCD, 0x34, 0x12}, 4, Kind::Call},
        {"FD before RST", {0xFD, 0xD7}, 2, Kind::Restart},
        {"DD before RET", {0xDD, 0xC9}, 2, Kind::Return},
        {"DD before HALT", {0xDD, 0x76}, 2, Kind::Halt},
        {"DD ED: the ED instruction", {0xDD, 0xED, 0xB0}, 3, Kind::RepeatingBlock},
        {"DD FD chain: the last chooses", {0xDD, 0xFD, 0x21, 0x34, 0x12}, 5, Kind::Other},
        {"FD DD chain before CALL", {0xFD, 0xDD, 0xCD, 0x34, 0x12}, 5, Kind::Call},
        {"FD DD chain before DD CB d op", {0xFD, 0xDD, 0xCB, 0xFE, 0x46}, 5, Kind::Other},
        {"a run at the limit before CALL", repeated(0xDD, Limit, {0xCD, 0x34, 0x12}),
         uint32_t(Limit + 3), Kind::Call},
        {"a run past the limit before CALL: the step ends in the prefixes",
         repeated(0xDD, Limit + 1, {0xCD, 0x34, 0x12}), uint32_t(Limit), Kind::Other},
        {"a long mixed run before LDIR", repeated(0xFD, 30, {0xDD, 0xED, 0xB0}), uint32_t(Limit),
         Kind::Other},
    };
    // Each row is decoded at 0x1000, and its name goes with every failure so that a broken row
    // names itself.
    for (const auto& c : cases) {
        const InstructionFacts facts = factsOf(c.bytes);
        EXPECT_EQ(facts.length, c.length) << c.name;
        EXPECT_EQ(int(facts.kind), int(c.kind)) << c.name;
    }
}

// An instruction near the top of memory reads its later bytes from 0x0000 on, and its length stays
// the same. CALL at 0xFFFE takes its operand from 0xFFFF and 0x0000, and DD CB d op at 0xFFFD ends
// at 0x0000.
TEST(InstructionFacts, OperandsWrapAroundTheAddressSpace) {
    const InstructionFacts call = factsOf({0xCD, 0x34, 0x12}, 0xFFFE);
    EXPECT_EQ(call.length, 3u);
    EXPECT_EQ(int(call.kind), int(Kind::Call));
    const InstructionFacts indexed = factsOf({0xDD, 0xCB, 0x05, 0x46}, 0xFFFD);
    EXPECT_EQ(indexed.length, 4u);
}

// What one step does from a fixed state: where PC went, whether it pushed the
// address after the instruction or popped the stacked one, and whether it
// halted.
struct StepOutcome {
    // pc and sp are read after the step. pushed is the little-endian word at the new SP, so after
    // CALL or RST it is the return address.
    uint16_t pc, sp, pushed;
    bool halted;
};

// At is where the instruction goes and Stack is SP before the step. Stacked is the word stored at
// Stack, which gives a return a known target away from At and from the instruction after it.
constexpr uint16_t At = 0x1000, Stack = 0xF000, Stacked = 0x5000;

// Sets up the fixed state: the bytes at At, Stacked at Stack with its low byte first, and flags
// from the caller. It then runs one step. With flags 0x00 every condition that needs a clear flag
// holds; with 0xFF every condition that needs a set flag holds.
StepOutcome stepFrom(const std::vector<uint8_t>& bytes, uint8_t flags) {
    auto cpu = std::make_unique<Z80Cpu>();
    for (size_t i = 0; i < bytes.size(); ++i)
        cpu->memory[At + i] = bytes[i];
    cpu->memory[Stack] = uint8_t(Stacked & 0xFF);
    cpu->memory[Stack + 1] = uint8_t(Stacked >> 8);
    cpu->PC = At;
    cpu->SP = Stack;
    cpu->F = flags;
    cpu->A = 0x55;
    cpu->BC = 0x0202; // DJNZ taken; the block instructions go round again
    // HL, IX and IY point to three different addresses away from At, so JP (HL), JP (IX) and JP
    // (IY) each land somewhere other than the next instruction.
    cpu->HL = 0x2000;
    cpu->IX = 0x3000;
    cpu->IY = 0x3100;
    cpu->step();
    // SP + 1 is wrapped to 16 bits, so a stack pointer of 0xFFFF reads its high byte from 0x0000.
    const uint16_t top = uint16_t(cpu->memory[cpu->SP] | cpu->memory[uint16_t(cpu->SP + 1)] << 8);
    return {cpu->PC, cpu->SP, top, cpu->halted != 0};
}

// Each kind against the step, with every flag clear and then every flag set,
// so that each conditional form is taken once: an instruction of kind Other
// always goes on after itself, and each other kind does what it says.
void checkAgainstTheStep(const std::vector<uint8_t>& bytes) {
    auto memory = std::make_unique<Z80Cpu>();
    for (size_t i = 0; i < bytes.size(); ++i)
        memory->memory[At + i] = bytes[i];
    const InstructionFacts facts = instructionAt(memory->memory, At);
    // next is where a step that does not change the flow must end.
    const uint16_t next = uint16_t(At + facts.length);
    // One run has every flag clear and the other every flag set. CALL NZ,nn is taken in the first,
    // CALL Z,nn in the second, and an unconditional form in both.
    const StepOutcome outcomes[2] = {stepFrom(bytes, 0x00), stepFrom(bytes, 0xFF)};
    bool flowChanged = false;
    for (const StepOutcome& o : outcomes) {
        if (o.pc == next)
            continue;
        flowChanged = true;
        // A run that leaves the straight path must match the kind. A call or restart lowers SP by
        // two to 0xEFFE and pushes next. A return goes to Stacked with SP at 0xF002. A jump leaves
        // SP alone. A repeating block goes back to At.
        switch (facts.kind) {
        case Kind::Call:
        case Kind::Restart:
            EXPECT_EQ(o.sp, uint16_t(Stack - 2));
            EXPECT_EQ(o.pushed, next);
            break;
        case Kind::Return:
            EXPECT_EQ(o.pc, Stacked);
            EXPECT_EQ(o.sp, uint16_t(Stack + 2));
            break;
        case Kind::Jump: EXPECT_EQ(o.sp, Stack); break;
        case Kind::RepeatingBlock: EXPECT_EQ(o.pc, At); break;
        case Kind::Other:
        case Kind::Halt: ADD_FAILURE() << "went to " << std::hex << o.pc << " instead of " << next; break;
        }
    }
    // A conditional form counts as changing the flow because one of the two runs takes it. Two
    // cases fail here: a flow-changing kind that stayed on the straight path in both runs, and an
    // Other or Halt that left it.
    const bool leavesTheWayOn = facts.kind != Kind::Other && facts.kind != Kind::Halt;
    EXPECT_EQ(flowChanged, leavesTheWayOn) << "went on after itself every time";
    EXPECT_EQ(outcomes[0].halted, facts.kind == Kind::Halt);
}

TEST(InstructionFacts, EveryKindIsWhatTheStepDoes) {
    constexpr int Limit = MaxIndexPrefixesPerStep;
    // Each head is followed by every opcode: no prefix, DD, FD, ED, CB, DD CB 05 with the opcode
    // as the op byte, an FD DD chain, and Limit - 1 FD bytes. With the last head, an opcode of DD
    // or FD makes a run of exactly Limit.
    const std::vector<std::vector<uint8_t>> heads = {
        {}, {0xDD}, {0xFD}, {0xED}, {0xCB}, {0xDD, 0xCB, 0x05}, {0xFD, 0xDD}, repeated(0xFD, Limit - 1, {}),
    };
    for (const auto& head : heads)
        for (int op = 0; op < 256; ++op) {
            std::vector<uint8_t> bytes = head;
            // The bytes 34 12 56 follow, so an address operand read right after the opcode is
            // 0x1234. That lies far from At, from the next instruction and from Stacked.
            bytes.insert(bytes.end(), {uint8_t(op), 0x34, 0x12, 0x56});
            SCOPED_TRACE(::testing::Message() << head.size() << " prefix bytes, then " << std::hex << op);
            checkAgainstTheStep(bytes);
        }
    // A run that the step cuts short.
    checkAgainstTheStep(repeated(0xDD, Limit + 1, {0xCD, 0x34, 0x12}));
}

} // namespace
} // namespace corvel::testing
