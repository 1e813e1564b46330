#pragma once

// The secret a debugger's client presents before anything else is served on
// a TCP port, which every local user can reach. It is made fresh for each
// run and written to a file only the user who started the program can read:
// $XDG_RUNTIME_DIR/corvel/dap-PORT.json when XDG_RUNTIME_DIR is set, else
// /tmp/corvel-UID/dap-PORT.json (a folder of mode 0700).

#include <cstdint>
#include <optional>
#include <string>

namespace corvel::debug {

// 64 hexadecimal digits from the kernel's random source; nullopt, with a
// message, when it cannot be had.
std::optional<std::string> makeSecret(std::string& error);

// Compares in a time that does not depend on where the texts differ.
bool secretsMatch(const std::string& presented, const std::string& secret);

// The private folder for secret files, created when missing; nullopt, with a
// message, when it is not a folder of this user's alone.
std::optional<std::string> privateRuntimeFolder(std::string& error);

// {"port": PORT, "secret": SECRET} in the private folder, removed again
// when this object goes.
class SecretFile {
public:
    static std::optional<SecretFile> write(uint16_t port, const std::string& secret, std::string& error);
    SecretFile(SecretFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    SecretFile& operator=(SecretFile&& other) noexcept;
    ~SecretFile();
    const std::string& path() const { return path_; }

private:
    explicit SecretFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

} // namespace corvel::debug
