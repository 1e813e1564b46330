#pragma once

// A debugger's server in a front end: its connection, the client's session
// and the machine's run while a client is attached. The front end polls it
// from the loop that runs the machine; with no client it leaves the machine
// to the front end's plain frame run.

#include <chrono>
#include <memory>
#include <optional>

#include "dap/dap_connection.h"
#include "dap/dap_session.h"

namespace corvel::debug {

class DebugServer {
public:
    // host.send is supplied by the server.
    DebugServer(DapConnection connection, SessionHost host);
    // The session's callbacks point at this server.
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;

    // Takes what arrived within timeoutMs: a new client, requests, a closed
    // connection.
    void poll(int timeoutMs);
    // A client is attached (and let in): the machine runs only through runSlice.
    bool controlsMachine() const { return session_ && session_->engaged() && !session_->finished(); }
    bool machineRuns() const { return controlsMachine() && session_->machineRuns(); }
    // One frame (or the rest of a stopped one) when the client lets the machine run.
    FrameRun runSlice();
    // Tells the client the program ended, and ends it.
    void endRun();
    bool paused() const { return controlsMachine() && session_->paused(); }
    // The session asked the program to end.
    bool programEnded() const { return programEnded_; }

private:
    DapConnection connection_;
    SessionHost host_;
    std::optional<DapSession> session_;
    bool programEnded_ = false;
    // A client that is not let in within this time leaves the place to others.
    static constexpr std::chrono::seconds AdmissionTime{10};
    std::chrono::steady_clock::time_point connectedAt_;
    void startSession();
    void dropIdleStranger();
};

} // namespace corvel::debug
