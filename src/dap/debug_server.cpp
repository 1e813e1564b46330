#include "dap/debug_server.h"

namespace corvel::debug {

DebugServer::DebugServer(DapConnection connection, SessionHost host)
    : connection_(std::move(connection)), host_(std::move(host)) {
    host_.endProgram = [this] { programEnded_ = true; };
    host_.send = [this](const std::string& bytes) { connection_.send(bytes); };
    if (connection_.connected())
        startSession(); // standard input and output: the client is there from the start
}

void DebugServer::startSession() {
    session_.reset();
    session_.emplace(host_);
    connectedAt_ = std::chrono::steady_clock::now();
}

void DebugServer::poll(int timeoutMs) {
    std::string received;
    switch (connection_.poll(timeoutMs, received)) {
    case DapConnection::Poll::Nothing: break;
    case DapConnection::Poll::Connected: startSession(); break;
    case DapConnection::Poll::Data:
        if (session_ && !session_->finished()) {
            session_->receive(received.data(), received.size());
            if (session_->finished())
                connection_.closeClient();
        }
        break;
    case DapConnection::Poll::Closed:
        // Ends the program when the client was the session (not a port probe).
        if (session_ && !session_->finished())
            session_->connectionClosed();
        if (!connection_.listening())
            programEnded_ = true; // standard input ended: no client can come
        break;
    }
    dropIdleStranger();
}

// A client that connects and neither presents the secret nor leaves would
// hold the one place for clients.
void DebugServer::dropIdleStranger() {
    if (!session_ || session_->finished() || session_->engaged() || !connection_.connected() ||
        !connection_.listening())
        return;
    if (std::chrono::steady_clock::now() - connectedAt_ > AdmissionTime) {
        connection_.closeClient();
        session_.reset();
    }
}

FrameRun DebugServer::runSlice() {
    return machineRuns() ? session_->runSlice() : FrameRun{0, false, false};
}

void DebugServer::endRun() {
    if (controlsMachine())
        session_->endRun();
    programEnded_ = true;
}

} // namespace corvel::debug
