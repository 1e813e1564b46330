// The debugger's transports over real sockets: who gets the one place for a
// client, what a client that stops reading costs, and the Unix socket's
// file. Every wait polls with a deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "dap/dap_connection.h"
#include "dap/dap_reader.h"
#include "dap/debug_server.h"
#include "machine/machine.h"

namespace corvel::debug {
namespace {

using Json = nlohmann::json;
// Bounds every wait in the file, so a server that never answers fails its test instead of hanging
// the run.
constexpr auto Deadline = std::chrono::seconds(30);

int connectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect completes once the listening socket's backlog takes it, which need not wait for
    // the server's poll to accept it; a failure is recorded without stopping the test.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Polls the server until the condition holds; false at the deadline.
bool pumpUntil(DebugServer& server, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (std::chrono::steady_clock::now() < end) {
        // Each round gives the server up to 5 ms to do its work, then checks the condition.
        server.poll(5);
        if (condition())
            return true;
    }
    return false;
}

// One whole message from fd, read while the server is polled; nullopt when
// the connection closed first (or at the deadline).
std::optional<Json> readMessage(DebugServer& server, int fd) {
    MessageReader reader;
    std::optional<Json> message;
    bool closed = false;
    pumpUntil(server, [&] {
        char buffer[4096];
        // MSG_DONTWAIT keeps the check from blocking, because the reply only comes while the
        // server is being polled; -1 with nothing waiting just tries again next round.
        ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0)
            closed = true;
        if (got > 0)
            reader.feed(buffer, size_t(got));
        // A message may arrive over several reads; the reader yields it only once it is whole.
        if (std::optional<FramedMessage> framed = reader.next())
            message = Json::parse(framed->body);
        return message.has_value() || closed;
    });
    return message;
}

void sendRequest(int fd, const Json& arguments, int seq = 1) {
    const std::string bytes =
        frameMessage(Json{{"seq", seq}, {"type", "request"}, {"command", "initialize"}, {"arguments", arguments}}.dump());
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a failed ASSERT
    // here returns from this helper only, not from the test.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// Connects a client with the secret and expects its initialize answered; the
// client's socket, still open.
int connectServedClient(DebugServer& server, uint16_t port) {
    int client = connectTo(port);
    sendRequest(client, {{"secret", "s3cret"}});
    std::optional<Json> response = readMessage(server, client);
    EXPECT_TRUE(response && (*response)["success"] == true);
    return client;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each server test starts from the start state with a machine running default settings,
        // and leaves the start state behind.
        restoreStartState();
        startMachine(LaunchSettings{});
    }
    void TearDown() override { restoreStartState(); }

    std::unique_ptr<DebugServer> listen(bool endsWithSession, uint16_t& port) {
        std::string error;
        // Port 0 lets the system pick a free port, which port() then reports.
        std::optional<DapConnection> connection = DapConnection::listenOnPort(0, error);
        EXPECT_TRUE(connection) << error;
        port = connection->port();
        EXPECT_NE(port, 0);
        SessionHost host;
        host.secret = "s3cret";
        // With endsWithSession set, the served client's leaving ends the program, as the probe
        // test checks.
        host.endsWithSession = endsWithSession;
        return std::make_unique<DebugServer>(std::move(*connection), std::move(host));
    }
};

TEST_F(ServerTest, AProbeThatSendsNothingDoesNotEndTheRun) {
    uint16_t port = 0;
    std::unique_ptr<DebugServer> server = listen(true, port);
    for (int probe = 0; probe < 3; ++probe) {
        // Three clients connect and close without sending a request; none of them may end the run.
        int fd = connectTo(port);
        ::close(fd);
    }
    // The real client comes after the probes and is served.
    int client = connectServedClient(*server, port);
    EXPECT_FALSE(server->programEnded());
    // It counts: its leaving ends the run.
    ::close(client);
    EXPECT_TRUE(pumpUntil(*server, [&] { return server->programEnded(); }));
}

TEST_F(ServerTest, ARefusedClientDoesNotEndTheRunNorHoldThePlace) {
    uint16_t port = 0;
    std::unique_ptr<DebugServer> server = listen(true, port);
    int stranger = connectTo(port);
    // A wrong secret gets a response with success false, after which the server closes the
    // connection, so the second read returns nullopt.
    sendRequest(stranger, {{"secret", "guess"}});
    std::optional<Json> refusal = readMessage(*server, stranger);
    ASSERT_TRUE(refusal);
    EXPECT_FALSE((*refusal)["success"]);
    EXPECT_FALSE(readMessage(*server, stranger)) << "the connection is closed after the refusal";
    ::close(stranger);
    // The refused client leaves the place free for the next one that has the secret.
    int client = connectServedClient(*server, port);
    EXPECT_FALSE(server->programEnded());
    ::close(client);
}

TEST_F(ServerTest, AClientThatReconnectsAtOnceIsServedEveryTime) {
    uint16_t port = 0;
    std::unique_ptr<DebugServer> server = listen(false, port);
    int client = connectTo(port);
    for (int cycle = 0; cycle < 200; ++cycle) {
        // Each cycle uses a fresh seq and checks request_seq, so an answer left over from the
        // previous connection cannot pass; the close and the reconnect happen with no poll between
        // them.
        sendRequest(client, {{"secret", "s3cret"}}, cycle + 1);
        std::optional<Json> response = readMessage(*server, client);
        ASSERT_TRUE(response) << "cycle " << cycle;
        ASSERT_EQ((*response)["request_seq"], cycle + 1);
        // Gone without a disconnect, and back before the server has noticed.
        ::close(client);
        client = connectTo(port);
    }
    ::close(client);
}

TEST(DapConnectionTest, AClientThatStopsReadingIsDroppedWithoutBlocking) {
    std::string error;
    std::optional<DapConnection> connection = DapConnection::listenOnPort(0, error);
    ASSERT_TRUE(connection) << error;
    int client = connectTo(connection->port());
    std::string received;
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (!connection->connected() && std::chrono::steady_clock::now() < end)
        connection->poll(5, received);
    ASSERT_TRUE(connection->connected());
    // The client never reads, so up to 40 MiB of sends fill the socket buffers; the loop stops at
    // the first Closed, and poll with timeout 0 must report it without blocking.
    const std::string megabyte(1 << 20, 'x');
    DapConnection::Poll state = DapConnection::Poll::Nothing;
    for (int i = 0; i < 40 && state != DapConnection::Poll::Closed; ++i) {
        connection->send(megabyte);
        state = connection->poll(0, received);
    }
    EXPECT_EQ(state, DapConnection::Poll::Closed);
    EXPECT_FALSE(connection->connected());
    ::close(client);
}

TEST(DapConnectionTest, APortThatIsTakenIsReportedClearly) {
    std::string error;
    std::optional<DapConnection> first = DapConnection::listenOnPort(0, error);
    ASSERT_TRUE(first) << error;
    // A second listen on a port already in use must fail with an error naming another program.
    std::optional<DapConnection> second = DapConnection::listenOnPort(first->port(), error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("another program"), std::string::npos) << error;
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX with a unique name and creates the folder with mode 0700, so
        // only the last test's chmod makes it writable by others.
        std::string pattern = ::testing::TempDir() + "dap_socket_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder + "/dap.sock";
    }
    void TearDown() override {
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }
    std::string folder, path;
};

TEST_F(SocketTest, TheSocketIsThisUsersAloneAndGoesWithTheConnection) {
    std::string error;
    {
        std::optional<DapConnection> connection = DapConnection::listenOnSocket(path, error);
        ASSERT_TRUE(connection) << error;
        // While the connection lives, the path is a socket that only its owner can read and write.
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    struct stat after {};
    // Leaving the scope destroys the connection; lstat, which does not follow links, must then
    // find nothing at the path.
    EXPECT_NE(::lstat(path.c_str(), &after), 0) << "removed at the end";
}

TEST_F(SocketTest, AFileInTheWayIsKeptAndAStaleSocketReplaced) {
    std::ofstream(path) << "notes";
    std::string error;
    // A regular file at the path makes listening fail, and its contents are left untouched.
    EXPECT_FALSE(DapConnection::listenOnSocket(path, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    std::string kept;
    std::getline(std::ifstream(path), kept);
    EXPECT_EQ(kept, "notes");
    ::unlink(path.c_str());
    // A socket file nobody listens on, as a killed run leaves it.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps sun_path terminated, since copy adds no terminating byte.
    path.copy(address.sun_path, path.size());
    // Binding creates the socket file; closing without unlink leaves it behind with no listener,
    // and listenOnSocket must then replace it.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    EXPECT_TRUE(DapConnection::listenOnSocket(path, error)) << error;
}

TEST_F(SocketTest, AFolderOthersCanChangeIsRefused) {
    // A folder writable by everyone makes listenOnSocket refuse, with an error naming other users.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    std::string error;
    EXPECT_FALSE(DapConnection::listenOnSocket(path, error));
    EXPECT_NE(error.find("other users"), std::string::npos) << error;
}

} // namespace
} // namespace corvel::debug
