#pragma once

// One client's Debug Adapter Protocol session over the machine: requests in,
// responses and events out. The session runs on the thread that owns the
// machine; the front end feeds it bytes, lets it run the machine a slice at
// a time and sends what it writes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace corvel::debug {

// What the front end lends the session.
struct SessionHost {
    // Framed bytes to send to the client.
    std::function<void(const std::string&)> send;
    // The program the machine was started with; a launch may replace it
    // unless the command line named the program: vantor_run then runs the
    // command line's program (programFromCommandLine), the window refuses
    // such a launch unless started with --dap-allow-launch
    // (keepsCommandLineProgram).
    LaunchSettings settings;
    bool programFromCommandLine = false;
    bool keepsCommandLineProgram = false;
    std::vector<std::string> symbolFiles; // --symbols
    // When set, a client must present it (the "secret" argument of
    // initialize, launch or attach) before any other request is served;
    // one that does not is answered once and dropped.
    std::string secret;
    // Ends the program after the session (terminate, or disconnect from
    // vantor_run); the window program stays open on a plain disconnect.
    bool endsWithSession = true;
    // Called on terminate, and on disconnect when endsWithSession.
    std::function<void()> endProgram;
};

class DapSession {
public:
    explicit DapSession(SessionHost host);
    ~DapSession();

    // Bytes from the client: every whole message is handled at once.
    void receive(const char* bytes, size_t count);
    // Whether the machine may run now: launched or attached, configured and
    // not stopped.
    bool machineRuns() const;
    // Runs one frame slice when machineRuns, then reports stops, output and
    // the end of the program.
    FrameRun runSlice();
    // The front end ended the run (vantor_run's --frames): the client is
    // told the program exited.
    void endRun();
    // The client went away (disconnect request or closed connection).
    bool finished() const;
    // The client sent a request that was let in: it is the session, and its
    // leaving ends vantor_run. A port probe or a refused client is not.
    bool engaged() const;
    // The connection closed without a disconnect request.
    void connectionClosed();
    // Attached and not running, for the window's status line.
    bool paused() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvel::debug
