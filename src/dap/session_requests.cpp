// initialize, launch and attach, configurationDone, disconnect and terminate.

#include "dap/session.h"

#include "common/numbers.h"
#include "dap/launch_checks.h"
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

// What a launch asks that vantor_run, running the program its command line
// names, does not do: one warning per attribute, none when the launch names
// that same program and address.
std::vector<std::string> ignoredLaunchPlacement(const LaunchArguments& arguments, const LaunchSettings& running) {
    std::vector<std::string> warnings;
    const std::string runs = "vantor_run runs '" + running.programPath.value_or("") + "' from its command line";
    if (arguments.program && !sameFile(*arguments.program, running.programPath.value_or("")))
        warnings.push_back("\"program\" '" + *arguments.program + "' is ignored: " + runs);
    if (arguments.loadAddress && loadAddressOf(*arguments.loadAddress) != running.loadAddress)
        warnings.push_back("\"loadAddress\" is ignored: " + runs + " at " + hex16(running.loadAddress));
    return warnings;
}

} // namespace

std::optional<RequestError> DapSession::Impl::startSession(const Json& json, bool launching) {
    if (started_)
        return RequestError{"the session is already launched or attached"};
    for (const std::string& warning : unknownAttributeWarnings(json, launching ? "launch" : "attach"))
        sendEvent("output", {{"category", "important"}, {"output", warning + "\n"}});
    const LaunchArguments arguments = json.get<LaunchArguments>();
    stopOnEntry_ = arguments.stopOnEntry;
    if (launching)
        if (std::optional<RequestError> error = launchProgram(arguments))
            return error;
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

// The program the launch names (or the one the machine has) placed afresh,
// and the launch's keys in the queue in place of any left waiting. Nothing
// changes when the launch is refused.
std::optional<RequestError> DapSession::Impl::launchProgram(const LaunchArguments& arguments) {
    LaunchSettings settings = host_.settings;
    const bool placesProgram = arguments.program || arguments.loadAddress;
    if (placesProgram && host_.keepsCommandLineProgram)
        return RequestError{"the window runs '" + host_.settings.programPath.value_or("") +
                            "' from its command line; a launch replaces it only when vantor_gui was started "
                            "with --dap-allow-launch (attach debugs it as it is)"};
    if (host_.programFromCommandLine)
        for (const std::string& warning : ignoredLaunchPlacement(arguments, host_.settings))
            sendEvent("output", {{"category", "important"}, {"output", warning + "\n"}});
    if (!host_.programFromCommandLine) {
        if (arguments.program) {
            if (std::optional<std::string> problem = programFileProblem(*arguments.program))
                return RequestError{*problem};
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
    // A program of the launch's own is read as at start; the one running is
    // placed again as F1 places it.
    const bool newProgram = settings.programPath != host_.settings.programPath;
    if (!(newProgram ? resetWithNewProgram(settings) : resetMachine(settings))) {
        resetMachine(host_.settings);
        return RequestError{"can't load the program '" + settings.programPath.value_or("") +
                            "': no image could be read from it (the loader's message is on standard error)"};
    }
    host_.settings = settings;
    keyQueue.clear();
    // A key is never 00: a NUL in the text types nothing.
    for (char c : arguments.input.value_or(""))
        if (c != '\0')
            typeKey(c == '\n' ? 13 : uint8_t(c));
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
    dropTypedKeys();
    finished_ = true;
    endAfterResponse_ = host_.endsWithSession ? !arguments.suspendDebuggee.value_or(false)
                                              : arguments.terminateDebuggee.value_or(false);
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::terminate(const Json&, Json&) {
    endProgramRun();
    return std::nullopt;
}

// The client hears once that the program has ended; the machine stays stopped.
void DapSession::Impl::endProgramRun() {
    if (!exited_) {
        exited_ = true;
        flushOutput();
        sendEvent("exited", {{"exitCode", 0}});
        sendEvent("terminated");
    }
    debugger.stop(StopReason::None);
    debugger.takeStop();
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
