/*
 * Runs the emulated Z80 under a debugger, with address, memory-access and port breakpoints, hit
 * conditions, step into, over and out, and a call stack built as code runs. attach() wraps the
 * CPU's port callbacks so each IN and OUT passes through notePortAccess; memory accesses are
 * watched only while setMemoryBreakpoints has installed some. runSlice runs a frame through
 * DebugHooks, whose methods forward to beforeStep, afterStep and afterInterrupt for this debugger.
 * Those check breakpoints and step targets, keep callStack_, and call stop(), which records a
 * StopEvent that takeStop hands out once. Data hits are queued in pendingHits_ and become a stop
 * at the end of the same step or, after an interrupt, at the next beforeStep.
 */
#include "debugger/debugger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/numbers.h"
#include "cpu/disassembler.h"

namespace corvel::debug {

// The single instance that the DebugHooks forwarders use.
Debugger debugger;

namespace {

// Access is a bit set, so a breakpoint for reads and writes matches either one.
bool includes(Access set, Access one) { return (uint8_t(set) & uint8_t(one)) != 0; }

// What step over runs through: a CALL (taken or not), an RST, or a block
// instruction that repeats by going back to itself.
bool runsThroughOnStepOver(InstructionKind kind) {
    return kind == InstructionKind::Call || kind == InstructionKind::Restart ||
           kind == InstructionKind::RepeatingBlock;
}

// What pushes a return address and jumps (taken or not).
bool isCallOrRestart(InstructionKind kind) {
    return kind == InstructionKind::Call || kind == InstructionKind::Restart;
}

// Trims spaces on both sides of the text from position from and parses the rest as base-10 digits;
// value is changed only on success.
bool parseCount(const std::string& text, size_t from, uint64_t& value) {
    while (from < text.size() && text[from] == ' ')
        ++from;
    size_t end = text.size();
    while (end > from && text[end - 1] == ' ')
        --end;
    std::optional<uint64_t> count = parseDigits(std::string_view(text).substr(from, end - from), 10, UINT64_MAX);
    if (count)
        value = *count;
    return count.has_value();
}

} // namespace

// hits already includes this hit, since callers increment before asking. Every with count 3 fires
// on hits 3, 6, 9. The final return covers a kind value outside the enum.
bool HitCondition::allows(uint64_t hits) const {
    switch (kind) {
    case Kind::Always: return true;
    case Kind::AtLeast: return hits >= count;
    case Kind::Exactly: return hits == count;
    case Kind::Every: return count != 0 && hits % count == 0;
    case Kind::MoreThan: return hits > count;
    }
    return true;
}

// An empty or all-space text gives a default-constructed HitCondition.
std::optional<HitCondition> parseHitCondition(const std::string& text) {
    HitCondition result;
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return result;
    struct Form {
        const char* prefix;
        HitCondition::Kind kind;
    };
    // Order matters: ">=" is tried before ">" so that ">=5" is not read as ">" followed by "=5",
    // which would fail to parse. The empty prefix comes last, so a bare "5" means at least 5.
    static constexpr Form forms[] = {{">=", HitCondition::Kind::AtLeast},
                                     {"==", HitCondition::Kind::Exactly},
                                     {"%", HitCondition::Kind::Every},
                                     {">", HitCondition::Kind::MoreThan},
                                     {"", HitCondition::Kind::AtLeast}};
    for (const Form& form : forms) {
        if (text.compare(start, std::strlen(form.prefix), form.prefix) != 0)
            continue;
        result.kind = form.kind;
        if (!parseCount(text, start + std::strlen(form.prefix), result.count))
            return std::nullopt;
        // "%0" is refused because Every with count 0 could never fire.
        if (result.kind == HitCondition::Kind::Every && result.count == 0)
            return std::nullopt;
        return result;
    }
    return std::nullopt;
}

void Debugger::attach() {
    // A second attach does nothing, so the saved callbacks are never the wrappers themselves.
    if (attached_)
        return;
    attached_ = true;
    originalWrite_ = cpu.writePort;
    originalRead_ = cpu.readPort;
    // The original device sees the write first, then onPortWrite, then the port breakpoints, which
    // compare only the low byte of the 16-bit port.
    cpu.writePort = [this](uint16_t port, uint8_t value) {
        if (originalWrite_)
            originalWrite_(port, value);
        if (onPortWrite)
            onPortWrite(port, value);
        notePortAccess(uint8_t(port), value, Access::Write);
    };
    cpu.readPort = [this](uint16_t port) -> uint8_t {
        // Without an original read callback an IN gives 0xFF.
        const uint8_t value = originalRead_ ? originalRead_(port) : 0xFF;
        notePortAccess(uint8_t(port), value, Access::Read);
        return value;
    };
    // Attaching leaves the machine stopped, with no step, call stack or pending stop.
    running_ = false;
    forgetExecution();
}

void Debugger::notePortAccess(uint8_t port, uint8_t value, Access access) {
    for (PortBreakpoint& breakpoint : portBreakpoints_) {
        // hits advances only for breakpoints whose port and access match, and the condition is
        // checked with the new count. Every breakpoint that fires adds its id, and they all share
        // one description.
        if (breakpoint.port != port || !includes(breakpoint.access, access) ||
            !breakpoint.hitCondition.allows(++breakpoint.hits))
            continue;
        pendingHits_.push_back(breakpoint.id);
        char text[48];
        std::snprintf(text, sizeof text, access == Access::Write ? "OUT 0x%02X of 0x%02X" : "IN 0x%02X gave 0x%02X",
                      unsigned(port), unsigned(value));
        pendingDescription_ = text;
    }
}

void Debugger::detach() {
    if (!attached_)
        return;
    cpu.writePort = originalWrite_;
    cpu.readPort = originalRead_;
    originalWrite_ = {};
    originalRead_ = {};
    onPortWrite = {};
    attached_ = false;
    // The index holds pointers into the groups, so it is rebuilt after they are cleared, which
    // empties it.
    addressGroups_.clear();
    rebuildAddressIndex();
    memoryBreakpoints_.clear();
    cpu.memoryWatch = nullptr;
    portBreakpoints_.clear();
    forgetExecution();
    // Once detached the machine runs freely, with no breakpoints left.
    running_ = true;
}

void Debugger::forgetExecution() {
    callStack_.clear();
    stepMode_ = StepMode::None;
    skipBreakpointOnce_ = false;
    stoppedAt_.reset();
    pendingHits_.clear();
    stop_.reset();
}

// stoppedAt_ keeps the pc so that resuming from here skips the address breakpoint at it once.
void Debugger::stop(StopReason reason, std::string description) {
    running_ = false;
    stoppedAt_ = cpu.PC;
    stepMode_ = StepMode::None;
    stop_ = StopEvent{reason, {}, std::move(description)};
}

// Each stop is handed out once; later calls give nothing until the next stop.
std::optional<StopEvent> Debugger::takeStop() {
    std::optional<StopEvent> taken = std::move(stop_);
    stop_.reset();
    return taken;
}

void Debugger::startStep(StepMode mode) {
    stepMode_ = mode;
    running_ = true;
    // Starting from the pc where the machine stopped skips the breakpoint check once; without this
    // the same breakpoint would fire again before its instruction ran.
    skipBreakpointOnce_ = stoppedAt_ == cpu.PC;
    stoppedAt_.reset();
    pendingHits_.clear();
    stop_.reset();
}

void Debugger::resume() { startStep(StepMode::None); }

void Debugger::stepInstruction() { startStep(StepMode::Into); }

void Debugger::stepOver() {
    const InstructionFacts instruction = instructionAt(cpu.memory, cpu.PC);
    // Any other instruction ends at its successor or a jump target after one step anyway, so it is
    // simply stepped into.
    if (!runsThroughOnStepOver(instruction.kind)) {
        startStep(StepMode::Into);
        return;
    }
    // The target is the next instruction: a 3-byte CALL at 0x8000 gives 0x8003. It only counts
    // with SP at or above the SP now, so a recursive call reaching 0x8003 deeper in the stack does
    // not stop.
    stepTarget_ = uint16_t(cpu.PC + instruction.length);
    stepStackPointer_ = cpu.SP;
    startStep(StepMode::Over);
}

void Debugger::stepOut() {
    // The innermost known frame's return address; without one, the routine
    // is taken to have its return address at SP.
    stepStackPointer_ = callStack_.empty() ? cpu.SP : callStack_.back().stackPointer;
    startStep(StepMode::Out);
}

// A routine is left by the jump or return that follows the popping of its
// return address: RET, and also the epilogues C compilers write that pop
// it into a register, drop the arguments and jump (POP HL / INC SP /
// JP (HL)). Only then is the caller's instruction reached.
bool Debugger::leftFrameAt(uint16_t stackPointer) const {
    // SP above the frame's pointer means its return address was popped: a frame entered with SP
    // 0xFFFC is left when a return or jump runs with SP at 0xFFFE.
    return (stepKind_ == InstructionKind::Return || stepKind_ == InstructionKind::Jump) && cpu.SP > stackPointer;
}

// Each group's list is replaced whole; the index points into these vectors, so it is rebuilt after
// every change.
void Debugger::setAddressBreakpoints(std::vector<AddressBreakpoint> breakpoints, int group) {
    addressGroups_[group] = std::move(breakpoints);
    rebuildAddressIndex();
}

void Debugger::rebuildAddressIndex() {
    addressIndex_.clear();
    for (auto& [group, list] : addressGroups_)
        for (AddressBreakpoint& breakpoint : list)
            addressIndex_.emplace(breakpoint.address, &breakpoint);
}

void Debugger::setMemoryBreakpoints(std::vector<MemoryBreakpoint> breakpoints) {
    memoryBreakpoints_ = std::move(breakpoints);
    // Reads and writes are seen through the processor's memory watch, which
    // the per-step path the debugger runs on heeds: a write is seen where it
    // is made, also when it stores the byte already there.
    cpu.memoryWatch = nullptr;
    // With no memory breakpoints the watch stays detached and the CPU records nothing.
    if (memoryBreakpoints_.empty())
        return;
    // The range spans from the lowest first to the highest last: breakpoints on 0x4000-0x4001 and
    // 0x8000 give 0x4000 through 0x8000, and accesses in the gap are recorded, then match no
    // breakpoint.
    memoryWatch_.first = 0xFFFF;
    memoryWatch_.last = 0x0000;
    for (const MemoryBreakpoint& breakpoint : memoryBreakpoints_) {
        memoryWatch_.first = std::min(memoryWatch_.first, breakpoint.first);
        memoryWatch_.last = std::max(memoryWatch_.last, breakpoint.last);
    }
    // Earlier records are cleared so they are not matched against the new breakpoints.
    memoryWatch_.clear();
    cpu.memoryWatch = &memoryWatch_;
}

void Debugger::noteWatchedAccesses() {
    // count can exceed Capacity; accesses beyond the stored ones are not checked.
    const uint32_t seen = std::min(memoryWatch_.count, MemoryWatch::Capacity);
    for (uint32_t i = 0; i < seen; ++i) {
        const MemoryAccess& access = memoryWatch_.accesses[i];
        const Access kind = access.isWrite ? Access::Write : Access::Read;
        for (MemoryBreakpoint& breakpoint : memoryBreakpoints_) {
            if (access.address < breakpoint.first || access.address > breakpoint.last ||
                !includes(breakpoint.access, kind) || !breakpoint.hitCondition.allows(++breakpoint.hits))
                continue;
            pendingHits_.push_back(breakpoint.id);
            char text[48];
            std::snprintf(text, sizeof text, "%s of 0x%02X at 0x%04X", access.isWrite ? "write" : "read",
                          unsigned(access.value), unsigned(access.address));
            pendingDescription_ = text;
        }
    }
    memoryWatch_.clear();
}

void Debugger::setPortBreakpoints(std::vector<PortBreakpoint> breakpoints) {
    portBreakpoints_ = std::move(breakpoints);
}

// Every breakpoint at pc is checked so each one's hits advance and all ids that fire are reported
// together. A breakpoint whose condition fails does not count the hit.
bool Debugger::addressBreakpointHit() {
    auto [begin, end] = addressIndex_.equal_range(cpu.PC);
    std::vector<int> hit;
    for (auto it = begin; it != end; ++it) {
        AddressBreakpoint& breakpoint = *it->second;
        if (breakpoint.condition && !breakpoint.condition(cpu))
            continue;
        if (breakpoint.hitCondition.allows(++breakpoint.hits))
            hit.push_back(breakpoint.id);
    }
    if (hit.empty())
        return false;
    stop(StopReason::Breakpoint);
    stop_->breakpointIds = std::move(hit);
    return true;
}

Flow Debugger::beforeStep() {
    if (!running_)
        return Flow::Stop;
    if (!pendingHits_.empty()) // the accepted interrupt's pushes hit a watch
        return stopOnDataBreakpoint();
    const bool skip = skipBreakpointOnce_;
    skipBreakpointOnce_ = false;
    if (!skip) {
        // The count test comes first so that most steps skip building the hit list.
        if (!addressIndex_.empty() && addressIndex_.count(cpu.PC) && addressBreakpointHit())
            return Flow::Stop;
        const bool targetReached =
            stepMode_ == StepMode::Over && cpu.PC == stepTarget_ && cpu.SP >= stepStackPointer_;
        if (targetReached) {
            stop(StopReason::Step);
            return Flow::Stop;
        }
    }
    memoryWatch_.clear(); // an interrupt's accesses are not the step's
    // The pc, SP and instruction kind are kept before the instruction runs so afterStep can tell
    // whether it pushed a return address or left a frame. stepLength_ is nonzero only for a CALL
    // or RST.
    stepPC_ = cpu.PC;
    stepSP_ = cpu.SP;
    const InstructionFacts instruction = instructionAt(cpu.memory, cpu.PC);
    stepKind_ = instruction.kind;
    stepLength_ = isCallOrRestart(instruction.kind) ? instruction.length : 0;
    return Flow::Continue;
}

Flow Debugger::stopOnDataBreakpoint() {
    stop(StopReason::DataBreakpoint, std::move(pendingDescription_));
    stop_->breakpointIds = std::move(pendingHits_);
    pendingHits_.clear();
    return Flow::Stop;
}

Flow Debugger::afterStep() {
    // Pops every frame whose return address this step removed, innermost first.
    while (!callStack_.empty() && leftFrameAt(callStack_.back().stackPointer))
        callStack_.pop_back();
    // A call or restart counts as taken only when SP dropped by exactly 2, so a CALL NZ that is
    // not taken pushes no frame. The frame holds the call site, the return address after it, the
    // entry pc and the SP where the return address sits, with false where afterInterrupt passes
    // true.
    if (stepLength_ != 0 && cpu.SP == uint16_t(stepSP_ - 2))
        callStack_.push_back({stepPC_, uint16_t(stepPC_ + stepLength_), cpu.PC, cpu.SP, false});

    // Accesses are checked only while this debugger's watch is the one installed.
    if (cpu.memoryWatch == &memoryWatch_)
        noteWatchedAccesses();
    if (!pendingHits_.empty())
        return stopOnDataBreakpoint();
    // Step into stops after any single instruction. Step out stops once a return or jump carries
    // SP above the saved pointer.
    if (stepMode_ == StepMode::Into || (stepMode_ == StepMode::Out && leftFrameAt(stepStackPointer_))) {
        stop(StopReason::Step);
        return Flow::Stop;
    }
    return Flow::Continue;
}

void Debugger::afterInterrupt() {
    // The interrupt has just pushed its return address at SP. It serves as both call site and
    // return address of a frame marked as an interrupt.
    const uint16_t returnAddress = cpu.readWord(cpu.SP);
    callStack_.push_back({returnAddress, returnAddress, cpu.PC, cpu.SP, true});
    if (cpu.memoryWatch == &memoryWatch_)
        noteWatchedAccesses(); // the pushed return address; the stop comes before the next step
}

Flow DebugHooks::beforeStep() { return debugger.beforeStep(); }
Flow DebugHooks::afterStep() { return debugger.afterStep(); }
void DebugHooks::afterInterrupt() { debugger.afterInterrupt(); }

FrameRun Debugger::runSlice() {
    // While stopped nothing runs and the slice returns at once.
    if (!running_)
        return {0, true, false};
    DebugHooks hooks{*this};
    return runFrameWith(hooks);
}

} // namespace corvel::debug
