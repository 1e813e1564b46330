/*
 * Serves one client's requests. receive feeds the reader and hands each whole message to handle.
 * handle checks that the message is a JSON request object and passes it through the secret gate in
 * letIn. It then runs the command's handler through dispatch's table and answers, after which
 * afterResponse sends the events that must follow. Every outgoing message takes its seq from
 * nextSeq_ in send. Once dropClient sets finished_, nothing more is handled, and runSlice runs the
 * machine between requests and reports its stops.
 */
#include "dap/session.h"

#include <algorithm>

#include "dap/json_depth.h"
#include "dap/server_secret.h"

namespace corvel::debug {

namespace {

constexpr const char* RefusedText =
    "refused: this debugger serves only a client that presents the run's secret (the \"secret\" "
    "argument of initialize, launch or attach), which the program printed and wrote to its secret file";

// A request's seq: an integer 0 to 2^63-1; anything else is answered as 0.
int64_t requestSeq(const Json& message) {
    // A missing or non-integer seq gives 0, and so do one above INT64_MAX, such as 2^63, and a
    // negative one, such as -5.
    const Json* seq = field(message, "seq");
    if (!seq || !seq->is_number_integer())
        return 0;
    if (seq->is_number_unsigned())
        return seq->get<uint64_t>() <= uint64_t(INT64_MAX) ? int64_t(seq->get<uint64_t>()) : 0;
    return std::max<int64_t>(seq->get<int64_t>(), 0);
}

} // namespace

void DapSession::Impl::receive(const char* bytes, size_t count) {
    reader_.feed(bytes, count);
    // Checked before each message, so the rest of a chunk that carried a broken header or a
    // refused request is not handled.
    while (!finished_) {
        std::optional<FramedMessage> message = reader_.next();
        if (!message)
            break;
        if (message->broken) {
            // No request could be read, so the error answers seq 0 with an empty command.
            sendError(0, "", message->error + "; the connection is closed");
            dropClient();
        } else if (!message->error.empty())
            sendError(0, "", message->error);
        else
            handle(message->body);
    }
}

void DapSession::Impl::send(const Json& message) {
    Json copy = message;
    // Responses and events share one counter, so each message sent gets the next seq.
    copy["seq"] = nextSeq_++;
    // Terminal bytes need not be UTF-8: replace what is not.
    host_.send(frameMessage(copy.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void DapSession::Impl::sendEvent(const char* name, Json body) {
    send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void DapSession::Impl::sendError(int64_t requestSeq, const std::string& command, const std::string& message) {
    send({{"type", "response"},
          {"request_seq", requestSeq},
          {"success", false},
          {"command", command},
          {"message", message},
          {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}});
}

void DapSession::Impl::handle(const std::string& text) {
    // Checked on the raw text, before Json::parse sees it.
    if (nestsDeeperThan(text, MaxJsonDepth)) {
        sendError(0, "", "message nested deeper than " + std::to_string(MaxJsonDepth) + " levels; refused");
        return;
    }
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        sendError(0, "", "message is not valid JSON");
        return;
    }
    // seq and command are read wherever the message is an object, so the error below can echo
    // them.
    const int64_t seq = message.is_object() ? requestSeq(message) : 0;
    std::optional<std::string> type = message.is_object() ? stringField(message, "type") : std::nullopt;
    std::optional<std::string> command = message.is_object() ? stringField(message, "command") : std::nullopt;
    if (!message.is_object() || type != "request" || !command) {
        sendError(seq, command.value_or(""), "expected a request object with \"type\": \"request\" and a \"command\"");
        return;
    }
    const Json* argumentsField = field(message, "arguments");
    // A missing arguments field counts as an empty object.
    const Json arguments = argumentsField ? *argumentsField : Json::object();
    if (!arguments.is_object()) {
        sendError(seq, *command, "\"arguments\" must be an object");
        return;
    }
    if (!letIn(*command, arguments)) {
        sendError(seq, *command, RefusedText);
        dropClient();
        return;
    }
    // Turns true at the first request handled after admission and stays true, so dropClient later
    // knows the client was the session.
    engaged_ = engaged_ || admitted_;
    Json body = Json::object();
    std::optional<RequestError> failure;
    // An ArgumentError or Json::exception from a handler becomes an error response, and the
    // session goes on.
    try {
        failure = dispatch(*command, arguments, body);
    } catch (const ArgumentError& error) {
        failure = RequestError{error.message};
    } catch (const Json::exception& error) {
        failure = RequestError{std::string("bad arguments: ") + error.what()};
    }
    if (failure) {
        sendError(seq, *command, failure->message);
        return;
    }
    // The response goes out before afterResponse, so the initialized and stopped events follow it.
    send({{"type", "response"}, {"request_seq", seq}, {"success", true}, {"command", *command}, {"body", body}});
    afterResponse(*command);
}

std::optional<RequestError> DapSession::Impl::dispatch(const std::string& command, const Json& arguments, Json& body) {
    using Handler = std::optional<RequestError> (Impl::*)(const Json&, Json&);
    // Looked up by a linear scan of names; a command that matches none is answered as unknown.
    static const std::pair<const char*, Handler> handlers[] = {
        {"initialize", &Impl::initialize},
        {"launch", &Impl::launch},
        {"attach", &Impl::attach},
        {"configurationDone", &Impl::configurationDone},
        {"disconnect", &Impl::disconnect},
        {"terminate", &Impl::terminate},
        {"setBreakpoints", &Impl::setSourceBreakpoints},
        {"setExceptionBreakpoints", &Impl::setExceptionBreakpoints},
        {"setInstructionBreakpoints", &Impl::setInstructionBreakpoints},
        {"setFunctionBreakpoints", &Impl::setFunctionBreakpoints},
        {"dataBreakpointInfo", &Impl::dataBreakpointInfo},
        {"setDataBreakpoints", &Impl::setDataBreakpoints},
        {"threads", &Impl::threads},
        {"stackTrace", &Impl::stackTrace},
        {"scopes", &Impl::scopes},
        {"variables", &Impl::variables},
        {"setVariable", &Impl::setVariable},
        {"evaluate", &Impl::consoleOrEvaluate},
        {"readMemory", &Impl::readMemory},
        {"writeMemory", &Impl::writeMemory},
        {"disassemble", &Impl::disassembleRequest},
        {"continue", &Impl::continueRequest},
        {"next", &Impl::next},
        {"stepIn", &Impl::stepIn},
        {"stepOut", &Impl::stepOut},
        {"pause", &Impl::pause},
        {"restart", &Impl::restart},
        {"loadedSources", &Impl::loadedSources},
    };
    for (auto& [name, handler] : handlers)
        if (command == name) {
            // The commands that needsSession lets through run before started_ is set; all others
            // are refused until then.
            if (needsSession(command) && !started_)
                return RequestError{"'" + command + "' needs a launch or attach first"};
            return (this->*handler)(arguments, body);
        }
    return RequestError{"unknown request '" + command + "'"};
}

// The gate: nothing but initialize is served before the secret; a wrong
// secret, or any other request without it, is refused.
bool DapSession::Impl::letIn(const std::string& command, const Json& arguments) {
    if (admitted_)
        return true;
    const Json* presented = field(arguments, "secret");
    // A secret on any command decides admission: a wrong one refuses even initialize, and handle
    // then drops the client.
    if (presented) {
        admitted_ = presented->is_string() && secretsMatch(presented->get<std::string>(), host_.secret);
        return admitted_;
    }
    // initialize without a secret is served but does not admit, so the next request must carry the
    // secret.
    return command == "initialize";
}

// The client broke the protocol or was refused: it gets no more answers. A
// client that was let in before counts as having left.
void DapSession::Impl::dropClient() {
    // Its steps run at most once per session.
    if (finished_)
        return;
    finished_ = true;
    if (debugger.attached())
        debugger.detach();
    dropTypedKeys();
    // A probe or a refused client never ends the program; an engaged one does, where the host ends
    // with the session.
    if (engaged_ && host_.endsWithSession && host_.endProgram)
        host_.endProgram();
}

bool DapSession::Impl::needsSession(const std::string& command) {
    return command != "initialize" && command != "launch" && command != "attach" && command != "disconnect" &&
           command != "terminate" && command != "setExceptionBreakpoints";
}

// Events that must follow their response.
void DapSession::Impl::afterResponse(const std::string& command) {
    if (command == "initialize")
        sendEvent("initialized");
    reportStop();
    // A handler that finished the session and set endAfterResponse_ ends the program here, after
    // its response has been sent.
    if (finished_ && endAfterResponse_ && host_.endProgram)
        host_.endProgram();
}

// ---------------------------------------------------------------- reports
void DapSession::Impl::flushOutput() {
    if (pendingOutput_.empty())
        return;
    sendEvent("output", {{"category", "stdout"}, {"output", pendingOutput_}});
    pendingOutput_.clear();
}

void DapSession::Impl::reportStop() {
    // Output gathered since the last report is sent before any stopped event, which keeps it in
    // order.
    flushOutput();
    std::optional<StopEvent> stop = debugger.takeStop();
    // A step stop that continueLineStep takes keeps a line step going and is not reported.
    if (stop && stop->reason == StopReason::Step && continueLineStep())
        return;
    if (!stop || stop->reason == StopReason::None)
        return;
    // Any reported stop ends a pending line step and forgets cVariables_.
    lineStep_.reset();
    cVariables_.forget();
    // Indexed by int(stop->reason), so its order follows StopReason's values; index 0 is never
    // used, since None has returned above.
    static constexpr const char* reasons[] = {"", "entry", "breakpoint", "data breakpoint", "step", "pause"};
    Json body = {{"reason", reasons[int(stop->reason)]}, {"threadId", ThreadId}, {"allThreadsStopped", true}};
    if (!stop->description.empty())
        body["description"] = stop->description;
    if (!stop->breakpointIds.empty())
        body["hitBreakpointIds"] = stop->breakpointIds;
    sendEvent("stopped", body);
}

FrameRun DapSession::Impl::runSlice() {
    // Gives an empty run when the machine may not run.
    if (!machineRuns())
        return {0, false, false};
    const FrameRun run = debugger.runSlice();
    // A HALT with interrupts enabled waits for a key, which wakes it as
    // without a debugger; only a halt that nothing can wake ends the run.
    if (cpu.halted && !cpu.iff1 && !exited_) {
        if (host_.endsWithSession) {
            // The program has ended, as vantor_run ends at a halt for good.
            Json unused;
            // Runs the terminate handler with empty arguments; its response body is not used.
            terminate(Json::object(), unused);
        } else if (debugger.running()) {
            // The debugger is stopped once; after that machineRuns is false and no slice runs.
            debugger.stop(StopReason::Pause, "the processor is halted");
        }
    }
    reportStop();
    return run;
}

bool DapSession::Impl::machineRuns() const { return started_ && configured_ && !exited_ && debugger.running(); }

DapSession::DapSession(SessionHost host) : impl_(std::make_unique<Impl>(std::move(host))) {}
DapSession::~DapSession() {
    // The debugger is left detached when the session object goes away.
    if (debugger.attached())
        debugger.detach();
}
void DapSession::receive(const char* bytes, size_t count) { impl_->receive(bytes, count); }
bool DapSession::machineRuns() const { return impl_->machineRuns(); }
FrameRun DapSession::runSlice() { return impl_->runSlice(); }
void DapSession::endRun() { impl_->endProgramRun(); }
bool DapSession::finished() const { return impl_->finished_; }
bool DapSession::engaged() const { return impl_->engaged_; }
// A closed connection is handled like a protocol break.
void DapSession::connectionClosed() { impl_->dropClient(); }
bool DapSession::paused() const { return impl_->started_ && !debugger.running(); }

} // namespace corvel::debug
