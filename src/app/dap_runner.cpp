#include "app/dap_runner.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "app/dap_endpoint.h"
#include "app/key_feed.h"
#include "dap/debug_server.h"
#include "machine/machine.h"

namespace corvel {

namespace {
// While stopped, how long a poll waits for the client.
constexpr int StoppedPollMilliseconds = 50;
// While the processor waits for a key, a frame's time.
constexpr int FramePollMilliseconds = 1000 / TargetFramesPerSecond;
} // namespace

int runDapSession(const RunOptions& options, int inputFd) {
    // A client that goes away must end the session, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<DapEndpoint> endpoint;
    const bool listens = options.dapPort || options.dapSocket;
    if (listens) {
        std::string error;
        endpoint = openDapEndpoint(options.dapPort, options.dapSocket, error);
        if (!endpoint) {
            std::fprintf(stderr, "vantor_run: %s\n", error.c_str());
            return 1;
        }
    } else {
        // The protocol keeps standard output to itself: whatever else prints
        // there (the loader's messages) goes to standard error instead.
        const int protocolOut = ::dup(STDOUT_FILENO);
        std::fflush(stdout);
        if (protocolOut < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::perror("vantor_run: standard output");
            return 1;
        }
        endpoint = DapEndpoint{debug::DapConnection::overStreams(inputFd, protocolOut), {}, std::nullopt};
    }
    if (!startMachine(options.launch))
        return 1;
    if (listens)
        announceDapEndpoint("vantor_run", *endpoint, options.dapSocket);

    debug::SessionHost host;
    host.settings = options.launch;
    host.programFromCommandLine = options.launch.programPath.has_value();
    host.symbolFiles = options.symbolFiles;
    host.endsWithSession = true;
    host.secret = endpoint->secret;
    debug::DebugServer server(std::move(endpoint->connection), std::move(host));
    // Standard input carries the protocol: keys come from --input and the
    // launch request only.
    KeyFeed keys(options.inputText, -1);
    uint64_t frames = 0;
    while (!server.programEnded()) {
        // A processor halted until a key comes lets frames pass in real time.
        const bool waitingForKey = cpu.halted && keyQueue.empty();
        server.poll(!server.machineRuns() ? StoppedPollMilliseconds : waitingForKey ? FramePollMilliseconds : 0);
        if (!server.machineRuns())
            continue;
        if (frameStepIndex == 0)
            keys.feedFrame();
        if (server.runSlice().frameEnded && options.frameLimit && ++frames >= *options.frameLimit)
            server.endRun();
    }
    return 0;
}

} // namespace corvel
