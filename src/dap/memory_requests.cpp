// readMemory, writeMemory and disassemble.

#include "dap/session.h"

#include "common/numbers.h"
#include "cpu/disassembler.h"
#include "dap/base64.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace corvel::debug {

// ---------------------------------------------------------------- memory
// The address a memory request starts at: its reference plus its offset,
// which must stay inside 0x0000-0xFFFF.
std::optional<RequestError> DapSession::Impl::memoryStart(const MemoryArguments& arguments, const char* request,
                                                          uint16_t& start) {
    const std::optional<std::string>& reference = arguments.memoryReference;
    // The address is resolved with offset 0 here. The request's own offset is added below by
    // sumWithin, so the range check covers the sum.
    std::optional<uint16_t> base = reference ? resolveAddress(*reference, 0) : std::nullopt;
    if (!base)
        return RequestError{std::string(request) + " needs a \"memoryReference\" that is an address or label"};
    // Going by the message below, base 0xFFF0 with offset 0x20 gives nullopt and an error, not a
    // wrap to 0x0010.
    std::optional<int64_t> address = sumWithin(*base, arguments.offset, 0, 0xFFFF);
    if (!address)
        return RequestError{"\"offset\" " + std::to_string(arguments.offset) + " from " + hex16(*base) +
                            " leaves 0x0000-0xFFFF"};
    start = uint16_t(*address);
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::readMemory(const Json& json, Json& body) {
    const MemoryArguments arguments = json.get<MemoryArguments>();
    uint16_t start = 0;
    if (std::optional<RequestError> error = memoryStart(arguments, "readMemory", start))
        return error;
    // A missing count becomes -1, so a single check rejects both an absent count and a negative
    // one.
    const int64_t count = arguments.count.value_or(-1);
    if (count < 0)
        return RequestError{"readMemory needs a \"count\" of 0 or more"};
    // Bytes past 0xFFFF do not exist.
    const int64_t read = std::min<int64_t>(count, 0x10000 - start);
    // read is clipped to the bytes below the top of memory: start 0xFFF0 with count 32 reads 16
    // and reports 16 unreadableBytes.
    body = {{"address", hex16(start)}, {"data", encodeBase64(cpu.memory + start, size_t(read))}};
    if (count > read)
        body["unreadableBytes"] = count - read;
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::writeMemory(const Json& json, Json& body) {
    const MemoryArguments arguments = json.get<MemoryArguments>();
    uint16_t start = 0;
    if (std::optional<RequestError> error = memoryStart(arguments, "writeMemory", start))
        return error;
    const std::optional<std::string>& data = arguments.data;
    // Absent data and text that fails to decode both lead to the same error.
    std::optional<std::vector<uint8_t>> bytes = data ? decodeBase64(*data) : std::nullopt;
    if (!bytes)
        return RequestError{"writeMemory needs \"data\" in base64"};
    size_t count = bytes->size();
    // 0x10000 - start is computed in int, so start 0 gives 65536 with no 16-bit wrap. With
    // allowPartial, 10 bytes at 0xFFF8 write 8, and bytesWritten says 8.
    if (count > size_t(0x10000 - start)) {
        if (!arguments.allowPartial)
            return RequestError{"the data runs past 0xFFFF"};
        count = size_t(0x10000 - start);
    }
    if (count > 0) // empty data has no buffer to copy from
        std::memcpy(cpu.memory + start, bytes->data(), count);
    body = {{"bytesWritten", count}};
    return std::nullopt;
}

Json DapSession::Impl::instruction(uint16_t address) {
    Disassembly decoded = disassemble(cpu.memory, address);
    std::string bytes;
    for (uint32_t i = 0; i < decoded.length; ++i) {
        char text[4];
        // Byte addresses wrap through uint16_t, so an instruction at 0xFFFF continues at 0x0000.
        // The first byte has no leading space, giving "3E 41", and text[4] fits a space, two
        // digits and the NUL.
        std::snprintf(text, sizeof text, i ? " %02X" : "%02X", unsigned(cpu.memory[uint16_t(address + i)]));
        bytes += text;
    }
    Json entry = {{"address", hex16(address)},
                  {"instructionBytes", bytes},
                  {"instruction", withLabels(decoded.text)}};
    std::string label = labelAt(address);
    if (!label.empty())
        entry["symbol"] = label;
    return entry;
}

std::optional<RequestError> DapSession::Impl::disassembleRequest(const Json& json, Json& body) {
    const MemoryArguments arguments = json.get<MemoryArguments>();
    uint16_t start = 0;
    if (std::optional<RequestError> error = memoryStart(arguments, "disassemble", start))
        return error;
    const int64_t count = arguments.instructionCount.value_or(-1);
    // The count is capped at 65536, one instruction per address at most, so the loop below stays
    // bounded.
    if (count < 0 || count > 0x10000)
        return RequestError{"disassemble needs an \"instructionCount\" of 0 to 65536"};
    int64_t skip = arguments.instructionOffset;
    if (skip < -0x10000 || skip > 0x10000)
        return RequestError{"\"instructionOffset\" is out of range"};
    uint16_t address = start;
    if (skip < 0) {
        // Instructions have no fixed length: decode forward from far
        // enough back and keep the ones that end where the start is.
        std::vector<uint16_t> starts;
        // Decoding starts 4 bytes back per wanted instruction plus 16 bytes of slack, wrapping
        // below zero: skip -3 at 0x0100 starts at 0x0100-12-16 = 0x00E4.
        uint16_t at = uint16_t(address - 4 * -skip - 16);
        // guard bounds the loop in case decoding never lands exactly on address.
        for (int guard = 0; guard < 0x20000 && at != address; ++guard) {
            starts.push_back(at);
            uint16_t next = uint16_t(at + disassemble(cpu.memory, at).length);
            // Distances are taken from at modulo 0x10000, so the test holds across the wrap. For
            // example, at 0x00FE with length 3 gives next 0x0101; address 0x0100 lies at distance
            // 2, which is less than 3, so decoding jumps to the start.
            if (uint16_t(address - at) < uint16_t(next - at) && next != address)
                at = address; // this one runs over the start: resynchronise there
            else
                at = next;
        }
        size_t wanted = size_t(-skip);
        // Say 1 start f was found but 3 are wanted: f-2 and f-1 are put before it, each counted as
        // a one-byte instruction.
        if (starts.size() < wanted) {
            // Too few instructions decoded: a byte each before the first one.
            const uint16_t first = starts.empty() ? address : starts.front();
            const size_t missing = wanted - starts.size();
            std::vector<uint16_t> padding(missing);
            for (size_t i = 0; i < missing; ++i)
                padding[i] = uint16_t(first - (missing - i));
            starts.insert(starts.begin(), padding.begin(), padding.end());
        }
        // This picks the wanted-th start before address: with starts [..., a, b, c] and skip -2,
        // it is b.
        address = starts[starts.size() - wanted];
    } else {
        // A forward skip moves one decoded instruction at a time, each by its own length, wrapping
        // past 0xFFFF.
        for (int64_t i = 0; i < skip; ++i)
            address = uint16_t(address + disassemble(cpu.memory, address).length);
    }
    Json list = Json::array();
    // The listing runs on past 0xFFFF into 0x0000 by the same uint16_t wrap.
    for (int64_t i = 0; i < count; ++i) {
        list.push_back(instruction(address));
        address = uint16_t(address + disassemble(cpu.memory, address).length);
    }
    body = {{"instructions", list}};
    return std::nullopt;
}

// Every four-digit address in the text that a label names is written as
// the label: "CALL 0x0097" becomes "CALL print".
std::string DapSession::Impl::withLabels(const char* text) {
    std::string out = text;
    for (size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 1)) {
        size_t end = at + 2;
        while (end < out.size() && std::isxdigit(static_cast<unsigned char>(out[end])))
            ++end;
        // Only exactly four hex digits count: "0x12" and "0x12345" are left as they are.
        if (end - at != 6)
            continue;
        // The four digits after "0x" are read as hex. Text with no label at that address stays
        // unchanged.
        std::string label = labelAt(uint16_t(std::stoul(out.substr(at + 2, 4), nullptr, 16)));
        if (!label.empty())
            out.replace(at, end - at, label);
    }
    return out;
}

} // namespace corvel::debug
