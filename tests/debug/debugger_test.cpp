// The debugger's execution control on small hand-assembled programs: step
// over, step out, run to, breakpoints with hit counts and conditions, port
// and memory-write breakpoints, and the shadow call stack.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "debugger/debugger.h"
#include "machine/machine.h"

using namespace corvel;
using namespace corvel::debug;

namespace {

class DebuggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        restoreStartState();
        startMachine(LaunchSettings{}); // port handlers; the boot program is overwritten below
        std::memset(cpu.memory, 0, sizeof cpu.memory);
        cpu.PC = 0x0000;
        cpu.SP = 0xFF00;
        debugger.attach();
    }
    void TearDown() override {
        debugger.detach();
        restoreStartState();
    }
    static void place(uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            cpu.memory[address++] = b;
    }
    // Runs slices until the debugger stops (or a bound of frames passes).
    static StopEvent runUntilStop() {
        for (int i = 0; i < 100 && debugger.running(); ++i)
            debugger.runSlice();
        std::optional<StopEvent> stop = debugger.takeStop();
        EXPECT_TRUE(stop.has_value());
        return stop.value_or(StopEvent{});
    }
};

// 0000 CALL 0010 / 0003 LD A,1 / 0005 JR 0005 ; 0010 LD B,2 / 0012 RET
void placeCallProgram() {
    cpu.memory[0x00] = 0xCD, cpu.memory[0x01] = 0x10, cpu.memory[0x02] = 0x00;
    cpu.memory[0x03] = 0x3E, cpu.memory[0x04] = 0x01;
    cpu.memory[0x05] = 0x18, cpu.memory[0x06] = 0xFE;
    cpu.memory[0x10] = 0x06, cpu.memory[0x11] = 0x02;
    cpu.memory[0x12] = 0xC9;
}

TEST_F(DebuggerTest, StepOverRunsCallsRstAndRepeatingBlocksToTheNextInstruction) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code; // at 0x0000
        uint16_t next;
    };
    const Case cases[] = {
        {"CALL nn", {0xCD, 0x10, 0x00}, 3},
        {"CALL NZ,nn (taken)", {0xC4, 0x10, 0x00}, 3},
        {"RST 10h", {0xD7}, 1},
        {"LDIR", {0xED, 0xB0}, 2},
        {"DD CALL nn", {0xDD, 0xCD, 0x10, 0x00}, 4},
        {"FD DD RST 10h", {0xFD, 0xDD, 0xD7}, 3},
        {"DD LDIR", {0xDD, 0xED, 0xB0}, 3},
    };
    for (const Case& c : cases) {
        SetUp();
        place(0x0000, c.code);
        place(0x0010, {0x06, 0x02, 0xC9}); // LD B,2 / RET
        cpu.HL = 0x8000, cpu.DE = 0x9000, cpu.BC = 5;
        debugger.stepOver();
        StopEvent stop = runUntilStop();
        EXPECT_EQ(stop.reason, StopReason::Step) << c.name;
        EXPECT_EQ(cpu.PC, c.next) << c.name;
        EXPECT_EQ(cpu.SP, 0xFF00) << c.name;
        TearDown();
    }
}

TEST_F(DebuggerTest, StepOverOfARecursiveCallWaitsForTheSameStackLevel) {
    // 0000 CALL 0010 / 0003 HALT ; 0010 DEC A / 0011 RET Z / 0012 CALL 0010 / 0015 RET
    place(0x0000, {0xCD, 0x10, 0x00, 0x76});
    place(0x0010, {0x3D, 0xC8, 0xCD, 0x10, 0x00, 0xC9});
    cpu.A = 3;
    debugger.stepInstruction();
    runUntilStop();
    debugger.stepInstruction();
    runUntilStop();
    debugger.stepInstruction();
    runUntilStop();
    ASSERT_EQ(cpu.PC, 0x0012); // at the inner CALL
    const uint16_t level = cpu.SP;
    debugger.stepOver();
    runUntilStop();
    EXPECT_EQ(cpu.PC, 0x0015);
    EXPECT_EQ(cpu.SP, level);
    EXPECT_EQ(cpu.A, 0);
}

TEST_F(DebuggerTest, StepOutReturnsToTheCallerAndTheShadowStackFollows) {
    placeCallProgram();
    debugger.stepInstruction();
    runUntilStop();
    ASSERT_EQ(cpu.PC, 0x0010);
    ASSERT_EQ(debugger.callStack().size(), 1u);
    EXPECT_EQ(debugger.callStack()[0].callSite, 0x0000);
    EXPECT_EQ(debugger.callStack()[0].returnAddress, 0x0003);
    debugger.stepOut();
    StopEvent stop = runUntilStop();
    EXPECT_EQ(stop.reason, StopReason::Step);
    EXPECT_EQ(cpu.PC, 0x0003);
    EXPECT_EQ(cpu.B, 2);
    EXPECT_TRUE(debugger.callStack().empty());
}

TEST_F(DebuggerTest, StepOutIsNotFooledByARoutineThatPopsItsReturnAddress) {
    // 0000 CALL 0010 / 0003 LD A,1 / 0005 JR 0005
    // 0010 POP HL / 0011 INC HL / 0012 INC HL / 0013 JP (HL): returns two bytes late, to 0005.
    place(0x0000, {0xCD, 0x10, 0x00, 0x3E, 0x01, 0x18, 0xFE});
    place(0x0010, {0xE1, 0x23, 0x23, 0xE9});
    debugger.stepInstruction();
    runUntilStop();
    debugger.stepOut();
    StopEvent stop = runUntilStop();
    // The routine is left by the jump after its return address was popped:
    // the stop comes where the jump went, not inside the routine, nor never
    // (waiting for a RET that does not come).
    EXPECT_EQ(stop.reason, StopReason::Step);
    EXPECT_EQ(cpu.PC, 0x0005);
    EXPECT_TRUE(debugger.callStack().empty());
}

// The epilogues sdcc 4.2 writes (-mz80, with and without --stack-auto,
// --fomit-frame-pointer and --sdcccall 0) for functions with arguments on the
// stack and locals: the callee pops its return address into HL, drops the
// arguments and jumps back. Step out stops in the caller after the call, and
// the caller's frame stays on the shadow stack all the way.
TEST_F(DebuggerTest, StepOutThroughTheEpiloguesOfCFunctions) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> arguments; // pushed by the caller before the call
        std::initializer_list<uint8_t> body;      // the callee at 0x0020, from its first instruction
    };
    const Case cases[] = {
        // char f(char a, char b, char c): POP HL / INC SP / JP (HL)
        {"pop hl, inc sp, jp (hl)", {0xF5, 0x33 /* PUSH AF / INC SP: the third char */}, {0xE1, 0x33, 0xE9}},
        // int f(int a, int b, int c, long d): PUSH IX ... POP IX / POP HL / POP AF x3 / JP (HL)
        {"pop ix, pop hl, pop af x3, jp (hl)", {0xF5, 0xF5, 0xF5},
         {0xDD, 0xE5, 0xDD, 0x21, 0x00, 0x00, 0xDD, 0x39, 0xDD, 0xE1, 0xE1, 0xF1, 0xF1, 0xF1, 0xE9}},
        // locals: PUSH IX / LD IX,0 / ADD IX,SP / 5 bytes of locals ... LD SP,IX / POP IX / POP HL / POP AF / JP (HL)
        {"ld sp,ix, pop ix, pop hl, pop af, jp (hl)", {0xF5},
         {0xDD, 0xE5, 0xDD, 0x21, 0x00, 0x00, 0xDD, 0x39, 0x3B, 0x3B, 0x3B, 0x3B, 0x3B, 0xDD, 0xF9, 0xDD, 0xE1,
          0xE1, 0xF1, 0xE9}},
        // __z88dk_callee with --sdcccall 0: POP HL / POP AF / INC SP / JP (HL)
        {"pop hl, pop af, inc sp, jp (hl)", {0xF5, 0xF5, 0x33}, {0xE1, 0xF1, 0x33, 0xE9}},
        // --fomit-frame-pointer: INC SP x5 (the locals) / POP HL / POP AF / JP (HL)
        {"inc sp x5, pop hl, pop af, jp (hl)", {0xF5},
         {0x3B, 0x3B, 0x3B, 0x3B, 0x3B, 0x33, 0x33, 0x33, 0x33, 0x33, 0xE1, 0xF1, 0xE9}},
        // the caller drops the arguments: RET
        {"ret", {0xF5}, {0xDD, 0xE5, 0xDD, 0xE1, 0xC9}},
    };
    for (const Case& c : cases) {
        SetUp();
        // 0000 CALL 0010 (main) / 0003 JR 0003; 0010 the arguments, CALL 0020 / then JR itself.
        place(0x0000, {0xCD, 0x10, 0x00, 0x18, 0xFE});
        uint16_t at = 0x0010;
        for (uint8_t b : c.arguments)
            cpu.memory[at++] = b;
        const uint16_t callSite = at;
        place(callSite, {0xCD, 0x20, 0x00, 0x18, 0xFE});
        place(0x0020, c.body);
        AddressBreakpoint inside;
        inside.id = 1;
        inside.address = 0x0020;
        debugger.setAddressBreakpoints({inside}, 1);
        debugger.resume();
        ASSERT_EQ(runUntilStop().reason, StopReason::Breakpoint) << c.name;
        ASSERT_EQ(debugger.callStack().size(), 2u) << c.name;
        const uint16_t mainStack = debugger.callStack()[0].stackPointer;
        debugger.stepOut();
        StopEvent stop = runUntilStop();
        EXPECT_EQ(stop.reason, StopReason::Step) << c.name;
        EXPECT_EQ(cpu.PC, callSite + 3) << c.name;
        ASSERT_EQ(debugger.callStack().size(), 1u) << c.name;
        EXPECT_EQ(debugger.callStack()[0].routine, 0x0010) << c.name;
        EXPECT_EQ(debugger.callStack()[0].stackPointer, mainStack) << c.name;
        TearDown();
    }
}

// Running to an address (the editor's "run to cursor") is a breakpoint there.
TEST_F(DebuggerTest, ResumeStopsAtAnAddressBreakpointPastACall) {
    placeCallProgram();
    AddressBreakpoint breakpoint;
    breakpoint.id = 3;
    breakpoint.address = 0x0012;
    debugger.setAddressBreakpoints({breakpoint}, 1);
    debugger.resume();
    StopEvent stop = runUntilStop();
    EXPECT_EQ(stop.reason, StopReason::Breakpoint);
    EXPECT_EQ(cpu.PC, 0x0012);
    EXPECT_EQ(cpu.B, 2);
}

TEST_F(DebuggerTest, BreakpointHitConditionsAndConditions) {
    // 0000 INC A / 0001 JR 0000: the breakpoint at 0000 is passed once per loop.
    struct Case {
        const char* hitCondition;
        BreakCondition condition;
        std::initializer_list<int> stopsWithA; // A at the first three stops
    };
    const Case cases[] = {
        {"", {}, {0, 1, 2}},
        {"3", {}, {2, 3, 4}},
        {"== 3", {}, {2}},
        {"% 2", {}, {1, 3, 5}},
        {"> 4", {}, {4, 5, 6}},
        {"", [](const Z80Cpu& state) { return state.A % 3 == 0; }, {0, 3, 6}},
    };
    for (const Case& c : cases) {
        SetUp();
        place(0x0000, {0x3C, 0x18, 0xFD});
        AddressBreakpoint breakpoint;
        breakpoint.id = 7;
        breakpoint.address = 0x0000;
        breakpoint.hitCondition = *parseHitCondition(c.hitCondition);
        breakpoint.condition = c.condition;
        debugger.setAddressBreakpoints({breakpoint}, 1);
        std::vector<int> seen;
        debugger.resume();
        for (size_t i = 0; i < c.stopsWithA.size(); ++i) {
            StopEvent stop = runUntilStop();
            if (stop.reason != StopReason::Breakpoint)
                break;
            EXPECT_EQ(stop.breakpointIds, std::vector<int>{7});
            seen.push_back(cpu.A);
            debugger.resume();
        }
        EXPECT_EQ(seen, std::vector<int>(c.stopsWithA)) << "hit condition '" << c.hitCondition << "'";
        TearDown();
    }
}

TEST(HitConditionTest, RejectsWhatIsNoCount) {
    for (const char* text : {"x", ">=", "== -1", "% 0", "3 4", ">= 2x"})
        EXPECT_FALSE(parseHitCondition(text).has_value()) << text;
}

TEST_F(DebuggerTest, PortBreakpointsStopAfterTheInOrOut) {
    // 0000 LD A,41h / 0002 OUT (81h),A / 0004 IN A,(80h) / 0006 JR 0006
    place(0x0000, {0x3E, 0x41, 0xD3, 0x81, 0xDB, 0x80, 0x18, 0xFE});
    debugger.setPortBreakpoints({{1, 0x81, Access::Write, {}, 0}, {2, 0x80, Access::Read, {}, 0}});
    debugger.resume();
    StopEvent stop = runUntilStop();
    EXPECT_EQ(stop.reason, StopReason::DataBreakpoint);
    EXPECT_EQ(stop.breakpointIds, std::vector<int>{1});
    EXPECT_EQ(stop.description, "OUT 0x81 of 0x41");
    EXPECT_EQ(cpu.PC, 0x0004);
    debugger.resume();
    stop = runUntilStop();
    EXPECT_EQ(stop.breakpointIds, std::vector<int>{2});
    EXPECT_EQ(cpu.PC, 0x0006);
}

TEST_F(DebuggerTest, MemoryWriteBreakpointsSeeChangesInTheirRangeOnly) {
    // 0000 LD A,5 / 0002 LD (8000h),A / 0005 LD (9000h),A / 0008 JR 0008
    place(0x0000, {0x3E, 0x05, 0x32, 0x00, 0x80, 0x32, 0x00, 0x90, 0x18, 0xFE});
    debugger.setMemoryBreakpoints({{3, 0x9000, 0x90FF, Access::Write, {}, 0}});
    debugger.resume();
    StopEvent stop = runUntilStop();
    EXPECT_EQ(stop.reason, StopReason::DataBreakpoint);
    EXPECT_EQ(stop.description, "write of 0x05 at 0x9000");
    EXPECT_EQ(cpu.PC, 0x0008);
}

TEST_F(DebuggerTest, MemoryWriteBreakpointsSeeAWriteOfTheByteAlreadyThere) {
    // 0000 LD A,5 / 0002 LD (9000h),A / 0005 JR 0005, with 05 at 9000 already.
    place(0x0000, {0x3E, 0x05, 0x32, 0x00, 0x90, 0x18, 0xFE});
    cpu.memory[0x9000] = 0x05;
    debugger.setMemoryBreakpoints({{3, 0x9000, 0x9000, Access::Write, {}, 0}});
    debugger.resume();
    StopEvent stop = runUntilStop();
    EXPECT_EQ(stop.reason, StopReason::DataBreakpoint);
    EXPECT_EQ(stop.description, "write of 0x05 at 0x9000");
    EXPECT_EQ(cpu.PC, 0x0005);
}

TEST_F(DebuggerTest, MemoryWriteBreakpointsSeeTheReturnAddressAnInterruptPushes) {
    // 0000 NOP / 0001 JR 0001 with a key waiting: the interrupt after the
    // first step pushes 0001 at FEFE-FEFF; the stop comes before the handler runs.
    place(0x0000, {0x00, 0x18, 0xFE});
    place(0x0038, {0xFB, 0xC9});
    cpu.interruptMode = 1;
    cpu.iff1 = cpu.iff2 = 1;
    pushKey('a');
    debugger.setMemoryBreakpoints({{5, 0xFEFE, 0xFEFF, Access::Write, {}, 0}});
    debugger.resume();
    StopEvent stop = runUntilStop();
    EXPECT_EQ(stop.reason, StopReason::DataBreakpoint);
    EXPECT_EQ(stop.breakpointIds, (std::vector<int>{5, 5}));
    EXPECT_EQ(cpu.PC, 0x0038);
}

TEST_F(DebuggerTest, MemoryReadBreakpointsStopOnAReadThroughTheMemoryWatch) {
    // 0000 LD A,(9000h) / 0003 JR 0003
    place(0x0000, {0x3A, 0x00, 0x90, 0x18, 0xFE});
    cpu.memory[0x9000] = 0x77;
    debugger.setMemoryBreakpoints({{4, 0x9000, 0x9000, Access::Read, {}, 0}});
    debugger.resume();
    StopEvent stop = runUntilStop();
    EXPECT_EQ(stop.reason, StopReason::DataBreakpoint);
    EXPECT_EQ(stop.description, "read of 0x77 at 0x9000");
    EXPECT_EQ(cpu.PC, 0x0003);
}

TEST_F(DebuggerTest, InterruptsAppearOnTheShadowStack) {
    // IM 1 with a key waiting: the first step's interrupt goes to 0038.
    place(0x0000, {0x00, 0x18, 0xFE});
    place(0x0038, {0x00, 0xFB, 0xC9});
    cpu.interruptMode = 1;
    cpu.iff1 = cpu.iff2 = 1;
    pushKey('a');
    debugger.stepInstruction();
    runUntilStop();
    ASSERT_EQ(cpu.PC, 0x0038);
    ASSERT_EQ(debugger.callStack().size(), 1u);
    EXPECT_TRUE(debugger.callStack()[0].interrupt);
    EXPECT_EQ(debugger.callStack()[0].returnAddress, 0x0001);
}

} // namespace
