/*
 * Carries protocol bytes between the session and one client at a time. The client is either a pair
 * of given descriptors, such as the standard streams, or a socket accepted from the listener.
 * Output is queued and written without waiting on the client; poll flushes the queue, accepts a
 * client and reads input. A client closed with output still queued moves its descriptor and bytes
 * to a leaving list, which is flushed until it drains, fails or passes a one-second deadline.
 * release, run by the destructor and by move assignment, drains that list, closes the listener and
 * removes the socket file.
 */
#include "dap/dap_connection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvel::debug {

namespace {

// How long a leaving client's last bytes may take.
constexpr int64_t LeavingMilliseconds = 1000;

// A monotonic clock keeps deadlines steady when the wall clock changes.
int64_t nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A Unix socket's client must be this user; TCP clients prove themselves
// with the secret instead.
bool isSameUser(int client) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.ss_family != AF_UNIX)
        return true;
    // On a Unix socket, the peer's credentials must match the effective user id. If they cannot be
    // read, the client is refused.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    return ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 && peer.uid == ::geteuid();
}

} // namespace

// ownsClient_ stays false, so closeNow never closes these descriptors and writeSome takes the
// write path, not send.
DapConnection DapConnection::overStreams(int inputFd, int outputFd) {
    DapConnection connection;
    connection.clientIn_ = inputFd;
    connection.clientOut_ = outputFd;
    return connection;
}

DapConnection::DapConnection(DapConnection&& other) noexcept { *this = std::move(other); }

DapConnection& DapConnection::operator=(DapConnection&& other) noexcept {
    if (this != &other) {
        // release comes first, so this object's own client, leaving entries and socket file are
        // dealt with before it takes over the other's.
        release();
        listener_ = std::exchange(other.listener_, -1);
        port_ = std::exchange(other.port_, 0);
        // Emptying the other object's path stops its destructor from removing the socket file that
        // now belongs here.
        socketPath_ = std::exchange(other.socketPath_, {});
        socketInode_ = std::exchange(other.socketInode_, 0);
        clientIn_ = std::exchange(other.clientIn_, -1);
        clientOut_ = std::exchange(other.clientOut_, -1);
        ownsClient_ = std::exchange(other.ownsClient_, false);
        clientDropped_ = std::exchange(other.clientDropped_, false);
        queue_ = std::exchange(other.queue_, {});
        leaving_ = std::exchange(other.leaving_, {});
    }
    return *this;
}

DapConnection::~DapConnection() { release(); }

void DapConnection::release() {
    closeClient();
    // This polls in steps of 50 ms. flushLeaving removes each entry once it drains, fails or
    // passes its deadline, so the loop ends within about a second.
    while (!leaving_.empty()) {
        std::vector<pollfd> fds;
        for (const Leaving& client : leaving_)
            fds.push_back({client.fd, POLLOUT, 0});
        ::poll(fds.data(), fds.size(), 50);
        flushLeaving();
    }
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
    struct stat info {};
    // The path is removed only if it still names the same inode, not a file placed there since.
    if (!socketPath_.empty() && ::lstat(socketPath_.c_str(), &info) == 0 && info.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
    socketPath_.clear();
}

void DapConnection::closeNow() {
    // Only an owned socket is closed. It serves as both input and output, so one close covers
    // both. Any unsent queue is dropped.
    if (ownsClient_ && clientIn_ >= 0)
        ::close(clientIn_);
    clientIn_ = clientOut_ = -1;
    ownsClient_ = false;
    queue_.clear();
}

void DapConnection::closeClient() {
    if (clientIn_ < 0)
        return;
    if (!queue_.empty() && clientOut_ >= 0) {
        // The output descriptor and its pending bytes move to the leaving list with a deadline one
        // second ahead. isSocket is taken from ownsClient_.
        leaving_.push_back({clientOut_, std::move(queue_), nowMilliseconds() + LeavingMilliseconds, ownsClient_});
        if (ownsClient_)
            clientIn_ = clientOut_ = -1; // the leaving entry closes it
        ownsClient_ = false;
    }
    closeNow();
}

// Returns false on a write error or when the peer is gone. Returns true when the queue drains or
// the write would block.
bool DapConnection::writeSome(int fd, bool isSocket, std::string& queue) {
    while (!queue.empty()) {
        ssize_t wrote;
        if (isSocket) {
            // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
            wrote = ::send(fd, queue.data(), queue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            // Standard output may be shared with other programs: it stays
            // blocking, and takes at most what a pipe takes at once when it is ready.
            pollfd ready{fd, POLLOUT, 0};
            // When the descriptor is not ready, this reports failure only for an error, hangup or
            // invalid descriptor. Otherwise the bytes wait for a later call.
            if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLOUT))
                return !(ready.revents & (POLLERR | POLLHUP | POLLNVAL));
            wrote = ::write(fd, queue.data(), std::min(queue.size(), size_t(PIPE_BUF)));
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A write of 0 bytes, or any other error, counts as failure.
        if (wrote <= 0)
            return false;
        queue.erase(0, size_t(wrote));
    }
    return true;
}

// With no output descriptor there is nothing to write, which counts as success.
bool DapConnection::flushQueue() { return clientOut_ < 0 || writeSome(clientOut_, ownsClient_, queue_); }

void DapConnection::flushLeaving() {
    const int64_t now = nowMilliseconds();
    std::erase_if(leaving_, [&](Leaving& client) {
        // A passed deadline drops the bytes not yet written.
        const bool done = !writeSome(client.fd, client.isSocket, client.queue) || client.queue.empty() ||
                          now >= client.deadlineMs;
        // Stream descriptors are not owned, so only sockets are closed here.
        if (done && client.isSocket)
            ::close(client.fd);
        return done;
    });
}

void DapConnection::send(const std::string& bytes) {
    if (clientOut_ < 0)
        return;
    // The limit is checked before the bytes are appended. The next poll reports the dropped client
    // as Closed.
    if (queue_.size() + bytes.size() > MaxQueuedBytes) {
        // The client has stopped reading: it goes, the program does not wait for it.
        closeNow();
        clientDropped_ = true;
        return;
    }
    queue_ += bytes;
    // A failed write drops the client at once. clientDropped_ makes the next poll return Closed.
    if (!flushQueue()) {
        closeNow();
        clientDropped_ = true;
    }
}

void DapConnection::acceptClient(bool currentIsLeaving) {
    // While the current client is hanging up, the new connection is not accepted. It stays pending
    // and is taken on a later poll, after the old client has closed.
    if (clientIn_ >= 0 && currentIsLeaving)
        return; // the next one waits until this one is gone
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // A second client, or one from another user on a Unix socket, is closed right away.
    if (clientIn_ >= 0 || !isSameUser(client)) {
        // One client at a time: the second is told so by a closed connection.
        ::close(client);
        return;
    }
    clientIn_ = clientOut_ = client;
    ownsClient_ = true;
}

DapConnection::Poll DapConnection::poll(int timeoutMs, std::string& received) {
    // A drop recorded by send is reported first, and only once.
    if (std::exchange(clientDropped_, false))
        return Poll::Closed;
    flushLeaving();
    if (!flushQueue()) {
        closeNow();
        return Poll::Closed;
    }
    // At most three descriptors are watched: the client's input, with output merged in when it is
    // the same descriptor; a separate output descriptor; and the listener.
    pollfd fds[3];
    nfds_t count = 0;
    int clientAt = -1, outputAt = -1, listenerAt = -1;
    if (clientIn_ >= 0) {
        clientAt = int(count);
        fds[count++] = {clientIn_, short(POLLIN | POLLRDHUP), 0};
    }
    if (clientOut_ >= 0 && !queue_.empty()) {
        if (clientOut_ == clientIn_) {
            fds[clientAt].events |= POLLOUT;
        } else {
            outputAt = int(count);
            fds[count++] = {clientOut_, POLLOUT, 0};
        }
    }
    if (listener_ >= 0) {
        listenerAt = int(count);
        fds[count++] = {listener_, POLLIN, 0};
    }
    // While leaving clients remain, this returns Nothing, so later polls keep flushing them.
    if (count == 0)
        return leaving_.empty() ? Poll::Closed : Poll::Nothing;
    if (!leaving_.empty())
        timeoutMs = std::min(timeoutMs, 10);
    // A timeout, or a failed poll such as one interrupted by a signal, returns Nothing.
    if (::poll(fds, count, timeoutMs) <= 0)
        return Poll::Nothing;
    const short clientEvents = clientAt >= 0 ? fds[clientAt].revents : 0;
    if ((clientEvents & POLLOUT) || (outputAt >= 0 && (fds[outputAt].revents & (POLLOUT | POLLERR | POLLHUP)))) {
        if (!flushQueue()) {
            closeNow();
            return Poll::Closed;
        }
    }
    if (listenerAt >= 0 && (fds[listenerAt].revents & POLLIN)) {
        const bool hadClient = clientIn_ >= 0;
        // Hangup or error flags on the client make acceptClient wait for that client to go.
        acceptClient((clientEvents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
        // Connected is returned only when a client arrives where there was none.
        if (!hadClient && clientIn_ >= 0)
            return Poll::Connected;
    }
    if (clientIn_ >= 0 && (clientEvents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
        // At most 64 KiB is read per poll. Anything more is read on later polls.
        char buffer[65536];
        ssize_t got = ::read(clientIn_, buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, size_t(got));
            return Poll::Data;
        }
        // A read of 0 means end of stream. closeClient, not closeNow, lets any queued output still
        // go out through the leaving list.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            closeClient();
            return Poll::Closed;
        }
    }
    return Poll::Nothing;
}

} // namespace corvel::debug
