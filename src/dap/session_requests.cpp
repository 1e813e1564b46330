// initialize, launch and attach, configurationDone, disconnect and terminate.

#include "dap/session.h"

#include "common/numbers.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel::debug {

// ---------------------------------------------------------------- session
std::optional<RequestError> DapSession::Impl::initialize(const Json&, Json& body) {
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

std::optional<RequestError> DapSession::Impl::startSession(const Json& arguments, bool launching) {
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

std::optional<RequestError> DapSession::Impl::launch(const Json& arguments, Json&) { return startSession(arguments, true); }

std::optional<RequestError> DapSession::Impl::attach(const Json& arguments, Json&) { return startSession(arguments, false); }

std::optional<RequestError> DapSession::Impl::configurationDone(const Json&, Json&) {
    if (configured_)
        return std::nullopt;
    configured_ = true;
    if (stopOnEntry_)
        debugger.stop(StopReason::Entry);
    else
        debugger.resume();
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::disconnect(const Json& arguments, Json&) {
    debugger.detach();
    finished_ = true;
    endAfterResponse_ =
        host_.endsWithSession ? !boolField(arguments, "suspendDebuggee") : boolField(arguments, "terminateDebuggee");
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::terminate(const Json&, Json&) {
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

// The program's labels: the files beside it, the command line's
// --symbols and the launch's "symbols". A file that fails is reported
// in the debug console; the session goes on without it.
void DapSession::Impl::loadSymbols(const Json& arguments) {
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

} // namespace corvel::debug
