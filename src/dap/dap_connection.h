#pragma once

// Where a debugger's messages travel: standard input and output, or one
// client at a time on a TCP port of 127.0.0.1. Reads never block the caller
// longer than it asks, so the thread that runs the machine can poll.

#include <cstdint>
#include <optional>
#include <string>

namespace corvel::debug {

class DapConnection {
public:
    // Listens on 127.0.0.1:port; nullopt with a message when it cannot.
    static std::optional<DapConnection> listenOn(uint16_t port, std::string& error);
    static DapConnection overStreams(int inputFd, int outputFd);

    DapConnection(DapConnection&& other) noexcept;
    DapConnection& operator=(DapConnection&& other) noexcept;
    ~DapConnection();

    enum class Poll { Nothing, Connected, Data, Closed };
    // Waits up to timeoutMs for a client (when listening and none is
    // connected) or for bytes from the client, which are appended to
    // received. A second client while one is connected is turned away.
    Poll poll(int timeoutMs, std::string& received);
    bool connected() const { return clientIn_ >= 0; }
    // Sends all bytes (blocking); false when the client is gone.
    bool send(const std::string& bytes);
    // Drops the client; a listening connection waits for the next one.
    void closeClient();

private:
    DapConnection() = default;
    int listener_ = -1;
    int clientIn_ = -1;
    int clientOut_ = -1;
    bool ownsClient_ = false;
};


} // namespace corvel::debug
