#pragma once

// The listening side of both front ends' debugger: a TCP port of 127.0.0.1,
// which any local user can reach and so needs the run's secret, or a Unix
// socket that only this user can reach.

#include <cstdint>
#include <optional>
#include <string>

#include "dap/dap_connection.h"
#include "dap/server_secret.h"

namespace corvel {

struct DapEndpoint {
    debug::DapConnection connection;
    std::string secret;                        // empty for a socket
    std::optional<debug::SecretFile> secretFile; // removed when the endpoint goes
};

// Listens on the port (0: a free one) or the socket path and, for a port,
// makes the secret and its file; nullopt with a message when it cannot.
std::optional<DapEndpoint> openDapEndpoint(std::optional<uint16_t> port, const std::optional<std::string>& socketPath,
                                           std::string& error);

// Tells the user who started the program where the debugger waits and, for
// a port, the secret and its file (on standard error).
void announceDapEndpoint(const char* programName, const DapEndpoint& endpoint,
                         const std::optional<std::string>& socketPath);

} // namespace corvel
