// DapSession driven through its byte interface by a fake front end: the
// request paths the node scenarios do not reach (argument types, the load
// address forms, port data breakpoints).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "dap/base64.h"
#include "dap/dap_reader.h"
#include "dap/dap_session.h"
#include "debugger/debugger.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace corvel::debug {
namespace {

using Json = nlohmann::json;

// A front end that frames requests into the session and collects what it sends.
class FakeFrontEnd {
public:
    // vantor_run's host unless told otherwise (endsWithSession).
    explicit FakeFrontEnd(SessionHost host = {}) {
        // The machine starts from the host's own settings, so a test that sets
        // settings.programPath has that program in memory before any launch.
        restoreStartState();
        startMachine(host.settings);
        host_ = std::move(host);
        // send and endProgram are replaced whatever the caller passed: replies go into reader_,
        // and ending the program does nothing, so an end shows only as a terminated event.
        host_.send = [this](const std::string& bytes) { reader_.feed(bytes.data(), bytes.size()); };
        host_.endProgram = [] {};
        session_ = std::make_unique<DapSession>(host_);
    }
    // The client goes away without a disconnect, and the next one comes.
    void reconnect() {
        // connectionClosed is called on the old session before a new one is built from the same
        // host_. The keys test shows that queued keys are gone afterwards.
        session_->connectionClosed();
        session_ = std::make_unique<DapSession>(host_);
    }
    // Frame slices while the session lets the machine run, at most count.
    void runSlices(int count) {
        // Stops early once machineRuns turns false, then collects whatever the slices sent.
        for (int i = 0; i < count && session_->machineRuns(); ++i)
            session_->runSlice();
        collectEvents();
    }
    void collectEvents() {
        // Every framed message goes into events here, responses included, since no request is
        // waiting on them.
        while (std::optional<FramedMessage> framed = reader_.next())
            events.push_back(Json::parse(framed->body));
    }
    // The events of one kind so far ("stopped", "output", ...).
    std::vector<Json> eventsNamed(const std::string& name) const {
        std::vector<Json> found;
        for (const Json& event : events)
            if (event["type"] == "event" && event["event"] == name)
                found.push_back(event);
        return found;
    }
    ~FakeFrontEnd() {
        session_.reset();
        restoreStartState();
    }

    // The response to one request (events before it are kept in events).
    Json request(const std::string& command, Json arguments = Json::object()) {
        // Seq numbers rise from 1 for each client, so every response can be matched to its own
        // request.
        const int seq = nextSeq_++;
        Json message = {{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}};
        return reply(message.dump(), seq, command);
    }
    // The response to a message given as text, answered to request_seq seq.
    Json reply(const std::string& text, int64_t seq, const std::string& what) {
        const std::string bytes = frameMessage(text);
        session_->receive(bytes.data(), bytes.size());
        // Events and responses to other seqs that arrive first are kept in events. The loop
        // returns at the first response whose request_seq matches.
        while (std::optional<FramedMessage> framed = reader_.next()) {
            Json reply = Json::parse(framed->body);
            if (reply["type"] == "response" && reply["request_seq"] == seq)
                return reply;
            events.push_back(reply);
        }
        // ADD_FAILURE does not stop the test. The empty object returned makes the caller's checks
        // on the response fail as well.
        ADD_FAILURE() << "no response to " << what;
        return Json::object();
    }

    // Everything sent that was not an awaited response, in arrival order, across all requests.
    std::vector<Json> events;

private:
    SessionHost host_;
    std::unique_ptr<DapSession> session_;
    MessageReader reader_;
    int nextSeq_ = 1;
};

// A program file of this test's own (ctest runs the tests side by side).
std::string writeProgram(const std::vector<uint8_t>& bytes, const std::string& name = "program") {
    // The pid and the name keep each test's files apart, and the name lets one test hold several
    // programs at once.
    const std::string path = ::testing::TempDir() + "session_test_" + std::to_string(getpid()) + "_" + name + ".bin";
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::vector<uint8_t> memoryAt(FakeFrontEnd& client, const std::string& address, int count) {
    Json response = client.request("readMemory", {{"memoryReference", address}, {"count", count}});
    // A body that is not valid Base64 gives an empty vector, which fails the comparison with any
    // expected bytes instead of stopping the test.
    std::optional<std::vector<uint8_t>> bytes = decodeBase64(response["body"]["data"].get<std::string>());
    return bytes.value_or(std::vector<uint8_t>());
}

TEST(DapSession, LaunchTakesTheLoadAddressInEveryFormTheCommandLineTakes) {
    const std::vector<uint8_t> program = {0x3E, 0x42, 0x76}; // LD A,0x42 / HALT
    const std::string path = writeProgram(program);
    // Five spellings of one address: a dollar prefix, an h suffix, a 0x prefix, bare digits and a
    // JSON number. The bytes are read back at 0x8000, so the bare "8000" must be read as
    // hexadecimal.
    for (Json address : {Json("$8000"), Json("8000h"), Json("0x8000"), Json("8000"), Json(0x8000)}) {
        FakeFrontEnd client;
        client.request("initialize");
        Json launched = client.request("launch", {{"program", path}, {"loadAddress", address}, {"stopOnEntry", true}});
        ASSERT_TRUE(launched["success"]) << address << ": " << launched.dump();
        // The program is read back at 0x8000 in every case, so each form must place it at the same
        // address.
        EXPECT_EQ(memoryAt(client, "0x8000", 3), program) << address;
    }
}

TEST(DapSession, LaunchRefusesALoadAddressOutsideTheForms) {
    const std::string path = writeProgram({0x76});
    // The refused forms are one past 16 bits after a dollar, non-hex text, a doubled suffix, a
    // negative number, 0x10000 as a number and a boolean. Each refusal must name the attribute.
    for (Json address : {Json("$10000"), Json("zz"), Json("8000hh"), Json(-1), Json(0x10000), Json(true)}) {
        FakeFrontEnd client;
        client.request("initialize");
        Json response = client.request("launch", {{"program", path}, {"loadAddress", address}});
        EXPECT_FALSE(response["success"]) << address;
        EXPECT_NE(response["message"].get<std::string>().find("\"loadAddress\""), std::string::npos) << address;
    }
}

TEST(DapSession, AnArgumentOfTheWrongTypeGivesOneErrorNamingIt) {
    struct Case {
        const char* command;
        Json arguments;
        const char* message;
    };
    // Each case expects an exact message naming the argument and the type it must have. A
    // fractional levels counts as not an integer.
    const Case cases[] = {
        {"launch", {{"stopOnEntry", "yes"}}, "\"stopOnEntry\" must be true or false"},
        {"launch", {{"symbols", {1}}}, "\"symbols\" must be an array of strings"},
        {"setBreakpoints", {{"source", {{"path", 5}}}}, "\"path\" must be a string"},
        {"setBreakpoints", {{"source", {{"path", "a.asm"}}}, {"breakpoints", {{{"line", "3"}}}}},
         "\"line\" must be an integer"},
        {"setInstructionBreakpoints", {{"breakpoints", {{{"instructionReference", 0x8000}}}}},
         "\"instructionReference\" must be a string"},
        {"setInstructionBreakpoints", {{"breakpoints", "no"}}, "\"breakpoints\" must be an array of objects"},
        {"setDataBreakpoints", {{"breakpoints", {{{"dataId", 1}}}}}, "\"dataId\" must be a string"},
        {"readMemory", {{"memoryReference", "0x8000"}, {"count", "4"}}, "\"count\" must be an integer"},
        {"variables", {{"variablesReference", "1"}}, "\"variablesReference\" must be an integer"},
        {"evaluate", {{"expression", 1}}, "\"expression\" must be a string"},
        {"stackTrace", {{"levels", 1.5}}, "\"levels\" must be an integer"},
        {"next", {{"granularity", 1}}, "\"granularity\" must be a string"},
    };
    for (const Case& c : cases) {
        FakeFrontEnd client;
        client.request("initialize");
        // Every command but launch is sent to a launched and configured session, so the type error
        // is the only thing that can make it fail.
        if (std::string(c.command) != "launch") {
            ASSERT_TRUE(client.request("launch", {{"stopOnEntry", true}})["success"]);
            ASSERT_TRUE(client.request("configurationDone")["success"]);
        }
        Json response = client.request(c.command, c.arguments);
        EXPECT_FALSE(response["success"]) << c.command;
        EXPECT_EQ(response["message"], c.message) << c.command << " " << c.arguments;
        // The same text must appear both as the message and as the error format in the body.
        EXPECT_EQ(response["body"]["error"]["format"], c.message) << c.command;
    }
}

TEST(DapSession, PortDataBreakpointsTakeThePortForms) {
    FakeFrontEnd client;
    client.request("initialize");
    ASSERT_TRUE(client.request("launch", {{"stopOnEntry", true}})["success"]);
    // Four spellings of port 0x81: bare digits, a dollar, 0x, and an h suffix after a colon. Bare
    // "81" is taken as hex, so all four give the id port:0x81.
    for (const char* name : {"port 81", "port $81", "port 0x81", "port:81h"}) {
        Json info = client.request("dataBreakpointInfo", {{"name", name}});
        EXPECT_EQ(info["body"]["dataId"], "port:0x81") << name;
    }
    // By the same reading, "100" is 0x100, which the session does not accept as a port, so no id
    // is given.
    Json tooLarge = client.request("dataBreakpointInfo", {{"name", "port 100"}});
    EXPECT_TRUE(tooLarge["body"]["dataId"].is_null());
    Json set = client.request("setDataBreakpoints", {{"breakpoints", {{{"dataId", "port:0x81"}},
                                                                      {{"dataId", "mem:0x8000:2"}},
                                                                      {{"dataId", "mem:0xFFFF:2"}}}}});
    // The request itself succeeds even when one of its breakpoints is refused, because each
    // breakpoint carries its own verified flag.
    ASSERT_TRUE(set["success"]);
    EXPECT_TRUE(set["body"]["breakpoints"][0]["verified"]);
    EXPECT_TRUE(set["body"]["breakpoints"][1]["verified"]);
    EXPECT_FALSE(set["body"]["breakpoints"][2]["verified"]); // runs past 0xFFFF
}

// A stopped session on the boot program, ready for requests.
void startStopped(FakeFrontEnd& client) {
    client.request("initialize");
    ASSERT_TRUE(client.request("launch", {{"stopOnEntry", true}})["success"]);
    ASSERT_TRUE(client.request("configurationDone")["success"]);
}

TEST(DapSession, AMemoryRangeWithAHugeCountIsRefusedNotFatal) {
    FakeFrontEnd client;
    startStopped(client);
    // Counts of INT64_MAX, -1 and 0, and a range that runs past 0xFFFF, are each refused with a
    // message quoting the dataId. The request as a whole still succeeds.
    for (const char* dataId : {"mem:0x10:9223372036854775807", "mem:0x10:-1", "mem:0x10:0", "mem:0xFFFF:2"}) {
        Json set = client.request("setDataBreakpoints", {{"breakpoints", {{{"dataId", dataId}}}}});
        ASSERT_TRUE(set["success"]) << dataId;
        EXPECT_FALSE(set["body"]["breakpoints"][0]["verified"]) << dataId;
        EXPECT_EQ(set["body"]["breakpoints"][0]["message"], std::string("bad memory range in dataId '") + dataId + "'");
    }
}

TEST(DapSession, AMessageNestedTooDeeplyIsRefusedBeforeParsing) {
    FakeFrontEnd client;
    startStopped(client);
    // 130000 opening and closing brackets, far past the 64-level limit.
    const std::string deep = std::string(130000, '[') + std::string(130000, ']');
    // The refusal is matched at request_seq 0, not 7, because the message is turned away before
    // its seq is read.
    Json refused = client.reply(R"({"seq":7,"type":"request","command":"evaluate","arguments":{"x":)" + deep + "}}", 0,
                                "the deep message");
    EXPECT_FALSE(refused["success"]);
    EXPECT_EQ(refused["message"], "message nested deeper than 64 levels; refused");
    // Brackets inside strings are text, and the session goes on.
    Json evaluated = client.request("evaluate", {{"expression", "1"}, {"note", std::string(1000, '[')}});
    EXPECT_TRUE(evaluated["success"]) << evaluated.dump();
}

// Offsets are range-checked: a sum outside 0x0000-0xFFFF is refused, never
// wrapped (70000 would be 0x1180) and never an overflow.
TEST(DapSession, OffsetsOutsideMemoryAreRefused) {
    FakeFrontEnd client;
    startStopped(client);
    struct Case {
        std::string reference;
        int64_t offset;
        std::optional<std::string> address; // nothing: refused
    };
    // The in-range sums are 0x8000+4 = 0x8004, 0x0001-1 = 0x0000 and 0x0000+0xFFFF = 0xFFFF.
    // 0xFFFF+1 and 0x0000-1 fall just outside. 0x8000 plus INT64_MAX or INT64_MIN would overflow
    // 64-bit arithmetic if added directly, and both are refused too.
    const Case cases[] = {
        {"0x8000", 4, "0x8004"},    {"0x0000", 70000, std::nullopt},      {"0x8000", INT64_MAX, std::nullopt},
        {"0x0001", -1, "0x0000"},   {"0x0000", -1, std::nullopt},         {"0x8000", INT64_MIN, std::nullopt},
        {"0xFFFF", 1, std::nullopt}, {"0x0000", 0xFFFF, "0xFFFF"},
    };
    for (const Case& c : cases) {
        // The breakpoint request takes the offset as well. A refused sum comes back unverified,
        // and a kept one comes back with the summed address.
        Json set = client.request("setInstructionBreakpoints",
                                  {{"breakpoints", {{{"instructionReference", c.reference}, {"offset", c.offset}}}}});
        Json breakpoint = set["body"]["breakpoints"][0];
        EXPECT_EQ(breakpoint["verified"], c.address.has_value()) << c.reference << " + " << c.offset;
        if (c.address)
            EXPECT_EQ(breakpoint["instructionReference"], *c.address);
        for (const char* command : {"readMemory", "writeMemory", "disassemble"}) {
            // One argument object holds the fields any of the three commands needs. Each command
            // must succeed or fail exactly as the breakpoint did.
            Json response = client.request(command, {{"memoryReference", c.reference},
                                                     {"offset", c.offset},
                                                     {"count", 1},
                                                     {"data", ""},
                                                     {"instructionCount", 1}});
            EXPECT_EQ(response["success"], c.address.has_value()) << command << " " << c.reference << " + " << c.offset;
            if (!c.address)
                EXPECT_NE(response["message"].get<std::string>().find("leaves 0x0000-0xFFFF"), std::string::npos);
        }
    }
    // Only 0xFFFE and 0xFFFF can be read. The rest of a count of INT64_MAX is reported as
    // INT64_MAX - 2 unreadable bytes instead of refusing the request.
    Json read = client.request("readMemory", {{"memoryReference", "0xFFFE"}, {"count", INT64_MAX}});
    EXPECT_EQ(read["body"]["unreadableBytes"], INT64_MAX - 2);
}

TEST(DapSession, StackEntriesOutsideTheOffsetsAreRefused) {
    FakeFrontEnd client;
    startStopped(client);
    const int stack = 4; // the Stack scope's reference
    // Offsets beyond 16 bits, at INT64_MAX, negative, and missing: each gets no data id and cannot
    // be set.
    for (const char* name : {"SP+70000", "SP+9223372036854775807", "SP+-2", "SP+"}) {
        Json info = client.request("dataBreakpointInfo", {{"name", name}, {"variablesReference", stack}});
        EXPECT_TRUE(info["body"]["dataId"].is_null()) << name << " " << info.dump();
        Json set = client.request("setVariable", {{"name", name}, {"value", "1"}, {"variablesReference", stack}});
        EXPECT_FALSE(set["success"]) << name;
    }
    Json info = client.request("dataBreakpointInfo", {{"name", "SP+2"}, {"variablesReference", stack}});
    // SP 0xFFFF plus 2 is 0x10001, which taken within 16 bits is 0x0001. Stack entries wrap, where
    // the memory references above are refused.
    EXPECT_EQ(info["body"]["dataId"], "mem:0x0001:2"); // SP is 0xFFFF: the stack wraps
}

TEST(DapSession, WriteMemoryTakesOnlyWholeBase64) {
    FakeFrontEnd client;
    startStopped(client);
    // Refused: a single leftover character after whole groups, padding that is too short or too
    // long, padding alone, padding in the middle, and a character outside the alphabet.
    for (const char* data : {"A", "AAAAA", "AA=", "A===", "=", "AA==AA==", "AA*A"}) {
        Json response = client.request("writeMemory", {{"memoryReference", "0x8000"}, {"data", data}});
        EXPECT_FALSE(response["success"]) << data;
    }
    // Padding is optional, since "EjQ" gives the same two bytes as "EjQ=".
    const std::pair<const char*, std::vector<uint8_t>> good[] = {
        {"EjQ=", {0x12, 0x34}}, {"EjQ", {0x12, 0x34}}, {"EjRW", {0x12, 0x34, 0x56}}, {"Eg==", {0x12}}};
    for (const auto& [data, bytes] : good) {
        Json response = client.request("writeMemory", {{"memoryReference", "0x8000"}, {"data", data}});
        // bytesWritten must equal the decoded length, and the bytes are read back to confirm that
        // they reached memory.
        EXPECT_EQ(response["body"]["bytesWritten"], bytes.size()) << data;
        EXPECT_EQ(memoryAt(client, "0x8000", int(bytes.size())), bytes) << data;
    }
}

// Every step compares the watched bytes: their number and size are bounded.
TEST(DapSession, DataBreakpointsAreBoundedInNumberAndSize) {
    FakeFrontEnd client;
    startStopped(client);
    Json many = Json::array();
    // The loop runs to MaxDataBreakpoints inclusive, one more than allowed. The expected message
    // shows a limit of 64, so 65 entries are sent.
    for (int i = 0; i <= MaxDataBreakpoints; ++i)
        many.push_back({{"dataId", "port:0x81"}});
    Json tooMany = client.request("setDataBreakpoints", {{"breakpoints", many}});
    EXPECT_FALSE(tooMany["success"]);
    EXPECT_EQ(tooMany["message"], "at most 64 data breakpoints can be set, not 65");

    // 8193 is one byte over the watch limit, so dataBreakpointInfo gives no id and a description
    // that states the limit.
    Json info = client.request("dataBreakpointInfo", {{"name", "0x8000"}, {"bytes", 8193}});
    EXPECT_TRUE(info["body"]["dataId"].is_null());
    EXPECT_EQ(info["body"]["description"], "at most 8192 bytes can be watched");
    // 6144 + 2048 is exactly 8192, so the first two ranges are kept. The third adds a single byte
    // already inside the second range and is still refused, so the limit counts the sizes asked
    // for, not distinct bytes.
    Json set = client.request("setDataBreakpoints", {{"breakpoints", {{{"dataId", "mem:0x8000:6144"}},
                                                                      {{"dataId", "mem:0x0000:2048"}},
                                                                      {{"dataId", "mem:0x0000:1"}}}}});
    EXPECT_TRUE(set["body"]["breakpoints"][0]["verified"]);
    EXPECT_TRUE(set["body"]["breakpoints"][1]["verified"]);
    EXPECT_FALSE(set["body"]["breakpoints"][2]["verified"]);
    EXPECT_EQ(set["body"]["breakpoints"][2]["message"], "over the limit of 8192 watched bytes");
}

// With endsWithSession false, the halt tests show this host getting a stopped event where the
// default host gets terminated.
SessionHost windowHost() {
    SessionHost host;
    host.endsWithSession = false;
    return host;
}

// A copy of keyQueue as a plain byte vector, for direct comparison.
std::vector<uint8_t> waitingKeys() { return std::vector<uint8_t>(keyQueue.begin(), keyQueue.end()); }

// IM 1 / EI / HALT / JR back to the EI; the handler at 0038 stores the key
// it reads at 9000: IN A,(81h) / LD (9000h),A / EI / RET.
std::vector<uint8_t> keyWaitingProgram() {
    // Zero-filled to 0x40 bytes, so the handler's seven bytes starting at 0x38 end at 0x3E, inside
    // the buffer.
    std::vector<uint8_t> program(0x40, 0x00);
    const uint8_t main[] = {0xED, 0x56, 0xFB, 0x76, 0x18, 0xFC};
    const uint8_t handler[] = {0xDB, 0x81, 0x32, 0x00, 0x90, 0xFB, 0xC9};
    std::copy(std::begin(main), std::end(main), program.begin());
    std::copy(std::begin(handler), std::end(handler), program.begin() + 0x38);
    return program;
}

TEST(DapSession, AHaltWithInterruptsEnabledWaitsForAKeyThatWakesIt) {
    const std::string path = writeProgram(keyWaitingProgram(), "key_waiting");
    // The window host and the default runner host must both wait in the halt, rather than report a
    // stop or an end.
    for (bool window : {true, false}) {
        FakeFrontEnd client(window ? windowHost() : SessionHost{});
        client.request("initialize");
        ASSERT_TRUE(client.request("launch", {{"program", path}})["success"]);
        ASSERT_TRUE(client.request("configurationDone")["success"]);
        // Five slices leave the processor halted with neither a stopped nor a terminated event,
        // since an enabled interrupt can still wake it.
        client.runSlices(5);
        EXPECT_TRUE(cpu.halted) << window;
        EXPECT_TRUE(client.eventsNamed("stopped").empty()) << window << ": " << client.events.back();
        EXPECT_TRUE(client.eventsNamed("terminated").empty()) << window;
        // The window's keyboard (or a Debug Console line) puts a key in the queue.
        if (window)
            pushKey('k');
        else
            ASSERT_TRUE(client.request("evaluate", {{"expression", ">k\\c"}, {"context", "repl"}})["success"]);
        // The console line >k\c ends in \c, which keeps the carriage return out, so only 'k' is
        // queued. Two slices then let the handler store it at 0x9000 with no stop.
        client.runSlices(2);
        EXPECT_EQ(cpu.memory[0x9000], 'k') << window;
        EXPECT_TRUE(client.eventsNamed("stopped").empty()) << window;
    }
}

TEST(DapSession, AHaltThatNothingCanWakeStopsTheWindowAndEndsTheRunner) {
    const std::string path = writeProgram({0xF3, 0x76}, "halted_for_good"); // DI / HALT
    for (bool window : {true, false}) {
        FakeFrontEnd client(window ? windowHost() : SessionHost{});
        client.request("initialize");
        ASSERT_TRUE(client.request("launch", {{"program", path}, {"input", "abc"}})["success"]);
        ASSERT_TRUE(client.request("configurationDone")["success"]);
        client.runSlices(5);
        // The queued input "abc" cannot wake this halt. The window host reports exactly one stop
        // with a description, and the runner host reports terminated instead.
        if (window) {
            std::vector<Json> stops = client.eventsNamed("stopped");
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_EQ(stops[0]["body"]["description"], "the processor is halted");
        } else {
            EXPECT_EQ(client.eventsNamed("terminated").size(), 1u);
        }
    }
}

TEST(DapSession, LaunchRefusesWhatCannotBeLaunchedSayingWhyAndKeepsTheMachine) {
    // A folder, a FIFO inside it and a symlink to /dev/zero supply the kinds of path a launch must
    // refuse. The pid keeps them apart from other runs.
    const std::string folder = ::testing::TempDir() + "session_test_" + std::to_string(getpid()) + "_files";
    ::mkdir(folder.c_str(), 0700);
    const std::string fifo = folder + "/fifo";
    const std::string link = folder + "/zero";
    ::mkfifo(fifo.c_str(), 0600);
    ::symlink("/dev/zero", link.c_str());
    struct Case {
        std::string program;
        const char* why;
    };
    // Each path is paired with text its error must contain: a missing file, a folder, a device, a
    // FIFO, a symlink to a device, a path with an embedded NUL, and an empty path.
    const Case cases[] = {
        {folder + "/missing.bin", "No such file or directory"},
        {folder, "it is a folder"},
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {link, "not a regular file"},
        {std::string("/tmp\0/x.bin", 10), "NUL"},
        {"", "must be a file path"},
    };
    const std::vector<uint8_t> program = {0x3E, 0x42, 0x18, 0xFE}; // LD A,42h / JR $
    const std::string first = writeProgram(program, "first");
    for (const Case& c : cases) {
        // The machine starts with first loaded, so after each refused launch its first four bytes
        // must still be that program.
        SessionHost host = windowHost();
        host.settings.programPath = first;
        FakeFrontEnd client(host);
        client.request("initialize");
        ::testing::internal::CaptureStderr();
        // stderr is captured around this launch alone, to check that a refusal reports no reload.
        Json response = client.request("launch", {{"program", c.program}});
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(response["success"]) << c.program;
        const std::string message = response["message"].get<std::string>();
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        // The message must stay on one line, including when it carries a system error text.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(stderrText.find("reloading"), std::string::npos) << stderrText;
        EXPECT_EQ(std::vector<uint8_t>(cpu.memory, cpu.memory + 4), program) << c.program;
    }
    // The FIFO and the link are removed first, because rmdir only removes an empty folder.
    std::remove(fifo.c_str());
    std::remove(link.c_str());
    ::rmdir(folder.c_str());
}

TEST(DapSession, UnknownLaunchAttributesAreNamedWithTheNearestKnownOne) {
    const std::string path = writeProgram({0x76});
    FakeFrontEnd client;
    client.request("initialize");
    // Two misspellings sit beside keys that draw no warning (type, request, name, __sessionId) and
    // the known input. Only the misspellings are warned about, each with the nearest known name.
    Json response = client.request("launch", {{"programm", path},
                                              {"stopOnentry", true},
                                              {"type", "corvel"},
                                              {"request", "launch"},
                                              {"name", "a configuration"},
                                              {"__sessionId", "1"},
                                              {"input", ""}});
    ASSERT_TRUE(response["success"]);
    std::vector<std::string> warnings;
    // Warnings are the output events in the important category, and each ends in a newline.
    for (const Json& event : client.eventsNamed("output"))
        if (event["body"]["category"] == "important")
            warnings.push_back(event["body"]["output"]);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "unknown launch attribute \"programm\" is ignored (did you mean \"program\"?)\n",
                            "unknown launch attribute \"stopOnentry\" is ignored (did you mean \"stopOnEntry\"?)\n"}));
}

// vantor_run keeps the program its command line names: a launch that asks
// for another program or address hears that it is ignored.
TEST(DapSession, LaunchPlacementTheRunnerIgnoresIsNamed) {
    const std::vector<uint8_t> program = {0x3E, 0x42, 0x18, 0xFE}; // LD A,42h / JR $
    const std::string running = writeProgram(program, "running");
    const std::string other = writeProgram({0x76}, "other");
    // Every expected warning quotes the running path, and the loadAddress warning adds that the
    // program runs at 0x0000.
    const std::string runs = "vantor_run runs '" + running + "' from its command line";
    struct Case {
        Json launch;
        std::vector<std::string> warnings;
    };
    // Naming the running program itself, or loadAddress "0000" (its own address), draws no
    // warning. Another program or 0x8000 each draws one, and both together draw two, program
    // first.
    const Case cases[] = {
        {{{"program", running}}, {}},
        {{{"program", running}, {"loadAddress", "0000"}}, {}},
        {Json::object(), {}},
        {{{"program", other}}, {"\"program\" '" + other + "' is ignored: " + runs + "\n"}},
        {{{"loadAddress", 0x8000}}, {"\"loadAddress\" is ignored: " + runs + " at 0x0000\n"}},
        {{{"program", other}, {"loadAddress", "8000h"}},
         {"\"program\" '" + other + "' is ignored: " + runs + "\n",
          "\"loadAddress\" is ignored: " + runs + " at 0x0000\n"}},
    };
    for (const Case& c : cases) {
        SessionHost host;
        host.settings.programPath = running;
        // programFromCommandLine makes every launch keep this program, so memory at 0 must hold it
        // whatever the launch asked for.
        host.programFromCommandLine = true;
        FakeFrontEnd client(host);
        client.request("initialize");
        ASSERT_TRUE(client.request("launch", c.launch)["success"]) << c.launch.dump();
        std::vector<std::string> warnings;
        for (const Json& event : client.eventsNamed("output"))
            if (event["body"]["category"] == "important")
                warnings.push_back(event["body"]["output"]);
        EXPECT_EQ(warnings, c.warnings) << c.launch.dump();
        EXPECT_EQ(std::vector<uint8_t>(cpu.memory, cpu.memory + 4), program) << "the command line's program runs";
    }
}

TEST(DapSession, LaunchKeysBelongToTheirSession) {
    const std::string path = writeProgram({0xF3, 0x18, 0xFE}); // DI / JR $: keys stay queued
    FakeFrontEnd client(windowHost());
    client.request("initialize");
    // The input holds a NUL and a newline, hence the explicit length of 4. The NUL is dropped, and
    // the newline is queued as 13.
    ASSERT_TRUE(client.request("launch", {{"program", path}, {"input", std::string("a\0b\n", 4)}})["success"]);
    EXPECT_EQ(waitingKeys(), (std::vector<uint8_t>{'a', 'b', 13})) << "a NUL is no key";
    // A client that goes away leaves no keys for the next one's program.
    client.reconnect();
    // reconnect went through connectionClosed, and the queue is empty right after it.
    EXPECT_TRUE(waitingKeys().empty());
    client.request("initialize");
    ASSERT_TRUE(client.request("launch", {{"program", path}, {"input", "cd"}})["success"]);
    EXPECT_EQ(waitingKeys(), (std::vector<uint8_t>{'c', 'd'}));
    // A disconnect empties the queue just as a dropped connection does.
    ASSERT_TRUE(client.request("disconnect")["success"]);
    EXPECT_TRUE(waitingKeys().empty());
}

TEST(DapSession, DebugConsoleLinesAfterThePromptAreTypedAsKeys) {
    struct Case {
        const char* line;
        std::vector<uint8_t> keys; // empty: refused
    };
    const Case cases[] = {
        {">list", {'l', 'i', 's', 't', 13}},
        {">", {13}},
        {">a\\nb\\c", {'a', 13, 'b'}},
        {">\\e[A\\x04\\\\\\c", {0x1B, '[', 'A', 0x04, '\\'}},
        {">\\x00", {}},
        {">\\x4", {}},
        {">\\q", {}},
    };
    for (const Case& c : cases) {
        FakeFrontEnd client;
        client.request("initialize");
        ASSERT_TRUE(client.request("launch", {{"stopOnEntry", true}})["success"]);
        Json response = client.request("evaluate", {{"expression", c.line}, {"context", "repl"}});
        // Success must match a non-empty key list, so a refused line must also leave the queue
        // empty.
        EXPECT_EQ(response["success"], !c.keys.empty()) << c.line << ": " << response;
        EXPECT_EQ(waitingKeys(), c.keys) << c.line;
    }
    // Outside the Debug Console the line is an expression, as in a watch.
    FakeFrontEnd client;
    client.request("initialize");
    ASSERT_TRUE(client.request("launch", {{"stopOnEntry", true}})["success"]);
    // In the watch context, ">a" is evaluated as an expression, fails, and types nothing.
    EXPECT_FALSE(client.request("evaluate", {{"expression", ">a"}, {"context", "watch"}})["success"]);
    EXPECT_TRUE(waitingKeys().empty());
}

TEST(DapSession, TheWindowKeepsTheProgramOfItsCommandLineUnlessALaunchIsAllowed) {
    const std::vector<uint8_t> own = {0x3E, 0x01, 0x18, 0xFE};
    const std::vector<uint8_t> other = {0x3E, 0x02, 0x18, 0xFE};
    const std::string ownPath = writeProgram(own, "own");
    const std::string otherPath = writeProgram(other, "other");
    for (bool allowed : {false, true}) {
        SessionHost host = windowHost();
        host.settings.programPath = ownPath;
        // keepsCommandLineProgram is the inverse of allowed: the first pass keeps own, and the
        // second lets the launch load other.
        host.keepsCommandLineProgram = !allowed;
        FakeFrontEnd client(host);
        client.request("initialize");
        Json response = client.request("launch", {{"program", otherPath}, {"stopOnEntry", true}});
        EXPECT_EQ(response["success"], allowed) << response;
        if (!allowed) {
            // The refusal names the --dap-allow-launch option and leaves own in memory.
            EXPECT_NE(response["message"].get<std::string>().find("--dap-allow-launch"), std::string::npos);
            EXPECT_EQ(std::vector<uint8_t>(cpu.memory, cpu.memory + 4), own);
            // A launch that names no program debugs the command line's.
            ASSERT_TRUE(client.request("launch", {{"stopOnEntry", true}})["success"]);
        }
        // The final read shows which program the session ended up debugging in each pass.
        EXPECT_EQ(memoryAt(client, "0x0000", 4), allowed ? other : own);
    }
}

} // namespace
} // namespace corvel::debug
