/*
 * Makes the secret for the debug server's port and the file that gives it to local clients.
 * makeSecret reads 32 bytes from getrandom and writes them as lowercase hex, and secretsMatch
 * checks a presented text against it over the secret's full length. SecretFile::write first gets
 * the private folder from privateRuntimeFolder, writes port and secret to a part file, then
 * renames that into place. The resulting SecretFile owns the path and unlinks it when destroyed or
 * replaced by a move.
 */
#include "dap/server_secret.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvel::debug {

namespace {

// An existing folder that only this user can enter and change.
bool isPrivateFolder(const std::string& path, std::string& error) {
    struct stat info {};
    // lstat, not stat: a symbolic link, even one to a private folder, is not seen as a directory
    // here, so it is refused.
    if (::lstat(path.c_str(), &info) != 0) {
        error = "can't use the folder '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Any group or other permission bit fails this test: 0700 passes, 0750 and 0701 do not.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        error = "the folder '" + path + "' is not a private folder of this user (a folder of mode 0700)";
        return false;
    }
    return true;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A short write moves done forward and loops for the rest. EINTR retries, and a zero
        // return counts as failure so the loop cannot spin.
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += size_t(wrote);
    }
    return true;
}

} // namespace

std::optional<std::string> makeSecret(std::string& error) {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked, so the loop keeps filling from got until
        // all 32 bytes are in.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::string("can't make a secret: ") + std::strerror(errno);
            return std::nullopt;
        }
        got += size_t(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char byte : bytes) {
        // The high nibble comes first, so byte 0xA7 becomes "a7" and the secret is always 64
        // characters.
        secret += digits[byte >> 4];
        secret += digits[byte & 15];
    }
    return secret;
}

bool secretsMatch(const std::string& presented, const std::string& secret) {
    // A length mismatch sets difference to 1, yet the loop still covers every byte of secret, with
    // missing presented bytes taken as 0. The time depends on the secret's length only.
    unsigned char difference = presented.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= (unsigned char)(secret[i] ^ (i < presented.size() ? presented[i] : 0));
    return difference == 0;
}

std::optional<std::string> privateRuntimeFolder(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR counts the same as an unset one.
    std::string folder = runtime && *runtime ? std::string(runtime) + "/corvel"
                                             : "/tmp/corvel-" + std::to_string(::geteuid());
    // EEXIST is accepted because something may already exist at that name; isPrivateFolder then
    // decides whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "can't make the folder '" + folder + "': " + std::strerror(errno);
        return std::nullopt;
    }
    if (!isPrivateFolder(folder, error))
        return std::nullopt;
    return folder;
}

std::optional<SecretFile> SecretFile::write(uint16_t port, const std::string& secret, std::string& error) {
    std::optional<std::string> folder = privateRuntimeFolder(error);
    if (!folder)
        return std::nullopt;
    const std::string path = *folder + "/dap-" + std::to_string(port) + ".json";
    // Written whole under a name of its own, then renamed: a reader never sees half a file.
    const std::string partial = path + "." + std::to_string(::getpid()) + ".part";
    // O_EXCL refuses an existing part file and O_NOFOLLOW refuses a link at that name. Mode 0600
    // leaves it readable by the owner only.
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "can't write the secret file '" + partial + "': " + std::strerror(errno);
        return std::nullopt;
    }
    const std::string text = "{\"port\": " + std::to_string(port) + ", \"secret\": \"" + secret + "\"}\n";
    const bool written = writeAll(fd, text);
    const bool closed = ::close(fd) == 0;
    // close is checked as well as write. rename replaces any older file at path in one step, and
    // on any failure the part file is removed.
    if (!written || !closed || ::rename(partial.c_str(), path.c_str()) != 0) {
        error = "can't write the secret file '" + path + "': " + std::strerror(errno);
        ::unlink(partial.c_str());
        return std::nullopt;
    }
    return SecretFile(path);
}

SecretFile& SecretFile::operator=(SecretFile&& other) noexcept {
    if (this != &other) {
        // The file this object already owns is removed before it takes the other's path. The other
        // is left empty, so its destructor removes nothing.
        if (!path_.empty())
            ::unlink(path_.c_str());
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

SecretFile::~SecretFile() {
    if (!path_.empty())
        ::unlink(path_.c_str());
}

} // namespace corvel::debug
