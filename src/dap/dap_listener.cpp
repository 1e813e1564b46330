// Opening a DapConnection's listening socket: a TCP port of 127.0.0.1 or a
// Unix socket in a folder no other user can change.

#include "dap/dap_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvel::debug {

namespace {

// Quick reconnects wait in the queue instead of being refused.
constexpr int ListenBacklog = 8;

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The socket's folder, made (mode 0700) when missing. Another user who can
// change the folder could put a socket of theirs in place of this one.
bool checkSocketFolder(const std::string& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "can't make the folder '" + folder + "': " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "'" + folder + "' is not a folder";
        return false;
    }
    if ((info.st_uid != ::geteuid() && info.st_uid != 0) || (info.st_mode & 022) != 0) {
        error = "the folder '" + folder +
                "' can be changed by other users; put the socket in a private folder "
                "(such as $XDG_RUNTIME_DIR)";
        return false;
    }
    return true;
}

// A socket file left by an ended run is replaced; anything else is kept.
bool clearStaleSocket(const std::string& path, const sockaddr_un& address, std::string& error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return true;
    if (!S_ISSOCK(info.st_mode)) {
        error = "'" + path + "' exists and is not a socket; it is left as it is";
        return false;
    }
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int connectError = errno;
    if (probe >= 0)
        ::close(probe);
    if (answered || connectError != ECONNREFUSED) {
        error = "'" + path + "' is in use by another server";
        return false;
    }
    ::unlink(path.c_str());
    return true;
}

} // namespace

std::optional<DapConnection> DapConnection::listenOnPort(uint16_t port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("can't open a socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Lets a new run listen while the last one's connections linger; Linux
    // still refuses a port that another socket listens on.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never other hosts
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, ListenBacklog) != 0) {
        error = "can't listen on 127.0.0.1:" + std::to_string(port) + ": " +
                (errno == EADDRINUSE ? std::string("another program (perhaps another user's) holds the port; "
                                                   "choose another, or 0 for a free one, or use --dap-socket")
                                     : std::string(std::strerror(errno)));
        ::close(fd);
        return std::nullopt;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    DapConnection connection;
    connection.listener_ = fd;
    connection.port_ = ntohs(address.sin_port);
    return connection;
}

std::optional<DapConnection> DapConnection::listenOnSocket(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        error = "the socket path must be 1 to " + std::to_string(sizeof address.sun_path - 1) + " bytes";
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (!checkSocketFolder(folderOf(path), error) || !clearStaleSocket(path, address, error))
        return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("can't open a socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Mode 0600 from the start: no moment when others could connect.
    const mode_t oldMask = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int bindError = errno;
    ::umask(oldMask);
    struct stat info {};
    if (!bound || ::listen(fd, ListenBacklog) != 0 || ::stat(path.c_str(), &info) != 0) {
        error = "can't listen on '" + path + "': " + std::strerror(bound ? errno : bindError);
        ::close(fd);
        if (bound)
            ::unlink(path.c_str());
        return std::nullopt;
    }
    DapConnection connection;
    connection.listener_ = fd;
    connection.socketPath_ = path;
    connection.socketInode_ = info.st_ino;
    return connection;
}

} // namespace corvel::debug
