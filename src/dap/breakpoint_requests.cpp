// Breakpoints on source lines, addresses, labels, memory and ports.

#include "dap/session.h"

#include "common/numbers.h"
#include "debugger/expression.h"

#include <algorithm>
#include <cctype>

namespace corvel::debug {

// ---------------------------------------------------------------- breakpoints
// Breakpoints on source lines: a line without code moves to the next line
// that has some, and the response says which line it went to.
std::optional<RequestError> DapSession::Impl::setSourceBreakpoints(const Json& json, Json& body) {
    const SetBreakpointsArguments arguments = json.get<SetBreakpointsArguments>();
    std::optional<std::string> path = arguments.source ? arguments.source->path : std::nullopt;
    if (!path)
        return RequestError{"setBreakpoints needs \"source\" with a \"path\""};
    std::optional<std::string> tableFile = sourceView_.tableFile(*path);
    std::vector<AddressBreakpoint> breakpoints;
    Json list = Json::array();
    // An absent "breakpoints" list counts as empty, so for a known file the debugger gets an empty
    // list for its group. Each request takes a fresh id even when it fails, so the response has
    // one entry per requested breakpoint, in order.
    for (const SourceBreakpoint& request : arguments.breakpoints.value_or(std::vector<SourceBreakpoint>())) {
        AddressBreakpoint breakpoint;
        breakpoint.id = debugger.nextBreakpointId();
        const std::optional<int64_t>& line = request.line;
        std::optional<LineAddresses> place;
        std::optional<std::string> message;
        if (!line)
            message = "a source breakpoint needs a \"line\"";
        else if (!tableFile)
            message = "no line table names " + *path;
        else if (!(place = sourceView_.breakpointPlace(*path, int(*line))))
            message = "no code on line " + std::to_string(*line) + " or after it";
        if (!message)
            message = readConditions(request, breakpoint, place->addresses.front());
        // verified is true only when neither the placement nor the conditions produced a message.
        Json entry = {{"id", breakpoint.id}, {"verified", !message}};
        if (message) {
            entry["message"] = *message;
            // A failed breakpoint echoes the requested line only when the request gave one.
            if (line)
                entry["line"] = *line;
        } else {
            // The response reports place->line, not the requested line, so the editor can show
            // where the breakpoint really went.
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
    // The list goes to the debugger only when the path names a line-table file.
    if (tableFile) {
        // Each table file keeps one group number. emplace keeps the existing entry for a file seen
        // before, so that file's group is reused. A new file takes FirstSourceBreakpointGroup plus
        // the number of files seen so far, read before the insert. For example, the third distinct
        // file gets FirstSourceBreakpointGroup + 2.
        auto [group, added] =
            sourceGroups_.emplace(*tableFile, FirstSourceBreakpointGroup + int(sourceGroups_.size()));
        // The whole list for this file's group goes to the debugger in one call. A request whose
        // breakpoints all fail passes an empty list for the group.
        debugger.setAddressBreakpoints(std::move(breakpoints), group->second);
    }
    body = {{"breakpoints", list}};
    return std::nullopt;
}

// Answers with an empty list, whatever filters were asked for.
std::optional<RequestError> DapSession::Impl::setExceptionBreakpoints(const Json&, Json& body) {
    body = {{"breakpoints", Json::array()}};
    return std::nullopt;
}

// A condition and hit condition of a breakpoint; a message when they do not compile.
std::optional<std::string> DapSession::Impl::readConditions(const BreakpointConditions& request,
                                                            AddressBreakpoint& breakpoint, uint16_t address) {
    // The hit condition is read first, so a bad hit condition returns before the condition is
    // compiled.
    if (const std::optional<std::string>& hit = request.hitCondition) {
        std::optional<HitCondition> parsed = parseHitCondition(*hit);
        if (!parsed)
            return "bad hit condition '" + *hit + "' (use N, >= N, == N, > N or % N)";
        breakpoint.hitCondition = *parsed;
    }
    // An empty condition, or one made only of spaces, counts as no condition. Any other character,
    // including a tab, makes the text compile.
    if (const std::optional<std::string>& condition = request.condition)
        if (condition->find_first_not_of(' ') != std::string::npos)
            return compileCondition(*condition, breakpoint.condition, address);
    return std::nullopt;
}

// In a C function the condition is C, over the names in scope there.
std::optional<std::string> DapSession::Impl::compileCondition(const std::string& text, BreakCondition& condition,
                                                              uint16_t address) {
    // When the scope found at the breakpoint's address has no program, the condition is compiled
    // with a null scope and only the symbol table.
    const CScope scope = cScopeAt(address, true);
    CompileResult compiled = Expression::compile(text, &info_.symbols, scope.program ? &scope : nullptr);
    if (!compiled.expression)
        return "condition '" + text + "': " + compiled.error;
    // The lambda takes ownership of the compiled expression. Each call tests it against the CPU
    // state it is given.
    condition = [expression = std::move(*compiled.expression)](const Z80Cpu& state) {
        return expression.isTrue(state);
    };
    return std::nullopt;
}

// This function serves both instruction and function breakpoints. byName picks whether the place
// comes from "name" or from "instructionReference", and resolveAddress gets that place together
// with the request's offset. Each kind passes its own group, so setting one kind leaves the other
// kind's group alone.
std::optional<RequestError> DapSession::Impl::setAddressBreakpoints(const Json& json, Json& body, int group,
                                                                    bool byName) {
    const auto arguments = json.get<BreakpointList<AddressBreakpointArgument>>();
    // Unlike setSourceBreakpoints, a missing list here is an error response, not an empty set.
    if (!arguments.breakpoints)
        return RequestError{"\"breakpoints\" must be an array of objects"};
    std::vector<AddressBreakpoint> breakpoints;
    Json list = Json::array();
    for (const AddressBreakpointArgument& request : *arguments.breakpoints) {
        AddressBreakpoint breakpoint;
        breakpoint.id = debugger.nextBreakpointId();
        std::optional<std::string> message;
        const std::optional<std::string>& where = byName ? request.name : request.instructionReference;
        std::optional<uint16_t> address;
        if (!where)
            message = byName ? "a function breakpoint needs a \"name\"" : "missing \"instructionReference\"";
        else if (!(address = resolveAddress(*where, request.offset)))
            message = "unknown label or address '" + *where + "'";
        // address is set whenever no message was produced above.
        if (!message)
            message = readConditions(request, breakpoint, *address);
        Json entry = {{"id", breakpoint.id}, {"verified", !message}};
        if (message) {
            entry["message"] = *message;
        } else {
            breakpoint.address = *address;
            entry["instructionReference"] = hex16(*address);
            // Only verified breakpoints reach the debugger. A failed one still appears in the
            // response, with verified false and its message.
            breakpoints.push_back(std::move(breakpoint));
        }
        list.push_back(entry);
    }
    debugger.setAddressBreakpoints(std::move(breakpoints), group);
    body = {{"breakpoints", list}};
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::setInstructionBreakpoints(const Json& arguments, Json& body) {
    return setAddressBreakpoints(arguments, body, InstructionBreakpointGroup, false);
}

std::optional<RequestError> DapSession::Impl::setFunctionBreakpoints(const Json& arguments, Json& body) {
    return setAddressBreakpoints(arguments, body, FunctionBreakpointGroup, true);
}

// Data ids: "mem:FIRST:COUNT" for memory, "port:NN" for a port.
std::optional<RequestError> DapSession::Impl::dataBreakpointInfo(const Json& json, Json& body) {
    // This answer says whether a name can be watched. It builds the dataId that setDataBreakpoints
    // later parses back.
    const DataBreakpointInfoArguments arguments = json.get<DataBreakpointInfoArguments>();
    if (!arguments.name)
        return RequestError{"missing \"name\""};
    const int64_t reference = arguments.variablesReference;
    std::string text = *arguments.name;
    // A stack-scope name such as "SP+4" becomes the hex address of that stack entry, and from
    // there it takes the same memory path as any address. Any other nonzero reference is refused.
    if (reference == StackScope) {
        // "SP+4": the word there.
        std::optional<uint16_t> address = stackEntryAddress(text);
        if (!address)
            return unavailable(body, "no such stack entry (SP+N, N 0-65535)");
        text = hex16(*address);
    } else if (reference != 0) {
        return unavailable(body, "registers and flags cannot be watched; watch memory or a port");
    }
    // The prefix test uses a lowercased copy, so "Port" and "PORT" match. The number is still
    // parsed from text, in its original case.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("port", 0) == 0) {
        const bool separated = text.size() > 4 && (text[4] == ':' || text[4] == ' ');
        // Adding separated skips one ':' or space after "port". For "port 81", parsePort sees
        // "81"; for "port81", it also sees "81".
        std::optional<uint8_t> port = parsePort(std::string_view(text).substr(4 + separated));
        if (!port)
            return unavailable(body, "a port is 'port 81', 'port $81', 'port 0x81' or 'port 81h' (00-FF)");
        body = {{"dataId", "port:" + hex8(unsigned(*port))},
                {"description", "port " + hex8(unsigned(*port)) + " (read: IN, write: OUT)"},
                {"accessTypes", {"read", "write", "readWrite"}},
                {"canPersist", true}};
        return std::nullopt;
    }
    // resolveAddress gets an offset of 0 here.
    std::optional<uint16_t> first = resolveAddress(text, 0);
    if (!first)
        return unavailable(body, "unknown label or address '" + text + "'");
    // The default width is two bytes, a word, for a stack entry and one byte otherwise.
    int64_t count = arguments.bytes.value_or(reference == StackScope ? 2 : 1);
    // The limit is checked before clamping, so asking for more than MaxWatchedBytes is refused
    // even near the top of memory.
    if (count > MaxWatchedBytes)
        return unavailable(body, "at most " + std::to_string(MaxWatchedBytes) + " bytes can be watched");
    // The count becomes at least one byte and stops at 0xFFFF. For example, first 0xFFFE with
    // count 4 gives 2, and a count of 0 or less gives 1.
    count = std::clamp<int64_t>(count, 1, 0x10000 - *first);
    // The first address is written in hex and the count in decimal. setDataBreakpoints reads them
    // back with parseAddress and parseNumber.
    body = {{"dataId", "mem:" + hex16(*first) + ":" + std::to_string(count)},
            {"description", std::to_string(count) + " byte(s) at " + hex16(*first)},
            {"accessTypes", Json{"read", "write", "readWrite"}},
            {"canPersist", true}};
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::unavailable(Json& body, const std::string& why) {
    body = {{"dataId", nullptr}, {"description", why}};
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::setDataBreakpoints(const Json& json, Json& body) {
    // Each request replaces the whole set of data breakpoints. The memory and port lists are both
    // passed at the end, even when they are empty.
    const auto arguments = json.get<BreakpointList<DataBreakpointArgument>>();
    if (!arguments.breakpoints)
        return RequestError{"\"breakpoints\" must be an array of objects"};
    // A list that is too long fails the whole request before any id is taken or any breakpoint is
    // changed.
    if (arguments.breakpoints->size() > size_t(MaxDataBreakpoints))
        return RequestError{"at most " + std::to_string(MaxDataBreakpoints) + " data breakpoints can be set, not " +
                            std::to_string(arguments.breakpoints->size())};
    // This is the running total of bytes from the memory breakpoints accepted so far. Failed
    // entries add nothing.
    int64_t watchedBytes = 0;
    std::vector<MemoryBreakpoint> memory;
    std::vector<PortBreakpoint> ports;
    Json list = Json::array();
    for (const DataBreakpointArgument& request : *arguments.breakpoints) {
        const int id = debugger.nextBreakpointId();
        const std::string& dataId = request.dataId;
        const std::string& accessType = request.accessType;
        Access access = accessType == "read" ? Access::Read
                        : accessType == "readWrite" ? Access::ReadWrite
                                                    : Access::Write;
        std::optional<std::string> message;
        HitCondition hit;
        if (const std::optional<std::string>& text = request.hitCondition) {
            if (std::optional<HitCondition> parsed = parseHitCondition(*text))
                hit = *parsed;
            else
                message = "bad hit condition '" + *text + "'";
        }
        // This message replaces a hit-condition message, if there was one. Either way the entry
        // fails.
        if (accessType != "read" && accessType != "write" && accessType != "readWrite")
            message = "accessType must be read, write or readWrite";
        if (!message && dataId.rfind("port:", 0) == 0) {
            if (std::optional<uint8_t> port = parsePort(std::string_view(dataId).substr(5)))
                ports.push_back({id, *port, access, hit, 0});
            else
                message = "bad port in dataId '" + dataId + "'";
        } else if (!message && dataId.rfind("mem:", 0) == 0) {
            // When there is no second colon, substr takes the rest of the text as the address, and
            // count stays empty, so the range is rejected.
            size_t colon = dataId.find(':', 4);
            std::optional<uint16_t> first = parseAddress(std::string_view(dataId).substr(4, colon - 4));
            std::optional<int64_t> count =
                colon == std::string::npos ? std::nullopt : parseNumber(dataId.substr(colon + 1));
            if (!first || !count || !sumWithin(*first, *count, *first + 1, 0x10000))
                message = "bad memory range in dataId '" + dataId + "'";
            else if (!sumWithin(watchedBytes, *count, 0, MaxWatchedBytes))
                message = "over the limit of " + std::to_string(MaxWatchedBytes) + " watched bytes";
            else {
                watchedBytes += *count;
                // The last byte is first + count - 1. For example, "mem:C000:4" covers C000
                // through C003.
                memory.push_back({id, uint16_t(*first), uint16_t(*first + *count - 1), access, hit, 0});
            }
        } else if (!message) {
            message = "unknown dataId '" + dataId + "' (ask dataBreakpointInfo)";
        }
        Json entry = {{"id", id}, {"verified", !message}};
        if (message)
            entry["message"] = *message;
        list.push_back(entry);
    }
    // Both kinds are set only after the loop, so the debugger never sees a partial list.
    debugger.setMemoryBreakpoints(std::move(memory));
    debugger.setPortBreakpoints(std::move(ports));
    body = {{"breakpoints", list}};
    return std::nullopt;
}

} // namespace corvel::debug
