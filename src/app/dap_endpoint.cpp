/*
 * Opens the debugger's listening endpoint and announces it. A socket path takes precedence over a
 * port and gets no secret. For a port, the secret is made before anything listens, and its file is
 * written only once the port is bound, so a request for port 0 records the port actually chosen.
 * Any failing step returns nullopt, with error set by that step.
 */
#include "app/dap_endpoint.h"

#include <cstdio>

namespace corvel {

std::optional<DapEndpoint> openDapEndpoint(std::optional<uint16_t> port, const std::optional<std::string>& socketPath,
                                           std::string& error) {
    if (socketPath) {
        std::optional<debug::DapConnection> connection = debug::DapConnection::listenOnSocket(*socketPath, error);
        if (!connection)
            return std::nullopt;
        return DapEndpoint{std::move(*connection), {}, std::nullopt};
    }
    std::optional<std::string> secret = debug::makeSecret(error);
    if (!secret)
        return std::nullopt;
    std::optional<debug::DapConnection> connection = debug::DapConnection::listenOnPort(port.value_or(0), error);
    if (!connection)
        return std::nullopt;
    // Takes connection->port() rather than the requested port, which may have been 0.
    std::optional<debug::SecretFile> file = debug::SecretFile::write(connection->port(), *secret, error);
    if (!file)
        return std::nullopt;
    return DapEndpoint{std::move(*connection), std::move(*secret), std::move(file)};
}

void announceDapEndpoint(const char* programName, const DapEndpoint& endpoint,
                         const std::optional<std::string>& socketPath) {
    if (socketPath) {
        std::fprintf(stderr, "%s: waiting for a debugger on the socket %s\n", programName, socketPath->c_str());
    } else {
        std::fprintf(stderr,
                     "%s: waiting for a debugger on 127.0.0.1:%u\n"
                     "%s: the client must send the secret %s (\"secret\" in initialize, launch or attach); "
                     "it is also in %s, which only you can read\n",
                     programName, unsigned(endpoint.connection.port()), programName, endpoint.secret.c_str(),
                     endpoint.secretFile ? endpoint.secretFile->path().c_str() : "");
    }
    std::fflush(stderr);
}

} // namespace corvel
