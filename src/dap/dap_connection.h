#pragma once

// Where a debugger's messages travel: standard input and output, or one
// client at a time on a TCP port of 127.0.0.1 or on a Unix socket. Nothing
// here blocks the caller longer than it asks: what is sent waits in a queue
// that each poll passes on as far as the client takes it, so the thread that
// runs the machine (and draws the window) can poll.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvel::debug {

class DapConnection {
public:
    // A client that leaves more than this unread is dropped.
    static constexpr size_t MaxQueuedBytes = 16u << 20;

    // Listens on 127.0.0.1:port (0: a free port, see port()); nullopt with a
    // message when it cannot.
    static std::optional<DapConnection> listenOnPort(uint16_t port, std::string& error);
    // Listens on a Unix socket of mode 0600 at path, in a folder no other
    // user can change; only this user's clients are taken.
    static std::optional<DapConnection> listenOnSocket(const std::string& path, std::string& error);
    static DapConnection overStreams(int inputFd, int outputFd);

    DapConnection(DapConnection&& other) noexcept;
    DapConnection& operator=(DapConnection&& other) noexcept;
    // Passes on what is still queued (for at most a second), then closes.
    ~DapConnection();

    // The TCP port listened on, 0 for other transports.
    uint16_t port() const { return port_; }
    // Whether another client can come after this one leaves.
    bool listening() const { return listener_ >= 0; }

    enum class Poll { Nothing, Connected, Data, Closed };
    // Passes queued bytes on, then waits up to timeoutMs for a client (when
    // listening and none is connected) or for bytes from the client, which
    // are appended to received. A second client while one is connected is
    // turned away. Closed: the client left, or was dropped for not reading.
    Poll poll(int timeoutMs, std::string& received);
    bool connected() const { return clientIn_ >= 0; }
    // Queues bytes for the client; dropped when nobody is connected.
    void send(const std::string& bytes);
    // Drops the client once its queue is passed on (in later polls, for at
    // most a second); a listening connection takes the next one meanwhile.
    void closeClient();

private:
    DapConnection() = default;
    // A client that was closed with bytes still to pass on.
    struct Leaving {
        int fd;
        std::string queue;
        int64_t deadlineMs;
        bool isSocket; // closed here when done
    };
    int listener_ = -1;
    uint16_t port_ = 0;
    std::string socketPath_; // removed at the end when it is still ours
    ino_t socketInode_ = 0;
    int clientIn_ = -1;
    int clientOut_ = -1;
    bool ownsClient_ = false;  // a socket accepted here (not standard streams)
    bool clientDropped_ = false; // reported as Closed by the next poll
    std::string queue_;
    std::vector<Leaving> leaving_;

    void closeNow();
    void acceptClient(bool currentIsLeaving);
    bool flushQueue();
    void flushLeaving();
    bool writeSome(int fd, bool isSocket, std::string& queue);
    void release();
};

} // namespace corvel::debug
