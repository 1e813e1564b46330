// DapSession driven through its byte interface by a fake front end: the
// request paths the node scenarios do not reach (argument types, the load
// address forms, port data breakpoints).

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "dap/base64.h"
#include "dap/dap_reader.h"
#include "dap/dap_session.h"
#include "machine/machine.h"

namespace corvel::debug {
namespace {

using Json = nlohmann::json;

// A front end that frames requests into the session and collects what it sends.
class FakeFrontEnd {
public:
    FakeFrontEnd() {
        restoreStartState();
        startMachine(LaunchSettings{});
        SessionHost host;
        host.send = [this](const std::string& bytes) { reader_.feed(bytes.data(), bytes.size()); };
        host.endProgram = [] {};
        session_ = std::make_unique<DapSession>(std::move(host));
    }
    ~FakeFrontEnd() {
        session_.reset();
        restoreStartState();
    }

    // The response to one request (events before it are kept in events).
    Json request(const std::string& command, Json arguments = Json::object()) {
        const int seq = nextSeq_++;
        Json message = {{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}};
        const std::string bytes = frameMessage(message.dump());
        session_->receive(bytes.data(), bytes.size());
        while (std::optional<FramedMessage> framed = reader_.next()) {
            Json reply = Json::parse(framed->body);
            if (reply["type"] == "response" && reply["request_seq"] == seq)
                return reply;
            events.push_back(reply);
        }
        ADD_FAILURE() << "no response to " << command;
        return Json::object();
    }

    std::vector<Json> events;

private:
    std::unique_ptr<DapSession> session_;
    MessageReader reader_;
    int nextSeq_ = 1;
};

// A program file of this test's own (ctest runs the tests side by side).
std::string writeProgram(const std::vector<uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + "session_test_" + std::to_string(getpid()) + ".bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::vector<uint8_t> memoryAt(FakeFrontEnd& client, const std::string& address, int count) {
    Json response = client.request("readMemory", {{"memoryReference", address}, {"count", count}});
    std::optional<std::vector<uint8_t>> bytes = decodeBase64(response["body"]["data"].get<std::string>());
    return bytes.value_or(std::vector<uint8_t>());
}

TEST(DapSession, LaunchTakesTheLoadAddressInEveryFormTheCommandLineTakes) {
    const std::vector<uint8_t> program = {0x3E, 0x42, 0x76}; // LD A,0x42 / HALT
    const std::string path = writeProgram(program);
    for (Json address : {Json("$8000"), Json("8000h"), Json("0x8000"), Json("8000"), Json(0x8000)}) {
        FakeFrontEnd client;
        client.request("initialize");
        Json launched = client.request("launch", {{"program", path}, {"loadAddress", address}, {"stopOnEntry", true}});
        ASSERT_TRUE(launched["success"]) << address << ": " << launched.dump();
        EXPECT_EQ(memoryAt(client, "0x8000", 3), program) << address;
    }
}

TEST(DapSession, LaunchRefusesALoadAddressOutsideTheForms) {
    const std::string path = writeProgram({0x76});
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
        if (std::string(c.command) != "launch") {
            ASSERT_TRUE(client.request("launch", {{"stopOnEntry", true}})["success"]);
            ASSERT_TRUE(client.request("configurationDone")["success"]);
        }
        Json response = client.request(c.command, c.arguments);
        EXPECT_FALSE(response["success"]) << c.command;
        EXPECT_EQ(response["message"], c.message) << c.command << " " << c.arguments;
        EXPECT_EQ(response["body"]["error"]["format"], c.message) << c.command;
    }
}

TEST(DapSession, PortDataBreakpointsTakeThePortForms) {
    FakeFrontEnd client;
    client.request("initialize");
    ASSERT_TRUE(client.request("launch", {{"stopOnEntry", true}})["success"]);
    for (const char* name : {"port 81", "port $81", "port 0x81", "port:81h"}) {
        Json info = client.request("dataBreakpointInfo", {{"name", name}});
        EXPECT_EQ(info["body"]["dataId"], "port:0x81") << name;
    }
    Json tooLarge = client.request("dataBreakpointInfo", {{"name", "port 100"}});
    EXPECT_TRUE(tooLarge["body"]["dataId"].is_null());
    Json set = client.request("setDataBreakpoints", {{"breakpoints", {{{"dataId", "port:0x81"}},
                                                                      {{"dataId", "mem:0x8000:2"}},
                                                                      {{"dataId", "mem:0xFFFF:2"}}}}});
    ASSERT_TRUE(set["success"]);
    EXPECT_TRUE(set["body"]["breakpoints"][0]["verified"]);
    EXPECT_TRUE(set["body"]["breakpoints"][1]["verified"]);
    EXPECT_FALSE(set["body"]["breakpoints"][2]["verified"]); // runs past 0xFFFF
}

} // namespace
} // namespace corvel::debug
