#include "dap/dap_session.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/numbers.h"
#include "cpu/disassembler.h"
#include "debugger/c_variables_view.h"
#include "dap/dap_reader.h"
#include "debuginfo/debug_info.h"
#include "debugger/expression.h"
#include "debugger/debugger.h"
#include "debuginfo/source_view.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel::debug {

using Json = nlohmann::json;

namespace {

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

const char* const Base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encodeBase64(const uint8_t* bytes, size_t count) {
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < count)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < count)
            group |= bytes[i + 2];
        out += Base64Digits[(group >> 18) & 63];
        out += Base64Digits[(group >> 12) & 63];
        out += i + 1 < count ? Base64Digits[(group >> 6) & 63] : '=';
        out += i + 2 < count ? Base64Digits[group & 63] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t group = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const char* digit = c ? std::strchr(Base64Digits, c) : nullptr;
        if (!digit || padding > 0)
            return std::nullopt;
        group = (group << 6) | uint32_t(digit - Base64Digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(group >> bits));
        }
    }
    if (padding > 2)
        return std::nullopt;
    return out;
}

// Fields of a request's arguments, read without throwing.
const Json* field(const Json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}
std::optional<std::string> stringField(const Json& object, const char* name) {
    const Json* value = field(object, name);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}
std::optional<int64_t> integerField(const Json& object, const char* name) {
    const Json* value = field(object, name);
    if (value && value->is_number_integer())
        return value->get<int64_t>();
    return std::nullopt;
}
bool boolField(const Json& object, const char* name) {
    const Json* value = field(object, name);
    return value && value->is_boolean() && value->get<bool>();
}

// A request fault: its message goes back in the error response.
struct RequestError {
    std::string message;
};

Json flagsOf(uint8_t f) {
    static constexpr std::pair<const char*, uint8_t> flags[] = {{"S", FlagS},   {"Z", FlagZ}, {"H", FlagH},
                                                                {"PV", FlagPV}, {"N", FlagN}, {"C", FlagC}};
    Json list = Json::array();
    for (auto [name, mask] : flags)
        list.push_back({{"name", name}, {"value", (f & mask) ? "1" : "0"}, {"variablesReference", 0}});
    return list;
}

} // namespace

class DapSession::Impl {
public:
    explicit Impl(SessionHost host) : host_(std::move(host)) {}

    SessionHost host_;
    MessageReader reader_;
    int nextSeq_ = 1;
    bool finished_ = false;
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

    void receive(const char* bytes, size_t count) {
        reader_.feed(bytes, count);
        while (!finished_) {
            std::optional<FramedMessage> message = reader_.next();
            if (!message)
                break;
            if (!message->error.empty())
                sendError(0, "", message->error);
            else
                handle(message->body);
        }
    }

    void send(const Json& message) {
        Json copy = message;
        copy["seq"] = nextSeq_++;
        // Terminal bytes need not be UTF-8: replace what is not.
        host_.send(frameMessage(copy.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
    void sendEvent(const char* name, Json body = Json::object()) {
        send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
    }
    void sendError(int64_t requestSeq, const std::string& command, const std::string& message) {
        send({{"type", "response"},
              {"request_seq", requestSeq},
              {"success", false},
              {"command", command},
              {"message", message},
              {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}});
    }

    void handle(const std::string& text) {
        Json message = Json::parse(text, nullptr, false);
        if (message.is_discarded()) {
            sendError(0, "", "message is not valid JSON");
            return;
        }
        const int64_t seq = message.is_object() ? integerField(message, "seq").value_or(0) : 0;
        std::optional<std::string> type = message.is_object() ? stringField(message, "type") : std::nullopt;
        std::optional<std::string> command = message.is_object() ? stringField(message, "command") : std::nullopt;
        if (!message.is_object() || type != "request" || !command) {
            sendError(seq, command.value_or(""), "expected a request object with \"type\": \"request\" and a \"command\"");
            return;
        }
        const Json* argumentsField = field(message, "arguments");
        const Json arguments = argumentsField ? *argumentsField : Json::object();
        if (!arguments.is_object()) {
            sendError(seq, *command, "\"arguments\" must be an object");
            return;
        }
        Json body = Json::object();
        std::optional<RequestError> failure;
        try {
            failure = dispatch(*command, arguments, body);
        } catch (const Json::exception& error) {
            failure = RequestError{std::string("bad arguments: ") + error.what()};
        }
        if (failure) {
            sendError(seq, *command, failure->message);
            return;
        }
        send({{"type", "response"}, {"request_seq", seq}, {"success", true}, {"command", *command}, {"body", body}});
        afterResponse(*command);
    }

    std::optional<RequestError> dispatch(const std::string& command, const Json& arguments, Json& body) {
        using Handler = std::optional<RequestError> (Impl::*)(const Json&, Json&);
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
            {"evaluate", &Impl::evaluate},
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
                if (needsSession(command) && !started_)
                    return RequestError{"'" + command + "' needs a launch or attach first"};
                return (this->*handler)(arguments, body);
            }
        return RequestError{"unknown request '" + command + "'"};
    }

    static bool needsSession(const std::string& command) {
        return command != "initialize" && command != "launch" && command != "attach" && command != "disconnect" &&
               command != "terminate" && command != "setExceptionBreakpoints";
    }

    // Events that must follow their response.
    void afterResponse(const std::string& command) {
        if (command == "initialize")
            sendEvent("initialized");
        reportStop();
        if (finished_ && endAfterResponse_ && host_.endProgram)
            host_.endProgram();
    }
    bool endAfterResponse_ = false;

    // ---------------------------------------------------------------- session

    std::optional<RequestError> initialize(const Json&, Json& body) {
        body = {{"supportsConfigurationDoneRequest", true},
                {"supportsFunctionBreakpoints", true},
                {"supportsConditionalBreakpoints", true},
                {"supportsHitConditionalBreakpoints", true},
                {"supportsEvaluateForHovers", true},
                {"supportsSetVariable", true},
                {"supportsRestartRequest", true},
                {"supportsTerminateRequest", true},
                {"supportsDataBreakpoints", true},
                {"supportsDataBreakpointBytes", true},
                {"supportsReadMemoryRequest", true},
                {"supportsWriteMemoryRequest", true},
                {"supportsDisassembleRequest", true},
                {"supportsInstructionBreakpoints", true},
                {"supportsSteppingGranularity", true},
                {"supportsLoadedSourcesRequest", true},
                {"supportsValueFormattingOptions", false},
                {"exceptionBreakpointFilters", Json::array()}};
        return std::nullopt;
    }

    std::optional<RequestError> startSession(const Json& arguments, bool launching) {
        if (started_)
            return RequestError{"the session is already launched or attached"};
        stopOnEntry_ = boolField(arguments, "stopOnEntry");
        if (launching) {
            LaunchSettings settings = host_.settings;
            if (!host_.programFromCommandLine) {
                if (const Json* program = field(arguments, "program")) {
                    if (!program->is_string() || program->get<std::string>().empty())
                        return RequestError{"\"program\" must be a file path"};
                    settings.programPath = program->get<std::string>();
                }
                if (const Json* address = field(arguments, "loadAddress")) {
                    std::optional<uint16_t> value;
                    if (address->is_number_integer() && address->get<int64_t>() >= 0 && address->get<int64_t>() <= 0xFFFF)
                        value = uint16_t(address->get<int64_t>());
                    else if (address->is_string())
                        value = parseAddress(address->get<std::string>());
                    if (!value)
                        return RequestError{"\"loadAddress\" must be an address 0000-FFFF (hexadecimal: 8000, $8000, 0x8000 or 8000h)"};
                    settings.loadAddress = *value;
                }
            }
            if (!resetMachine(settings)) {
                resetMachine(host_.settings);
                return RequestError{"can't load the program '" + settings.programPath.value_or("") + "'"};
            }
            host_.settings = settings;
            if (const Json* input = field(arguments, "input")) {
                if (!input->is_string())
                    return RequestError{"\"input\" must be a string"};
                for (char c : input->get<std::string>())
                    pushKey(c == '\n' ? 13 : uint8_t(c));
            }
        }
        loadSymbols(arguments);
        debugger.attach();
        debugger.onPortWrite = [this](uint16_t port, uint8_t value) {
            const uint8_t low = uint8_t(port);
            if (low == 0x01 || low == 0x81)
                pendingOutput_ += char(value);
        };
        started_ = true;
        return std::nullopt;
    }
    std::optional<RequestError> launch(const Json& arguments, Json&) { return startSession(arguments, true); }
    std::optional<RequestError> attach(const Json& arguments, Json&) { return startSession(arguments, false); }

    std::optional<RequestError> configurationDone(const Json&, Json&) {
        if (configured_)
            return std::nullopt;
        configured_ = true;
        if (stopOnEntry_)
            debugger.stop(StopReason::Entry);
        else
            debugger.resume();
        return std::nullopt;
    }

    std::optional<RequestError> disconnect(const Json& arguments, Json&) {
        debugger.detach();
        finished_ = true;
        endAfterResponse_ =
            host_.endsWithSession ? !boolField(arguments, "suspendDebuggee") : boolField(arguments, "terminateDebuggee");
        return std::nullopt;
    }

    std::optional<RequestError> terminate(const Json&, Json&) {
        if (!exited_) {
            exited_ = true;
            flushOutput();
            sendEvent("exited", {{"exitCode", 0}});
            sendEvent("terminated");
        }
        debugger.stop(StopReason::None);
        debugger.takeStop();
        return std::nullopt;
    }

    // ---------------------------------------------------------------- breakpoints

    // Breakpoints on source lines: a line without code moves to the next line
    // that has some, and the response says which line it went to.
    std::optional<RequestError> setSourceBreakpoints(const Json& arguments, Json& body) {
        const Json* source = field(arguments, "source");
        std::optional<std::string> path =
            source && source->is_object() ? stringField(*source, "path") : std::nullopt;
        if (!path)
            return RequestError{"setBreakpoints needs \"source\" with a \"path\""};
        const Json* requested = field(arguments, "breakpoints");
        if (requested && !requested->is_array())
            return RequestError{"\"breakpoints\" must be an array"};
        std::optional<std::string> tableFile = sourceView_.tableFile(*path);
        std::vector<AddressBreakpoint> breakpoints;
        Json list = Json::array();
        for (const Json& request : requested ? *requested : Json::array()) {
            AddressBreakpoint breakpoint;
            breakpoint.id = debugger.nextBreakpointId();
            std::optional<int64_t> line = request.is_object() ? integerField(request, "line") : std::nullopt;
            std::optional<LineAddresses> place;
            std::optional<std::string> message;
            if (!line)
                message = "a source breakpoint needs a \"line\"";
            else if (!tableFile)
                message = "no line table names " + *path;
            else if (!(place = sourceView_.breakpointPlace(*path, int(*line))))
                message = "no code on line " + std::to_string(*line) + " or after it";
            if (!message)
                message = readConditions(request, breakpoint);
            Json entry = {{"id", breakpoint.id}, {"verified", !message}};
            if (message) {
                entry["message"] = *message;
                if (line)
                    entry["line"] = *line;
            } else {
                entry["line"] = place->line;
                entry["source"] = sourceOf(*tableFile);
                entry["instructionReference"] = hex16(place->addresses.front());
                // One breakpoint with the same id at each stretch of the line's code.
                for (uint16_t address : place->addresses) {
                    breakpoint.address = address;
                    breakpoints.push_back(breakpoint);
                }
            }
            list.push_back(entry);
        }
        if (tableFile) {
            auto [group, added] =
                sourceGroups_.emplace(*tableFile, FirstSourceBreakpointGroup + int(sourceGroups_.size()));
            debugger.setAddressBreakpoints(std::move(breakpoints), group->second);
        }
        body = {{"breakpoints", list}};
        return std::nullopt;
    }

    Json sourceOf(const std::string& tableFile) const {
        const std::string path = sourceView_.clientPath(tableFile);
        const size_t slash = path.find_last_of('/');
        return {{"name", slash == std::string::npos ? path : path.substr(slash + 1)}, {"path", path}};
    }

    std::optional<RequestError> loadedSources(const Json&, Json& body) {
        Json list = Json::array();
        for (const std::string& file : info_.lines.files())
            list.push_back(sourceOf(file));
        body = {{"sources", list}};
        return std::nullopt;
    }

    std::optional<RequestError> setExceptionBreakpoints(const Json&, Json& body) {
        body = {{"breakpoints", Json::array()}};
        return std::nullopt;
    }

    // A condition and hit condition of a breakpoint; a message when they do not compile.
    std::optional<std::string> readConditions(const Json& request, AddressBreakpoint& breakpoint) {
        if (std::optional<std::string> hit = stringField(request, "hitCondition")) {
            std::optional<HitCondition> parsed = parseHitCondition(*hit);
            if (!parsed)
                return "bad hit condition '" + *hit + "' (use N, >= N, == N, > N or % N)";
            breakpoint.hitCondition = *parsed;
        }
        if (std::optional<std::string> condition = stringField(request, "condition"))
            if (condition->find_first_not_of(' ') != std::string::npos)
                return compileCondition(*condition, breakpoint.condition);
        return std::nullopt;
    }

    std::optional<RequestError> setAddressBreakpoints(const Json& arguments, Json& body, int group, bool byName) {
        const Json* requested = field(arguments, "breakpoints");
        if (!requested || !requested->is_array())
            return RequestError{"\"breakpoints\" must be an array"};
        std::vector<AddressBreakpoint> breakpoints;
        Json list = Json::array();
        for (const Json& request : *requested) {
            AddressBreakpoint breakpoint;
            breakpoint.id = debugger.nextBreakpointId();
            std::optional<std::string> message;
            std::optional<std::string> where = stringField(request, byName ? "name" : "instructionReference");
            std::optional<uint16_t> address;
            if (!where)
                message = byName ? "a function breakpoint needs a \"name\"" : "missing \"instructionReference\"";
            else if (!(address = resolveAddress(*where, integerField(request, "offset").value_or(0))))
                message = "unknown label or address '" + *where + "'";
            if (!message)
                message = readConditions(request, breakpoint);
            Json entry = {{"id", breakpoint.id}, {"verified", !message}};
            if (message) {
                entry["message"] = *message;
            } else {
                breakpoint.address = *address;
                entry["instructionReference"] = hex16(*address);
                breakpoints.push_back(std::move(breakpoint));
            }
            list.push_back(entry);
        }
        debugger.setAddressBreakpoints(std::move(breakpoints), group);
        body = {{"breakpoints", list}};
        return std::nullopt;
    }
    std::optional<RequestError> setInstructionBreakpoints(const Json& arguments, Json& body) {
        return setAddressBreakpoints(arguments, body, InstructionBreakpointGroup, false);
    }
    std::optional<RequestError> setFunctionBreakpoints(const Json& arguments, Json& body) {
        return setAddressBreakpoints(arguments, body, FunctionBreakpointGroup, true);
    }

    // Data ids: "mem:FIRST:COUNT" for memory, "port:NN" for a port.
    std::optional<RequestError> dataBreakpointInfo(const Json& arguments, Json& body) {
        std::optional<std::string> name = stringField(arguments, "name");
        if (!name)
            return RequestError{"missing \"name\""};
        const int64_t reference = integerField(arguments, "variablesReference").value_or(0);
        std::string text = *name;
        if (reference == StackScope) {
            // "SP+4": the word there.
            std::optional<int64_t> offset = text.rfind("SP+", 0) == 0 ? parseNumber(text.substr(3)) : std::nullopt;
            if (!offset)
                return unavailable(body, "no such stack entry");
            text = hex16(unsigned(cpu.SP + *offset));
        } else if (reference != 0) {
            return unavailable(body, "registers and flags cannot be watched; watch memory or a port");
        }
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("port", 0) == 0) {
            std::optional<int64_t> port = parseNumber(std::string_view(text).substr(4 + (text.size() > 4 && (text[4] == ':' || text[4] == ' '))));
            if (!port || *port < 0 || *port > 0xFF)
                return unavailable(body, "a port is 'port 0x81' (0x00-0xFF)");
            body = {{"dataId", "port:" + hex8(unsigned(*port))},
                    {"description", "port " + hex8(unsigned(*port)) + " (read: IN, write: OUT)"},
                    {"accessTypes", {"read", "write", "readWrite"}},
                    {"canPersist", true}};
            return std::nullopt;
        }
        std::optional<uint16_t> first = resolveAddress(text, 0);
        if (!first)
            return unavailable(body, "unknown label or address '" + text + "'");
        int64_t count = integerField(arguments, "bytes").value_or(reference == StackScope ? 2 : 1);
        count = std::clamp<int64_t>(count, 1, 0x10000 - *first);
        body = {{"dataId", "mem:" + hex16(*first) + ":" + std::to_string(count)},
                {"description", std::to_string(count) + " byte(s) at " + hex16(*first)},
                {"accessTypes", Json{"read", "write", "readWrite"}},
                {"canPersist", true}};
        return std::nullopt;
    }
    std::optional<RequestError> unavailable(Json& body, const std::string& why) {
        body = {{"dataId", nullptr}, {"description", why}};
        return std::nullopt;
    }

    std::optional<RequestError> setDataBreakpoints(const Json& arguments, Json& body) {
        const Json* requested = field(arguments, "breakpoints");
        if (!requested || !requested->is_array())
            return RequestError{"\"breakpoints\" must be an array"};
        std::vector<MemoryBreakpoint> memory;
        std::vector<PortBreakpoint> ports;
        Json list = Json::array();
        for (const Json& request : *requested) {
            const int id = debugger.nextBreakpointId();
            std::string dataId = stringField(request, "dataId").value_or("");
            std::string accessType = stringField(request, "accessType").value_or("write");
            Access access = accessType == "read" ? Access::Read
                            : accessType == "readWrite" ? Access::ReadWrite
                                                        : Access::Write;
            std::optional<std::string> message;
            HitCondition hit;
            if (std::optional<std::string> text = stringField(request, "hitCondition")) {
                if (std::optional<HitCondition> parsed = parseHitCondition(*text))
                    hit = *parsed;
                else
                    message = "bad hit condition '" + *text + "'";
            }
            if (accessType != "read" && accessType != "write" && accessType != "readWrite")
                message = "accessType must be read, write or readWrite";
            if (!message && dataId.rfind("port:", 0) == 0) {
                std::optional<int64_t> port = parseNumber(dataId.substr(5));
                if (port && *port >= 0 && *port <= 0xFF)
                    ports.push_back({id, uint8_t(*port), access, hit, 0});
                else
                    message = "bad port in dataId '" + dataId + "'";
            } else if (!message && dataId.rfind("mem:", 0) == 0) {
                size_t colon = dataId.find(':', 4);
                std::optional<int64_t> first = parseNumber(dataId.substr(4, colon - 4));
                std::optional<int64_t> count =
                    colon == std::string::npos ? std::nullopt : parseNumber(dataId.substr(colon + 1));
                if (!first || !count || *first < 0 || *first > 0xFFFF || *count < 1 || *first + *count > 0x10000)
                    message = "bad memory range in dataId '" + dataId + "'";
                else
                    memory.push_back({id, uint16_t(*first), uint16_t(*first + *count - 1), access, hit, 0});
            } else if (!message) {
                message = "unknown dataId '" + dataId + "' (ask dataBreakpointInfo)";
            }
            Json entry = {{"id", id}, {"verified", !message}};
            if (message)
                entry["message"] = *message;
            list.push_back(entry);
        }
        debugger.setMemoryBreakpoints(std::move(memory));
        debugger.setPortBreakpoints(std::move(ports));
        body = {{"breakpoints", list}};
        return std::nullopt;
    }

    // ---------------------------------------------------------------- state

    std::optional<RequestError> threads(const Json&, Json& body) {
        body = {{"threads", {{{"id", ThreadId}, {"name", "Z80"}}}}};
        return std::nullopt;
    }

    Json stackFrame(int id, uint16_t address, const std::string& routine) {
        std::string name = routine.empty() ? hex16(address) : routine;
        if (const CFunction* function = info_.program.functionAt(address))
            name = function->name;
        Json frame = {{"id", id},
                      {"name", name},
                      {"line", 0},
                      {"column", 0},
                      {"instructionPointerReference", hex16(address)}};
        if (std::optional<SourceLine> line = info_.lines.find(address)) {
            frame["source"] = sourceOf(line->file);
            frame["line"] = line->line;
            frame["column"] = 1;
        }
        return frame;
    }

    std::optional<RequestError> stackTrace(const Json& arguments, Json& body) {
        // The current instruction, then each caller at its CALL (or, for an
        // interrupt, the instruction it interrupted), innermost first.
        Json frames = Json::array();
        const std::vector<CallFrame>& calls = debugger.callStack();
        frames.push_back(stackFrame(0, cpu.PC, routineName(cpu.PC, calls.empty() ? nullptr : &calls.back())));
        for (size_t i = calls.size(); i-- > 0;) {
            const CallFrame& call = calls[i];
            std::string name = routineName(call.callSite, i > 0 ? &calls[i - 1] : nullptr);
            if (call.interrupt)
                name += " [interrupted]";
            frames.push_back(stackFrame(int(calls.size() - i), call.callSite, name));
        }
        const int64_t start = std::max<int64_t>(0, integerField(arguments, "startFrame").value_or(0));
        const int64_t levels = integerField(arguments, "levels").value_or(0);
        Json chosen = Json::array();
        for (int64_t i = start; i < int64_t(frames.size()) && (levels <= 0 || i < start + levels); ++i)
            chosen.push_back(frames[size_t(i)]);
        body = {{"stackFrames", chosen}, {"totalFrames", frames.size()}};
        return std::nullopt;
    }

    std::optional<RequestError> scopes(const Json& arguments, Json& body) {
        auto scope = [](const char* name, int64_t reference, int count) {
            return Json{{"name", name}, {"variablesReference", reference}, {"namedVariables", count},
                        {"expensive", false}, {"presentationHint", "registers"}};
        };
        Json list = Json::array();
        // A C program's variables first: the locals of the top frame's
        // function (IX and the registers are its own only there), then the
        // globals and file statics.
        if (cVariables_.hasProgram()) {
            if (integerField(arguments, "frameId").value_or(0) == 0)
                if (std::optional<int64_t> locals = cVariables_.localsReference(cpu.PC))
                    list.push_back({{"name", "Locals"}, {"variablesReference", *locals},
                                    {"presentationHint", "locals"}, {"expensive", false}});
            list.push_back({{"name", "Globals"}, {"variablesReference", cVariables_.globalsReference()},
                            {"expensive", false}});
        }
        for (Json entry : {scope("Registers", RegistersScope, 22), scope("Flags", FlagsScope, 6),
                           scope("Alternate registers", AlternateScope, 4),
                           scope("Stack", StackScope, StackWordsShown)})
            list.push_back(entry);
        body = {{"scopes", list}};
        return std::nullopt;
    }

    std::optional<RequestError> cVariables(int64_t reference, Json& body) {
        std::optional<std::vector<ShownVariable>> shown = cVariables_.variables(reference, cpu);
        if (!shown)
            return RequestError{"unknown variablesReference " + std::to_string(reference) +
                                " (references last until the machine runs again)"};
        Json list = Json::array();
        for (const ShownVariable& v : *shown) {
            Json entry = {{"name", v.name}, {"value", v.value}, {"type", v.type}, {"variablesReference", v.reference}};
            if (v.address)
                entry["memoryReference"] = hex16(*v.address);
            if (v.reference)
                entry["indexedVariables"] = v.childCount;
            list.push_back(entry);
        }
        body = {{"variables", list}};
        return std::nullopt;
    }

    static Json variable(const std::string& name, const std::string& value, std::optional<uint16_t> address = {}) {
        Json entry = {{"name", name}, {"value", value}, {"variablesReference", 0}};
        if (address)
            entry["memoryReference"] = hex16(*address);
        return entry;
    }

    Json registerVariables() {
        Json list = Json::array();
        const std::pair<const char*, uint16_t> pairs[] = {{"AF", cpu.AF}, {"BC", cpu.BC}, {"DE", cpu.DE},
                                                          {"HL", cpu.HL}, {"IX", cpu.IX}, {"IY", cpu.IY},
                                                          {"SP", cpu.SP}, {"PC", cpu.PC}};
        for (auto [name, value] : pairs)
            list.push_back(variable(name, hex16(value), value));
        const std::pair<const char*, uint8_t> bytes[] = {{"A", cpu.A}, {"F", cpu.F}, {"B", cpu.B}, {"C", cpu.C},
                                                         {"D", cpu.D}, {"E", cpu.E}, {"H", cpu.H}, {"L", cpu.L},
                                                         {"I", cpu.I}, {"R", cpu.R}};
        for (auto [name, value] : bytes)
            list.push_back(variable(name, hex8(value)));
        list.push_back(variable("IFF1", std::to_string(cpu.iff1)));
        list.push_back(variable("IFF2", std::to_string(cpu.iff2)));
        list.push_back(variable("IM", std::to_string(cpu.interruptMode)));
        list.push_back(variable("cycles", std::to_string(cpu.cycles)));
        return list;
    }

    std::optional<RequestError> variables(const Json& arguments, Json& body) {
        const int64_t reference = integerField(arguments, "variablesReference").value_or(0);
        if (cVariables_.owns(reference))
            return cVariables(reference, body);
        Json list = Json::array();
        switch (reference) {
        case RegistersScope: list = registerVariables(); break;
        case FlagsScope: list = flagsOf(cpu.F); break;
        case AlternateScope:
            list = {variable("AF'", hex16(cpu.afAlt)), variable("BC'", hex16(cpu.bcAlt)),
                    variable("DE'", hex16(cpu.deAlt)), variable("HL'", hex16(cpu.hlAlt))};
            break;
        case StackScope:
            for (int i = 0; i < StackWordsShown; ++i) {
                const uint16_t address = uint16_t(cpu.SP + 2 * i);
                const uint16_t word = cpu.readWord(address);
                std::string label = labelAt(word);
                list.push_back(variable("SP+" + std::to_string(2 * i),
                                        hex16(word) + (label.empty() ? "" : " (" + label + ")"), address));
            }
            break;
        default: return RequestError{"unknown variablesReference " + std::to_string(reference)};
        }
        body = {{"variables", list}};
        return std::nullopt;
    }

    std::optional<RequestError> setVariable(const Json& arguments, Json& body) {
        const int64_t reference = integerField(arguments, "variablesReference").value_or(0);
        std::optional<std::string> name = stringField(arguments, "name");
        std::optional<std::string> text = stringField(arguments, "value");
        if (!name || !text)
            return RequestError{"setVariable needs \"name\" and \"value\""};
        std::optional<int64_t> value = evaluateNumber(*text);
        if (!value)
            return RequestError{"can't read the value '" + *text + "'"};
        std::string shown;
        switch (reference) {
        case FlagsScope:
            if (*value != 0 && *value != 1)
                return RequestError{"a flag is 0 or 1"};
            if (std::optional<std::string> error = setFlag(*name, *value != 0))
                return RequestError{*error};
            shown = std::to_string(*value);
            break;
        case RegistersScope:
        case AlternateScope:
            if (*name == "cycles") {
                if (*value < 0)
                    return RequestError{"cycles cannot be negative"};
                cpu.cycles = uint64_t(*value);
                shown = std::to_string(*value);
                break;
            }
            if (std::optional<std::string> error = setRegister(*name, *value))
                return RequestError{*error};
            shown = currentValueText(*name);
            break;
        case StackScope: {
            std::optional<int64_t> offset = name->rfind("SP+", 0) == 0 ? parseNumber(name->substr(3)) : std::nullopt;
            if (!offset || *value < -0x8000 || *value > 0xFFFF)
                return RequestError{"a stack entry is SP+N and takes a 16-bit value"};
            cpu.writeWord(uint16_t(cpu.SP + *offset), uint16_t(*value));
            shown = hex16(unsigned(*value));
            break;
        }
        default: return RequestError{"unknown variablesReference " + std::to_string(reference)};
        }
        body = {{"value", shown}};
        return std::nullopt;
    }

    std::string currentValueText(const std::string& name) {
        for (const Json& entry : registerVariables())
            if (entry["name"] == name)
                return entry["value"];
        return "";
    }

    std::optional<RequestError> evaluate(const Json& arguments, Json& body) {
        std::optional<std::string> expression = stringField(arguments, "expression");
        if (!expression)
            return RequestError{"missing \"expression\""};
        std::string error;
        std::optional<int64_t> value = evaluateExpression(*expression, error);
        if (!value)
            return RequestError{error};
        std::string result = std::to_string(*value);
        if (*value >= 0 && *value <= 0xFFFF) {
            result = (*value > 0xFF ? hex16(unsigned(*value)) : hex8(unsigned(*value))) + " (" + result + ")";
            std::string label = labelAt(uint16_t(*value));
            if (!label.empty())
                result += " " + label;
        }
        body = {{"result", result}, {"variablesReference", 0}};
        if (*value >= 0 && *value <= 0xFFFF)
            body["memoryReference"] = hex16(unsigned(*value));
        return std::nullopt;
    }

    // ---------------------------------------------------------------- memory

    std::optional<uint16_t> memoryStart(const Json& arguments, int64_t& end) {
        std::optional<std::string> reference = stringField(arguments, "memoryReference");
        if (!reference)
            return std::nullopt;
        std::optional<uint16_t> base = resolveAddress(*reference, 0);
        if (!base)
            return std::nullopt;
        end = int64_t(*base) + integerField(arguments, "offset").value_or(0);
        return base;
    }

    std::optional<RequestError> readMemory(const Json& arguments, Json& body) {
        int64_t start = 0;
        if (!memoryStart(arguments, start))
            return RequestError{"readMemory needs a \"memoryReference\" that is an address or label"};
        const int64_t count = integerField(arguments, "count").value_or(-1);
        if (count < 0)
            return RequestError{"readMemory needs a \"count\" of 0 or more"};
        // Bytes outside 0x0000-0xFFFF do not exist.
        const int64_t first = std::clamp<int64_t>(start, 0, 0x10000);
        const int64_t last = std::clamp<int64_t>(start + std::min<int64_t>(count, 0x10000), 0, 0x10000);
        body = {{"address", hex16(unsigned(std::min<int64_t>(first, 0xFFFF)))},
                {"data", encodeBase64(cpu.memory + first, size_t(std::max<int64_t>(0, last - first)))}};
        if (count - (last - first) > 0)
            body["unreadableBytes"] = count - (last - first);
        return std::nullopt;
    }

    std::optional<RequestError> writeMemory(const Json& arguments, Json& body) {
        int64_t start = 0;
        if (!memoryStart(arguments, start))
            return RequestError{"writeMemory needs a \"memoryReference\" that is an address or label"};
        std::optional<std::string> data = stringField(arguments, "data");
        std::optional<std::vector<uint8_t>> bytes = data ? decodeBase64(*data) : std::nullopt;
        if (!bytes)
            return RequestError{"writeMemory needs \"data\" in base64"};
        if (start < 0 || start > 0xFFFF)
            return RequestError{"address out of 0x0000-0xFFFF"};
        size_t count = bytes->size();
        if (start + int64_t(count) > 0x10000) {
            if (!boolField(arguments, "allowPartial"))
                return RequestError{"the data runs past 0xFFFF"};
            count = size_t(0x10000 - start);
        }
        std::memcpy(cpu.memory + start, bytes->data(), count);
        body = {{"bytesWritten", count}};
        return std::nullopt;
    }

    Json instruction(uint16_t address) {
        Disassembly decoded = disassemble(cpu.memory, address);
        std::string bytes;
        for (uint32_t i = 0; i < decoded.length; ++i) {
            char text[4];
            std::snprintf(text, sizeof text, i ? " %02X" : "%02X", unsigned(cpu.memory[uint16_t(address + i)]));
            bytes += text;
        }
        Json entry = {{"address", hex16(address)},
                      {"instructionBytes", bytes},
                      {"instruction", withLabels(decoded.text)}};
        std::string label = labelAt(address);
        if (!label.empty())
            entry["symbol"] = label;
        return entry;
    }

    std::optional<RequestError> disassembleRequest(const Json& arguments, Json& body) {
        int64_t start = 0;
        if (!memoryStart(arguments, start))
            return RequestError{"disassemble needs a \"memoryReference\" that is an address or label"};
        const int64_t count = integerField(arguments, "instructionCount").value_or(-1);
        if (count < 0 || count > 0x10000)
            return RequestError{"disassemble needs an \"instructionCount\" of 0 to 65536"};
        int64_t skip = integerField(arguments, "instructionOffset").value_or(0);
        if (skip < -0x10000 || skip > 0x10000)
            return RequestError{"\"instructionOffset\" is out of range"};
        uint16_t address = uint16_t(start);
        if (skip < 0) {
            // Instructions have no fixed length: decode forward from far
            // enough back and keep the ones that end where the start is.
            std::vector<uint16_t> starts;
            uint16_t at = uint16_t(address - 4 * -skip - 16);
            for (int guard = 0; guard < 0x20000 && at != address; ++guard) {
                starts.push_back(at);
                uint16_t next = uint16_t(at + disassemble(cpu.memory, at).length);
                if (uint16_t(address - at) < uint16_t(next - at) && next != address)
                    at = address; // this one runs over the start: resynchronise there
                else
                    at = next;
            }
            size_t wanted = size_t(-skip);
            while (starts.size() < wanted)
                starts.insert(starts.begin(), uint16_t(starts.empty() ? address - 1 : starts.front() - 1));
            address = starts[starts.size() - wanted];
        } else {
            for (int64_t i = 0; i < skip; ++i)
                address = uint16_t(address + disassemble(cpu.memory, address).length);
        }
        Json list = Json::array();
        for (int64_t i = 0; i < count; ++i) {
            list.push_back(instruction(address));
            address = uint16_t(address + disassemble(cpu.memory, address).length);
        }
        body = {{"instructions", list}};
        return std::nullopt;
    }

    // ---------------------------------------------------------------- running

    std::optional<RequestError> requireStopped() {
        if (!configured_)
            return RequestError{"the session is not configured yet (configurationDone)"};
        if (debugger.running())
            return RequestError{"the machine is running; pause it first"};
        return std::nullopt;
    }

    std::optional<RequestError> continueRequest(const Json&, Json& body) {
        if (auto error = requireStopped())
            return error;
        debugger.resume();
        body = {{"allThreadsContinued", true}};
        return std::nullopt;
    }
    // next and stepIn go by source line where the line tables know the PC's
    // line, unless the client asks for instructions; stepOut returns from the
    // routine either way.
    std::optional<RequestError> next(const Json& arguments, Json&) {
        if (auto error = requireStopped())
            return error;
        startLineStep(arguments, LineStep::Kind::Over);
        debugger.stepOver();
        return std::nullopt;
    }
    std::optional<RequestError> stepIn(const Json& arguments, Json&) {
        if (auto error = requireStopped())
            return error;
        startLineStep(arguments, LineStep::Kind::Into);
        debugger.stepInstruction();
        return std::nullopt;
    }
    void startLineStep(const Json& arguments, LineStep::Kind kind) {
        lineStep_.reset();
        if (stringField(arguments, "granularity").value_or("line") == "instruction" || info_.lines.empty())
            return;
        lineStep_ = LineStep{kind, info_.lines.rangeAt(cpu.PC)};
    }
    // One step of a line step ended: true when the line step goes on with
    // another (still on the line it began on, or on no line's start).
    bool continueLineStep() {
        if (!lineStep_ || sourceView_.endsLineStep(lineStep_->from, cpu.PC))
            return false;
        if (lineStep_->kind == LineStep::Kind::Over)
            debugger.stepOver();
        else
            debugger.stepInstruction();
        return true;
    }
    std::optional<RequestError> stepOut(const Json&, Json&) {
        if (auto error = requireStopped())
            return error;
        debugger.stepOut();
        return std::nullopt;
    }
    std::optional<RequestError> pause(const Json&, Json&) {
        if (!configured_)
            return RequestError{"the session is not configured yet (configurationDone)"};
        if (debugger.running())
            debugger.stop(StopReason::Pause);
        return std::nullopt;
    }
    std::optional<RequestError> restart(const Json&, Json&) {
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

    // ---------------------------------------------------------------- reports

    void flushOutput() {
        if (pendingOutput_.empty())
            return;
        sendEvent("output", {{"category", "stdout"}, {"output", pendingOutput_}});
        pendingOutput_.clear();
    }

    void reportStop() {
        flushOutput();
        std::optional<StopEvent> stop = debugger.takeStop();
        if (stop && stop->reason == StopReason::Step && continueLineStep())
            return;
        if (!stop || stop->reason == StopReason::None)
            return;
        lineStep_.reset();
        cVariables_.forget();
        static constexpr const char* reasons[] = {"", "entry", "breakpoint", "data breakpoint", "step", "pause"};
        Json body = {{"reason", reasons[int(stop->reason)]}, {"threadId", ThreadId}, {"allThreadsStopped", true}};
        if (!stop->description.empty())
            body["description"] = stop->description;
        if (!stop->breakpointIds.empty())
            body["hitBreakpointIds"] = stop->breakpointIds;
        sendEvent("stopped", body);
    }

    void runSlice() {
        if (!machineRuns())
            return;
        debugger.runSlice();
        if (cpu.halted && !exited_) {
            if (host_.endsWithSession) {
                // The program has ended, as vantor_run ends at a halt.
                Json unused;
                terminate(Json::object(), unused);
            } else if (debugger.running()) {
                debugger.stop(StopReason::Pause, "the processor is halted");
            }
        }
        reportStop();
    }

    bool machineRuns() const { return started_ && configured_ && !exited_ && debugger.running(); }

    // ---------------------------------------------------------------- symbols and expressions

    DebugInfo info_;
    // The source side: breakpoints on lines, the client's paths, line steps
    // and the C program's variables, all from info_.
    SourceView sourceView_{info_};
    CVariablesView cVariables_{FirstCVariableReference};
    std::map<std::string, int> sourceGroups_; // file of the line tables -> breakpoint group

    // The program's labels: the files beside it, the command line's
    // --symbols and the launch's "symbols". A file that fails is reported
    // in the debug console; the session goes on without it.
    void loadSymbols(const Json& arguments) {
        info_ = DebugInfo();
        // Where the sources that debug files name without a folder are
        // (sdcc's .cdb names notes.c, not its folder).
        if (const Json* folders = field(arguments, "sourceFolders"); folders && folders->is_array())
            for (const Json& folder : *folders)
                if (folder.is_string())
                    info_.sourceSearch.folders.push_back(folder.get<std::string>());
        cVariables_.setProgram(&info_.program);
        sourceGroups_.clear();
        std::vector<Diagnostic> problems;
        if (host_.settings.programPath) {
            BesideResult beside = loadDebugFilesBeside(*host_.settings.programPath, info_);
            problems = beside.errors;
        }
        std::vector<std::string> files = host_.symbolFiles;
        if (const Json* named = field(arguments, "symbols"); named && named->is_array())
            for (const Json& file : *named)
                if (file.is_string())
                    files.push_back(file.get<std::string>());
        for (const std::string& file : files)
            if (LoadResult result = loadDebugFile(file, info_); result.error)
                problems.push_back(*result.error);
        for (const Diagnostic& problem : problems)
            sendEvent("output", {{"category", "stderr"}, {"output", "symbols: " + problem.text() + "\n"}});
    }

    // An address from a number, a label or an expression over both (and
    // the registers), plus an offset.
    std::optional<uint16_t> resolveAddress(const std::string& text, int64_t offset) {
        std::string error;
        std::optional<int64_t> value = evaluateExpression(text, error);
        if (!value || *value < 0 || *value > 0xFFFF)
            return std::nullopt;
        return uint16_t(*value + offset);
    }
    std::string labelAt(uint16_t address) {
        std::vector<std::string> names = info_.symbols.labelsAt(address);
        return names.empty() ? std::string() : names.front();
    }
    // The routine a frame runs in: the label nearest below its address, or
    // the address its call went to.
    std::string routineName(uint16_t address, const CallFrame* frame) {
        std::string name = info_.symbols.describe(address);
        if (!name.empty())
            return name;
        return frame ? hex16(frame->routine) : std::string();
    }
    // Every four-digit address in the text that a label names is written as
    // the label: "CALL 0x0097" becomes "CALL print".
    std::string withLabels(const char* text) {
        std::string out = text;
        for (size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 1)) {
            size_t end = at + 2;
            while (end < out.size() && std::isxdigit(static_cast<unsigned char>(out[end])))
                ++end;
            if (end - at != 6)
                continue;
            std::string label = labelAt(uint16_t(std::stoul(out.substr(at + 2, 4), nullptr, 16)));
            if (!label.empty())
                out.replace(at, end - at, label);
        }
        return out;
    }
    std::optional<std::string> compileCondition(const std::string& text, BreakCondition& condition) {
        CompileResult compiled = Expression::compile(text, &info_.symbols);
        if (!compiled.expression)
            return "condition '" + text + "': " + compiled.error;
        condition = [expression = std::move(*compiled.expression)](const Z80Cpu& state) {
            return expression.isTrue(state);
        };
        return std::nullopt;
    }
    std::optional<int64_t> evaluateNumber(const std::string& text) {
        std::string error;
        return evaluateExpression(text, error);
    }
    std::optional<int64_t> evaluateExpression(const std::string& text, std::string& error) {
        if (std::optional<int64_t> number = parseNumber(text))
            return number;
        CompileResult compiled = Expression::compile(text, &info_.symbols);
        if (!compiled.expression) {
            error = compiled.error;
            return std::nullopt;
        }
        EvaluationResult result = compiled.expression->evaluate(cpu);
        if (!result.ok()) {
            error = result.error;
            return std::nullopt;
        }
        return result.value;
    }
    std::optional<std::string> setRegister(const std::string& name, int64_t value) {
        return writeRegister(cpu, name, value);
    }
    std::optional<std::string> setFlag(const std::string& name, bool set) { return writeFlag(cpu, name, set); }
};

DapSession::DapSession(SessionHost host) : impl_(std::make_unique<Impl>(std::move(host))) {}
DapSession::~DapSession() {
    if (debugger.attached())
        debugger.detach();
}
void DapSession::receive(const char* bytes, size_t count) { impl_->receive(bytes, count); }
bool DapSession::machineRuns() const { return impl_->machineRuns(); }
void DapSession::runSlice() { impl_->runSlice(); }
bool DapSession::finished() const { return impl_->finished_; }
void DapSession::connectionClosed() {
    debugger.detach();
    impl_->finished_ = true;
    if (impl_->host_.endsWithSession && impl_->host_.endProgram)
        impl_->host_.endProgram();
}
bool DapSession::paused() const { return impl_->started_ && !debugger.running(); }

} // namespace corvel::debug
