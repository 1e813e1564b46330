// The session's gate and framing through its byte interface: who is served
// before the secret, and what a broken stream gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "dap/dap_reader.h"
#include "dap/dap_session.h"
#include "machine/machine.h"

namespace corvel::debug {
namespace {

using Json = nlohmann::json;

// The refusal cases below are built from this value, one with the last letter's case changed and
// one a character short, so a match must be exact in content and length.
constexpr const char* Secret = "0123456789abcdef";

// A client that writes raw bytes and keeps every message that comes back.
class RawClient {
public:
    // Each client starts the machine with default launch settings. The session's replies go
    // straight into reader_, so nothing is parsed until responses() is called. endProgram only
    // records that it was asked for.
    explicit RawClient(std::string secret = Secret) {
        restoreStartState();
        startMachine(LaunchSettings{});
        SessionHost host;
        host.secret = std::move(secret);
        host.send = [this](const std::string& bytes) { reader_.feed(bytes.data(), bytes.size()); };
        host.endProgram = [this] { programEnded = true; };
        session = std::make_unique<DapSession>(std::move(host));
    }
    // The session is destroyed before restoreStartState runs, so the next client built in a loop
    // finds the same start state and no session left over from this one.
    ~RawClient() {
        session.reset();
        restoreStartState();
    }
    void write(const std::string& bytes) { session->receive(bytes.data(), bytes.size()); }
    // Sends one framed request. seq defaults to 1, and the gate tests pass 2 for a follow-up so
    // its response can be told from the first.
    void request(const std::string& command, const Json& arguments = Json::object(), Json seq = 1) {
        write(frameMessage(Json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump()));
    }
    // The responses that arrived since the last call (events left out).
    std::vector<Json> responses() {
        std::vector<Json> found;
        // Drains every complete frame the reader holds. Anything that is not a response is
        // appended to events, which keeps growing across calls, while found holds only this call's
        // responses.
        while (std::optional<FramedMessage> framed = reader_.next()) {
            Json message = Json::parse(framed->body);
            if (message["type"] == "response")
                found.push_back(message);
            else
                events.push_back(message);
        }
        return found;
    }

    std::unique_ptr<DapSession> session;
    std::vector<Json> events;
    // Set only by the host's endProgram callback; the refusal cases check that it stays false.
    bool programEnded = false;

private:
    MessageReader reader_;
};

TEST(DapGate, AClientWithoutTheSecretGetsOneErrorAndNothingMore) {
    struct Case {
        const char* command;
        Json arguments;
    };
    // Each case is a first request without the right secret: a command with no secret at all, a
    // secret with one letter in the wrong case, one a character short, an empty one, a number
    // instead of a string, and even a disconnect asking to end the debuggee.
    const Case cases[] = {
        {"launch", {{"program", "/etc/hostname"}}},
        {"attach", Json::object()},
        {"readMemory", {{"memoryReference", "0x0000"}, {"count", 16}}},
        {"launch", {{"secret", "0123456789abcdeF"}}},
        {"launch", {{"secret", "0123456789abcde"}}},
        {"initialize", {{"secret", ""}}},
        {"attach", {{"secret", 5}}},
        {"disconnect", {{"terminateDebuggee", true}}},
    };
    for (const Case& c : cases) {
        // A fresh client per case, since a refusal finishes the session and nothing sent
        // afterwards would be answered.
        RawClient client;
        client.request(c.command, c.arguments);
        std::vector<Json> answers = client.responses();
        ASSERT_EQ(answers.size(), 1u) << c.command << " " << c.arguments;
        EXPECT_FALSE(answers[0]["success"]) << c.command;
        EXPECT_NE(answers[0]["message"].get<std::string>().find("secret"), std::string::npos);
        // A refusal leaves the session finished but never engaged.
        EXPECT_TRUE(client.session->finished()) << c.command;
        EXPECT_FALSE(client.session->engaged()) << c.command;
        // The right secret now comes too late.
        client.request("launch", {{"secret", Secret}, {"stopOnEntry", true}}, 2);
        // Seq 2, carrying the correct secret, gets no response at all, not even an error, and the
        // machine is not set running.
        EXPECT_TRUE(client.responses().empty()) << c.command;
        EXPECT_FALSE(client.session->machineRuns());
        EXPECT_FALSE(client.programEnded) << "a refused client does not end the run";
    }
}

TEST(DapGate, InitializeIsAnsweredBeforeTheSecretAndLaunchBringsIt) {
    RawClient client;
    // Initialize is answered without any secret, yet the session stays unengaged. The launch that
    // carries the secret engages it, and readMemory at seq 3 is then served too.
    client.request("initialize", Json::object(), 1);
    std::vector<Json> answers = client.responses();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]["success"]);
    EXPECT_FALSE(client.session->engaged());
    client.request("launch", {{"secret", Secret}, {"stopOnEntry", true}}, 2);
    client.request("readMemory", {{"memoryReference", "0x0000"}, {"count", 4}}, 3);
    answers = client.responses();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0]["success"]) << answers[0].dump();
    EXPECT_TRUE(answers[1]["success"]) << answers[1].dump();
    EXPECT_TRUE(client.session->engaged());
}

TEST(DapGate, TheSecretInInitializeLetsEverythingAfterIt) {
    RawClient client;
    client.request("initialize", {{"secret", Secret}}, 1);
    // This launch carries no secret of its own and still succeeds, because the one given with
    // initialize already opened the gate.
    client.request("launch", {{"stopOnEntry", true}}, 2);
    std::vector<Json> answers = client.responses();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0]["success"]);
    EXPECT_TRUE(answers[1]["success"]) << answers[1].dump();
}

TEST(DapFraming, ABrokenHeaderIsAnsweredOnceAndTheConnectionCloses) {
    // A well-formed frame that is appended twice after each broken one. Neither copy may be
    // answered once the broken header has closed the connection.
    const std::string valid = frameMessage(R"({"seq":5,"type":"request","command":"initialize"})");
    // Broken headers: a signed length, a NUL right after the digits, a NUL inside the header name,
    // a 5000-byte header line, 5000 bytes with no header end, and a header with no Content-Length.
    // Both NUL cases pass the length 24 explicitly, because the const char* constructor would stop
    // at the NUL.
    const std::string cases[] = {
        "Content-Length: +2\r\n\r\n{}",
        std::string("Content-Length: 2\0\r\n\r\n{}", 24),
        std::string("Content-\0Length: 2\r\n\r\n{}", 24),
        "X-Padding: " + std::string(5000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}",
        std::string(5000, 'a'),
        "Content-Type: text\r\n\r\n{}",
    };
    for (const std::string& bad : cases) {
        RawClient client("");
        // Everything arrives in one write, so the session must stop after the first broken frame
        // even though two valid ones are already buffered behind it.
        client.write(bad + valid + valid);
        std::vector<Json> answers = client.responses();
        // substr(0, 40) keeps the 5000-byte cases readable in a failure message.
        ASSERT_EQ(answers.size(), 1u) << bad.substr(0, 40);
        EXPECT_FALSE(answers[0]["success"]);
        EXPECT_NE(answers[0]["message"].get<std::string>().find("the connection is closed"), std::string::npos)
            << answers[0].dump();
        EXPECT_TRUE(client.session->finished());
        // A valid frame written after the closing answer is ignored as well.
        client.write(valid);
        EXPECT_TRUE(client.responses().empty());
    }
}

TEST(DapFraming, AHeaderOfTheLongestLengthAllowedIsReadWholeOrByteByByte) {
    const std::string body = R"({"seq":1,"type":"request","command":"initialize"})";
    std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\nX-Padding: ";
    // The padding makes everything from "Content-Length" through the padding exactly
    // MaxHeaderBytes long. The CRLFCRLF that ends the header comes after it, so the limit is met
    // but not passed.
    header += std::string(MessageReader::MaxHeaderBytes - header.size(), 'a');
    ASSERT_EQ(header.size(), MessageReader::MaxHeaderBytes);
    const std::string bytes = header + "\r\n\r\n" + body;
    // The bytes are fed once as a single feed and once a byte at a time, so a header at the limit
    // must be accepted whether it is complete in one call or built up across many. next() is
    // drained after every feed.
    for (size_t piece : {bytes.size(), size_t(1)}) {
        MessageReader reader;
        std::vector<FramedMessage> read;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            // min keeps the last piece inside the buffer. When the whole buffer is one piece,
            // there is exactly one feed.
            reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
            while (std::optional<FramedMessage> message = reader.next())
                read.push_back(*message);
        }
        ASSERT_EQ(read.size(), 1u) << "pieces of " << piece;
        // An empty error string marks a message that framed cleanly.
        EXPECT_EQ(read[0].error, "") << "pieces of " << piece;
        EXPECT_EQ(read[0].body, body) << "pieces of " << piece;
    }
}

TEST(DapFraming, AMessageOverTheLimitIsSkippedAndTheNextIsServed) {
    RawClient client("");
    // The message is one byte past the limit and its body is sent in full. Its answer is an error,
    // while the initialize after it still succeeds, so an oversized message is skipped rather than
    // closing the connection.
    const size_t length = MessageReader::MaxMessageBytes + 1;
    client.write("Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, ' '));
    client.write(frameMessage(R"({"seq":5,"type":"request","command":"initialize"})"));
    std::vector<Json> answers = client.responses();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0]["success"]);
    EXPECT_TRUE(answers[1]["success"]);
}

TEST(DapSeq, ASeqBeyondTheSignedRangeNeverComesBackNegative) {
    // INT64_MAX is echoed back unchanged. One past it, the unsigned 64-bit maximum and a negative
    // value each come back as request_seq 0, never as a negative number.
    const std::pair<std::string, int64_t> cases[] = {
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},
        {"18446744073709551615", 0},
        {"-5", 0},
    };
    for (const auto& [seq, expected] : cases) {
        RawClient client("");
        // The seq is spliced into the raw text so it reaches the session exactly as written, minus
        // sign and out-of-range digits included.
        client.write(frameMessage(R"({"seq":)" + seq + R"(,"type":"request","command":"initialize"})"));
        std::vector<Json> answers = client.responses();
        ASSERT_EQ(answers.size(), 1u) << seq;
        EXPECT_EQ(answers[0]["request_seq"].get<int64_t>(), expected) << seq;
    }
}

TEST(DapSymbols, AClientsSymbolFileThatCannotBeReadIsNotSaidWhy) {
    const std::string missing = ::testing::TempDir() + "no_such_folder/labels.sym";
    // One path has a parent folder that does not exist, and one names a real folder. The pid in
    // the folder name keeps parallel runs apart.
    const std::string folder = ::testing::TempDir() + "gate_test_" + std::to_string(::getpid()) + ".sym";
    ::mkdir(folder.c_str(), 0700);
    std::vector<std::string> texts;
    for (const std::string& path : {missing, folder}) {
        RawClient client("");
        client.request("launch", {{"symbols", {path}}, {"stopOnEntry", true}});
        // Exactly one response comes back. The report about the unreadable file is looked for in
        // the stderr output events, not in the response.
        ASSERT_EQ(client.responses().size(), 1u);
        std::string text;
        for (const Json& event : client.events)
            if (event["event"] == "output" && event["body"]["category"] == "stderr")
                text += event["body"]["output"].get<std::string>();
        ASSERT_NE(text.find(path), std::string::npos) << text;
        // Only the text after the path is kept. Equal tails for the missing file and the folder
        // show that the report does not tell the two failures apart.
        texts.push_back(text.substr(text.find(path) + path.size()));
    }
    EXPECT_EQ(texts[0], texts[1]);
    ::rmdir(folder.c_str());
}

} // namespace
} // namespace corvel::debug
