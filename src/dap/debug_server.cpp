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
}

void DebugServer::poll(int timeoutMs) {
    std::string received;
    switch (connection_.poll(timeoutMs, received)) {
    case DapConnection::Poll::Nothing: break;
    case DapConnection::Poll::Connected: startSession(); break;
    case DapConnection::Poll::Data:
        if (controlsMachine()) {
            session_->receive(received.data(), received.size());
            if (session_->finished())
                connection_.closeClient();
        }
        break;
    case DapConnection::Poll::Closed:
        if (controlsMachine())
            session_->connectionClosed();
        if (host_.endsWithSession)
            programEnded_ = true;
        break;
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
