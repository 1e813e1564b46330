#include "dap/dap_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace corvel::debug {

std::optional<DapConnection> DapConnection::listenOn(uint16_t port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("can't open a socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never other hosts
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        error = "can't listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    DapConnection connection;
    connection.listener_ = fd;
    return connection;
}

DapConnection DapConnection::overStreams(int inputFd, int outputFd) {
    DapConnection connection;
    connection.clientIn_ = inputFd;
    connection.clientOut_ = outputFd;
    return connection;
}

DapConnection::DapConnection(DapConnection&& other) noexcept
    : listener_(other.listener_), clientIn_(other.clientIn_), clientOut_(other.clientOut_),
      ownsClient_(other.ownsClient_) {
    other.listener_ = other.clientIn_ = other.clientOut_ = -1;
    other.ownsClient_ = false;
}

DapConnection& DapConnection::operator=(DapConnection&& other) noexcept {
    if (this != &other) {
        closeClient();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = std::exchange(other.listener_, -1);
        clientIn_ = std::exchange(other.clientIn_, -1);
        clientOut_ = std::exchange(other.clientOut_, -1);
        ownsClient_ = std::exchange(other.ownsClient_, false);
    }
    return *this;
}

DapConnection::~DapConnection() {
    closeClient();
    if (listener_ >= 0)
        ::close(listener_);
}

void DapConnection::closeClient() {
    if (ownsClient_ && clientIn_ >= 0)
        ::close(clientIn_);
    clientIn_ = clientOut_ = -1;
    ownsClient_ = false;
}

DapConnection::Poll DapConnection::poll(int timeoutMs, std::string& received) {
    pollfd fds[2];
    nfds_t count = 0;
    if (clientIn_ >= 0)
        fds[count++] = {clientIn_, POLLIN, 0};
    if (listener_ >= 0)
        fds[count++] = {listener_, POLLIN, 0};
    if (count == 0)
        return Poll::Closed;
    if (::poll(fds, count, timeoutMs) <= 0)
        return Poll::Nothing;
    if (listener_ >= 0 && (fds[count - 1].revents & POLLIN)) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            if (clientIn_ >= 0) {
                // One client at a time: the second is told so by a closed connection.
                ::close(client);
            } else {
                clientIn_ = clientOut_ = client;
                ownsClient_ = true;
                return Poll::Connected;
            }
        }
    }
    if (clientIn_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[65536];
        ssize_t got = ::read(clientIn_, buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, size_t(got));
            return Poll::Data;
        }
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            closeClient();
            return Poll::Closed;
        }
    }
    return Poll::Nothing;
}

bool DapConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (clientOut_ >= 0 && sent < bytes.size()) {
        ssize_t wrote = ownsClient_ ? ::send(clientOut_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL)
                                    : ::write(clientOut_, bytes.data() + sent, bytes.size() - sent);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        sent += size_t(wrote);
    }
    return clientOut_ >= 0;
}

} // namespace corvel::debug
