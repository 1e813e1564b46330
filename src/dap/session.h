#pragma once

// The session's insides, shared by its files: dap_session.cpp receives,
// dispatches, sends and reports; the *_requests.cpp files handle the
// requests by concern.

#include <map>
#include <optional>
#include <string>

#include "dap/dap_arguments.h"
#include "dap/dap_reader.h"
#include "dap/dap_session.h"
#include "debugger/c_variables_view.h"
#include "debugger/debugger.h"
#include "debugger/expression.h"
#include "debugger/registers.h"
#include "debuginfo/debug_info.h"
#include "debuginfo/source_view.h"

namespace corvel::debug {

constexpr int ThreadId = 1;
// Variable references of the scopes.
enum Scope { RegistersScope = 1, FlagsScope, AlternateScope, StackScope };
constexpr int StackWordsShown = 8;
// Address breakpoints from the two requests are kept apart, so that each
// request replaces only its own.
constexpr int InstructionBreakpointGroup = 1;
constexpr int FunctionBreakpointGroup = 2;
// Each source file's line breakpoints are a group of their own, from here on.
constexpr int FirstSourceBreakpointGroup = 100;
// References of the C variables view, above the fixed scopes.
constexpr int64_t FirstCVariableReference = 1000;

class DapSession::Impl {
public:
    explicit Impl(SessionHost host) : host_(std::move(host)), admitted_(host_.secret.empty()) {}

    SessionHost host_;
    MessageReader reader_;
    int nextSeq_ = 1;
    bool finished_ = false;
    bool admitted_ = false; // the secret was presented, or none is needed
    bool engaged_ = false;  // a request was let in
    bool started_ = false;    // launch or attach done
    bool configured_ = false; // configurationDone seen
    bool stopOnEntry_ = false;
    bool exited_ = false;
    std::string pendingOutput_;
    // A step by source line under way: the kind of step and the line it began on.
    struct LineStep {
        enum class Kind { Over, Into } kind;
        std::optional<LineRange> from;
    };
    std::optional<LineStep> lineStep_;
    bool endAfterResponse_ = false;
    DebugInfo info_;
    // The source side: breakpoints on lines, the client's paths, line steps
    // and the C program's variables, all from info_.
    SourceView sourceView_{info_};
    CVariablesView cVariables_{FirstCVariableReference};
    std::map<std::string, int> sourceGroups_; // file of the line tables -> breakpoint group

    // ---- receive, dispatch, send and report (dap_session.cpp)
    void receive(const char* bytes, size_t count);
    void send(const Json& message);
    void sendEvent(const char* name, Json body = Json::object());
    void sendError(int64_t requestSeq, const std::string& command, const std::string& message);
    void handle(const std::string& text);
    bool letIn(const std::string& command, const Json& arguments);
    void dropClient();
    std::optional<RequestError> dispatch(const std::string& command, const Json& arguments, Json& body);
    static bool needsSession(const std::string& command);
    void afterResponse(const std::string& command);
    void flushOutput();
    void reportStop();
    FrameRun runSlice();
    bool machineRuns() const;

    // ---- starting and ending the session (session_requests.cpp)
    std::optional<RequestError> initialize(const Json&, Json& body);
    std::optional<RequestError> startSession(const Json& arguments, bool launching);
    std::optional<RequestError> launch(const Json& arguments, Json&);
    std::optional<RequestError> attach(const Json& arguments, Json&);
    std::optional<RequestError> configurationDone(const Json&, Json&);
    std::optional<RequestError> disconnect(const Json& arguments, Json&);
    std::optional<RequestError> terminate(const Json&, Json&);
    void endProgramRun(); // terminate, and the program's own end
    void loadSymbols(const LaunchArguments& arguments);
    std::optional<RequestError> launchProgram(const LaunchArguments& arguments);

    // ---- keys from the session (console_keys.cpp): launch "input" and
    // Debug Console lines; they leave the queue when the session ends.
    bool typedKeys_ = false;
    void typeKey(uint8_t key);
    void dropTypedKeys();
    std::optional<RequestError> consoleOrEvaluate(const Json& arguments, Json& body);

    // ---- breakpoints (breakpoint_requests.cpp)
    std::optional<RequestError> setSourceBreakpoints(const Json& arguments, Json& body);
    std::optional<RequestError> setExceptionBreakpoints(const Json&, Json& body);
    std::optional<std::string> readConditions(const BreakpointConditions& request, AddressBreakpoint& breakpoint,
                                              uint16_t address);
    std::optional<std::string> compileCondition(const std::string& text, BreakCondition& condition,
                                                uint16_t address);
    std::optional<RequestError> setAddressBreakpoints(const Json& arguments, Json& body, int group, bool byName);
    std::optional<RequestError> setInstructionBreakpoints(const Json& arguments, Json& body);
    std::optional<RequestError> setFunctionBreakpoints(const Json& arguments, Json& body);
    std::optional<RequestError> dataBreakpointInfo(const Json& arguments, Json& body);
    std::optional<RequestError> unavailable(Json& body, const std::string& why);
    std::optional<RequestError> setDataBreakpoints(const Json& arguments, Json& body);

    // ---- sources and labels (source_requests.cpp)
    Json sourceOf(const std::string& tableFile) const;
    std::optional<RequestError> loadedSources(const Json&, Json& body);
    std::optional<uint16_t> resolveAddress(const std::string& text, int64_t offset);
    std::optional<uint16_t> stackEntryAddress(const std::string& name);
    std::string labelAt(uint16_t address);
    std::string routineName(uint16_t address, const CallFrame* frame);

    // ---- running and stepping (execution_requests.cpp)
    std::optional<RequestError> requireStopped();
    std::optional<RequestError> continueRequest(const Json&, Json& body);
    std::optional<RequestError> next(const Json& arguments, Json&);
    std::optional<RequestError> stepIn(const Json& arguments, Json&);
    void startLineStep(const StepArguments& arguments, LineStep::Kind kind);
    bool continueLineStep();
    std::optional<RequestError> stepOut(const Json&, Json&);
    std::optional<RequestError> pause(const Json&, Json&);
    std::optional<RequestError> restart(const Json&, Json&);

    // ---- threads, stack, variables and evaluate (variable_requests.cpp)
    std::optional<RequestError> threads(const Json&, Json& body);
    Json stackFrame(int id, uint16_t address, const std::string& routine);
    std::optional<RequestError> stackTrace(const Json& arguments, Json& body);
    std::optional<RequestError> scopes(const Json& arguments, Json& body);
    std::optional<RequestError> cVariables(const VariablesArguments& arguments, Json& body);
    static Json variable(const std::string& name, const std::string& value, std::optional<uint16_t> address = {});
    Json registerVariables(RegisterDescription::Scope scope);
    std::string registerText(const RegisterDescription& entry);
    std::optional<RequestError> variables(const Json& arguments, Json& body);
    std::optional<RequestError> setVariable(const Json& arguments, Json& body);
    std::string currentValueText(const std::string& name);
    std::optional<RequestError> evaluate(const Json& arguments, Json& body);
    // The C names at an address (none outside C functions); the locals only
    // where IX is the function's own (the top frame).
    CScope cScopeAt(uint16_t address, bool withLocals);
    Json cResult(const std::string& expression, const EvaluationResult& result);
    uint16_t frameAddress(int64_t frameId);
    std::optional<int64_t> evaluateNumber(const std::string& text);
    std::optional<int64_t> evaluateExpression(const std::string& text, std::string& error);
    std::optional<std::string> setRegister(const std::string& name, int64_t value);
    std::optional<std::string> setFlag(const std::string& name, bool set);

    // ---- memory and disassembly (memory_requests.cpp)
    std::optional<RequestError> memoryStart(const MemoryArguments& arguments, const char* request, uint16_t& start);
    std::optional<RequestError> readMemory(const Json& arguments, Json& body);
    std::optional<RequestError> writeMemory(const Json& arguments, Json& body);
    Json instruction(uint16_t address);
    std::optional<RequestError> disassembleRequest(const Json& arguments, Json& body);
    std::string withLabels(const char* text);
};

} // namespace corvel::debug
