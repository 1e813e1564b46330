#pragma once

// Execution control for a debugger: pause, continue, stepping, breakpoints on
// addresses, memory ranges and ports, and a shadow call stack. It watches the
// machine only through the frame loop's step hooks, the processor's two port
// handlers (wrapped while attached) and the processor's memory watch; the
// processor and the devices know nothing of it. Nothing here runs unless a
// front end runs frames with DebugHooks, so an unattached machine pays nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpu/disassembler.h"
#include "cpu/z80_cpu.h"
#include "machine/machine.h"

namespace corvel::debug {

enum class StopReason { None, Entry, Breakpoint, DataBreakpoint, Step, Pause };

// How often a breakpoint must be hit before it stops: every hit from the Nth
// on ("N" or ">= N"), only the Nth ("== N"), every Nth ("% N"), or after N
// hits ("> N").
struct HitCondition {
    enum class Kind { Always, AtLeast, Exactly, Every, MoreThan } kind = Kind::Always;
    uint64_t count = 0;
    bool allows(uint64_t hits) const;
};
// An empty text is Always; nullopt for text that is none of the forms.
std::optional<HitCondition> parseHitCondition(const std::string& text);

// A condition over the processor's state; empty means always true.
using BreakCondition = std::function<bool(const Z80Cpu&)>;

struct AddressBreakpoint {
    int id = 0;
    uint16_t address = 0;
    BreakCondition condition;
    HitCondition hitCondition;
    uint64_t hits = 0;
};

enum class Access : uint8_t { Read = 1, Write = 2, ReadWrite = 3 };

// Bounds on data breakpoints: every step compares the watched bytes, so
// they bound the cost of a step (and the wait for a pause).
constexpr int MaxDataBreakpoints = 64;    // memory and ports together
constexpr int64_t MaxWatchedBytes = 8192; // all memory breakpoints together

struct MemoryBreakpoint {
    int id = 0;
    uint16_t first = 0, last = 0; // inclusive
    Access access = Access::Write;
    HitCondition hitCondition;
    uint64_t hits = 0;
};

// Matches the low byte of the port address, as the devices decode it.
struct PortBreakpoint {
    int id = 0;
    uint8_t port = 0;
    Access access = Access::ReadWrite; // Read: IN, Write: OUT
    HitCondition hitCondition;
    uint64_t hits = 0;
};

// One entry of the shadow call stack: a CALL, RST or accepted interrupt.
struct CallFrame {
    uint16_t callSite;      // address of the CALL or RST (interrupt: the interrupted PC)
    uint16_t returnAddress; // where the routine returns to
    uint16_t routine;       // address the call went to
    uint16_t stackPointer;  // SP right after the return address was pushed
    bool interrupt;
};

struct StopEvent {
    StopReason reason = StopReason::None;
    std::vector<int> breakpointIds;
    std::string description; // "write of 0xFF at 0xC000", "OUT 0x81"
};

class Debugger;

// The step hooks of a debugged frame run (runFrameWith).
struct DebugHooks {
    Debugger& debugger;
    Flow beforeStep();
    Flow afterStep();
    void afterInterrupt();
};

class Debugger {
public:
    // Wraps the processor's port handlers so that port breakpoints and a
    // terminal observer see every IN and OUT; detach puts the originals back.
    void attach();
    void detach();
    bool attached() const { return attached_; }
    // Called for every OUT while attached, after the device saw it.
    std::function<void(uint16_t port, uint8_t value)> onPortWrite;

    // Execution state. A stopped machine runs no steps.
    bool running() const { return running_; }
    void stop(StopReason reason, std::string description = {});
    void resume();                      // continue
    void stepInstruction();             // one instruction
    void stepOver();                    // CALL, RST and repeating block instructions run through
    void stepOut();                     // until control leaves the routine, its return address popped
    // The last stop, taken once by the front end to report it.
    std::optional<StopEvent> takeStop();

    // Breakpoints; each replace call drops the previous set of its kind.
    void setAddressBreakpoints(std::vector<AddressBreakpoint> breakpoints, int group);
    void setMemoryBreakpoints(std::vector<MemoryBreakpoint> breakpoints);
    void setPortBreakpoints(std::vector<PortBreakpoint> breakpoints);
    int nextBreakpointId() { return ++lastBreakpointId_; }

    const std::vector<CallFrame>& callStack() const { return callStack_; }
    // After a reset or a new program: no stack, no step under way.
    void forgetExecution();

    // Runs one frame (or the rest of a stopped one) under the hooks; does
    // nothing while stopped.
    FrameRun runSlice();

private:
    friend struct DebugHooks;
    enum class StepMode { None, Into, Over, Out };

    Flow beforeStep();
    Flow afterStep();
    void afterInterrupt();
    bool addressBreakpointHit();
    bool leftFrameAt(uint16_t stackPointer) const;
    void notePortAccess(uint8_t port, uint8_t value, Access access);
    void noteWatchedAccesses();
    Flow stopOnDataBreakpoint();
    void rebuildAddressIndex();
    void startStep(StepMode mode);

    bool attached_ = false;
    bool running_ = false;
    PortWriteHandler originalWrite_;
    PortReadHandler originalRead_;

    StepMode stepMode_ = StepMode::None;
    uint16_t stepTarget_ = 0;
    uint16_t stepStackPointer_ = 0;
    // A resume from a stop runs the instruction it stopped at without its
    // breakpoint stopping it again; a first start does stop there.
    std::optional<uint16_t> stoppedAt_;
    bool skipBreakpointOnce_ = false;

    // Before the current step.
    uint16_t stepPC_ = 0, stepSP_ = 0;
    uint32_t stepLength_ = 0; // of a CALL or RST; 0 for any other instruction
    InstructionKind stepKind_ = InstructionKind::Other;

    std::map<int, std::vector<AddressBreakpoint>> addressGroups_;
    std::multimap<uint16_t, AddressBreakpoint*> addressIndex_;
    std::vector<MemoryBreakpoint> memoryBreakpoints_;
    MemoryWatch memoryWatch_;
    std::vector<PortBreakpoint> portBreakpoints_;
    std::vector<int> pendingHits_;
    std::string pendingDescription_;

    std::vector<CallFrame> callStack_;
    std::optional<StopEvent> stop_;
    int lastBreakpointId_ = 0;
};

// The one debugger of the process.
extern Debugger debugger;

} // namespace corvel::debug
