// continue, next, stepIn, stepOut, pause and restart.

#include "dap/session.h"

namespace corvel::debug {

// ---------------------------------------------------------------- running
std::optional<RequestError> DapSession::Impl::requireStopped() {
    if (!configured_)
        return RequestError{"the session is not configured yet (configurationDone)"};
    if (debugger.running())
        return RequestError{"the machine is running; pause it first"};
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::continueRequest(const Json&, Json& body) {
    if (auto error = requireStopped())
        return error;
    debugger.resume();
    body = {{"allThreadsContinued", true}};
    return std::nullopt;
}

// next and stepIn go by source line where the line tables know the PC's
// line, unless the client asks for instructions; stepOut returns from the
// routine either way.
std::optional<RequestError> DapSession::Impl::next(const Json& json, Json&) {
    if (auto error = requireStopped())
        return error;
    startLineStep(json.get<StepArguments>(), LineStep::Kind::Over);
    debugger.stepOver();
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::stepIn(const Json& json, Json&) {
    if (auto error = requireStopped())
        return error;
    startLineStep(json.get<StepArguments>(), LineStep::Kind::Into);
    debugger.stepInstruction();
    return std::nullopt;
}

void DapSession::Impl::startLineStep(const StepArguments& arguments, LineStep::Kind kind) {
    lineStep_.reset();
    if (arguments.granularity == "instruction" || info_.lines.empty())
        return;
    lineStep_ = LineStep{kind, info_.lines.rangeAt(cpu.PC)};
}

// One step of a line step ended: true when the line step goes on with
// another (still on the line it began on, or on no line's start).
bool DapSession::Impl::continueLineStep() {
    if (!lineStep_ || sourceView_.endsLineStep(lineStep_->from, cpu.PC))
        return false;
    if (lineStep_->kind == LineStep::Kind::Over)
        debugger.stepOver();
    else
        debugger.stepInstruction();
    return true;
}

std::optional<RequestError> DapSession::Impl::stepOut(const Json&, Json&) {
    if (auto error = requireStopped())
        return error;
    debugger.stepOut();
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::pause(const Json&, Json&) {
    if (!configured_)
        return RequestError{"the session is not configured yet (configurationDone)"};
    if (debugger.running())
        debugger.stop(StopReason::Pause);
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::restart(const Json&, Json&) {
    resetMachine(host_.settings);
    debugger.forgetExecution();
    if (configured_) {
        if (stopOnEntry_)
            debugger.stop(StopReason::Entry);
        else
            debugger.resume();
    }
    return std::nullopt;
}

} // namespace corvel::debug
