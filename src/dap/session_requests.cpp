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

namespace {

// A launch's load address: a number 0-65535, or text in the command line's forms.
std::optional<uint16_t> loadAddressOf(const Json& address) {
    if (address.is_string())
        return parseAddress(address.get<std::string>());
    if (address.is_number_integer() && address.get<int64_t>() >= 0 && address.get<int64_t>() <= 0xFFFF)
        return uint16_t(address.get<int64_t>());
    return std::nullopt;
}

} // namespace

std::optional<RequestError> DapSession::Impl::startSession(const Json& json, bool launching) {
    if (started_)
        return RequestError{"the session is already launched or attached"};
    const LaunchArguments arguments = json.get<LaunchArguments>();
    stopOnEntry_ = arguments.stopOnEntry;
    if (launching) {
        LaunchSettings settings = host_.settings;
        if (!host_.programFromCommandLine) {
            if (arguments.program) {
                if (arguments.program->empty())
                    return RequestError{"\"program\" must be a file path"};
                settings.programPath = *arguments.program;
            }
            if (arguments.loadAddress) {
                std::optional<uint16_t> address = loadAddressOf(*arguments.loadAddress);
                if (!address)
                    return RequestError{"\"loadAddress\" must be an address 0000-FFFF "
                                        "(hexadecimal: 8000, $8000, 0x8000 or 8000h)"};
                settings.loadAddress = *address;
            }
        }
        if (!resetMachine(settings)) {
            resetMachine(host_.settings);
            return RequestError{"can't load the program '" + settings.programPath.value_or("") + "'"};
        }
        host_.settings = settings;
        for (char c : arguments.input.value_or(""))
            pushKey(c == '\n' ? 13 : uint8_t(c));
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

std::optional<RequestError> DapSession::Impl::disconnect(const Json& json, Json&) {
    const DisconnectArguments arguments = json.get<DisconnectArguments>();
    debugger.detach();
    finished_ = true;
    endAfterResponse_ = host_.endsWithSession ? !arguments.suspendDebuggee.value_or(false)
                                              : arguments.terminateDebuggee.value_or(false);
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
void DapSession::Impl::loadSymbols(const LaunchArguments& arguments) {
    info_ = DebugInfo();
    // Where the sources that debug files name without a folder are
    // (sdcc's .cdb names notes.c, not its folder).
    info_.sourceSearch.folders = arguments.sourceFolders;
    cVariables_.setProgram(&info_.program);
    sourceGroups_.clear();
    std::vector<Diagnostic> problems;
    if (host_.settings.programPath) {
        BesideResult beside = loadDebugFilesBeside(*host_.settings.programPath, info_);
        problems = beside.errors;
    }
    for (const std::string& file : host_.symbolFiles)
        if (LoadResult result = loadDebugFile(file, info_); result.error)
            problems.push_back(*result.error);
    // The client names these: why one cannot be opened is not told, so that
    // the answer says nothing about the folders it lies in.
    for (const std::string& file : arguments.symbols)
        if (LoadResult result = loadDebugFile(file, info_); result.error) {
            if (result.error->line == 0)
                result.error->message = "can't be read as a symbol file";
            problems.push_back(*result.error);
        }
    for (const Diagnostic& problem : problems)
        sendEvent("output", {{"category", "stderr"}, {"output", "symbols: " + problem.text() + "\n"}});
}

} // namespace corvel::debug
