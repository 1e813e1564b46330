// Fuzzes the debugger's message reader and request handling with arbitrary
// bytes from a client.
//
// The reader must give the same messages and faults whether the bytes come
// at once or in pieces (the first byte sets the piece size), and never keep
// more than its limits. The session then takes the same bytes: every reply
// it sends must be one framed JSON message, and nothing may crash. The
// program file of a launch is fixed (as on vantor_run's command line), so
// the input names no files to read.

#include "dap/dap_reader.h"
#include "dap/dap_session.h"
#include "debugger/debugger.h"
#include "machine/machine.h"

#include "fuzz_check.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace corvel;
using namespace corvel::debug;

namespace {

std::vector<FramedMessage> readAll(const uint8_t* data, size_t size, size_t piece) {
    MessageReader reader;
    std::vector<FramedMessage> messages;
    for (size_t at = 0; at < size; at += piece) {
        reader.feed(reinterpret_cast<const char*>(data + at), std::min(piece, size - at));
        while (std::optional<FramedMessage> message = reader.next())
            messages.push_back(std::move(*message));
    }
    return messages;
}

void checkFramed(const std::string& bytes) {
    const std::string prefix = "Content-Length: ";
    FUZZ_CHECK(bytes.rfind(prefix, 0) == 0, "reply without a header: %.60s", bytes.c_str());
    size_t end = bytes.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos, "reply header without its end");
    size_t length = std::stoul(bytes.substr(prefix.size(), end - prefix.size()));
    FUZZ_CHECK(length == bytes.size() - end - 4, "Content-Length %zu for %zu bytes", length,
               bytes.size() - end - 4);
    FUZZ_CHECK(nlohmann::json::accept(bytes.substr(end + 4)), "reply is not JSON: %.200s", bytes.c_str() + end + 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    ++data, --size;
    std::vector<FramedMessage> whole = readAll(data, size, size == 0 ? 1 : size);
    std::vector<FramedMessage> pieces = readAll(data, size, piece);
    FUZZ_CHECK(whole.size() == pieces.size(), "%zu messages at once, %zu in pieces of %zu", whole.size(),
               pieces.size(), piece);
    for (size_t i = 0; i < whole.size(); ++i) {
        FUZZ_CHECK(whole[i].body == pieces[i].body && whole[i].error == pieces[i].error,
                   "message %zu differs in pieces of %zu", i, piece);
        FUZZ_CHECK(whole[i].body.size() <= MessageReader::MaxMessageBytes, "over-long message kept");
    }

    restoreStartState();
    startMachine(LaunchSettings{});
    {
        SessionHost host;
        host.programFromCommandLine = true;
        host.send = checkFramed;
        DapSession session(std::move(host));
        for (size_t at = 0; at < size; at += piece) {
            session.receive(reinterpret_cast<const char*>(data + at), std::min(piece, size - at));
            // A few steps, so that stepping and breakpoints meet the machine.
            if (session.machineRuns())
                debugger.stepInstruction(), session.runSlice();
        }
    }
    restoreStartState();
    return 0;
}
