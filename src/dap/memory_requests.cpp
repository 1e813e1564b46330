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
std::optional<uint16_t> DapSession::Impl::memoryStart(const MemoryArguments& arguments, int64_t& end) {
    const std::optional<std::string>& reference = arguments.memoryReference;
    if (!reference)
        return std::nullopt;
    std::optional<uint16_t> base = resolveAddress(*reference, 0);
    if (!base)
        return std::nullopt;
    end = int64_t(*base) + arguments.offset;
    return base;
}

std::optional<RequestError> DapSession::Impl::readMemory(const Json& json, Json& body) {
    const MemoryArguments arguments = json.get<MemoryArguments>();
    int64_t start = 0;
    if (!memoryStart(arguments, start))
        return RequestError{"readMemory needs a \"memoryReference\" that is an address or label"};
    const int64_t count = arguments.count.value_or(-1);
    if (count < 0)
        return RequestError{"readMemory needs a \"count\" of 0 or more"};
    // Bytes outside 0x0000-0xFFFF do not exist.
    const int64_t first = std::clamp<int64_t>(start, 0, 0x10000);
    const int64_t last = std::clamp<int64_t>(start + std::min<int64_t>(count, 0x10000), 0, 0x10000);
    body = {{"address", hex16(unsigned(std::min<int64_t>(first, 0xFFFF)))},
            {"data", encodeBase64(cpu.memory + first, size_t(std::max<int64_t>(0, last - first)))}};
    if (count - (last - first) > 0)
        body["unreadableBytes"] = count - (last - first);
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::writeMemory(const Json& json, Json& body) {
    const MemoryArguments arguments = json.get<MemoryArguments>();
    int64_t start = 0;
    if (!memoryStart(arguments, start))
        return RequestError{"writeMemory needs a \"memoryReference\" that is an address or label"};
    const std::optional<std::string>& data = arguments.data;
    std::optional<std::vector<uint8_t>> bytes = data ? decodeBase64(*data) : std::nullopt;
    if (!bytes)
        return RequestError{"writeMemory needs \"data\" in base64"};
    if (start < 0 || start > 0xFFFF)
        return RequestError{"address out of 0x0000-0xFFFF"};
    size_t count = bytes->size();
    if (start + int64_t(count) > 0x10000) {
        if (!arguments.allowPartial)
            return RequestError{"the data runs past 0xFFFF"};
        count = size_t(0x10000 - start);
    }
    std::memcpy(cpu.memory + start, bytes->data(), count);
    body = {{"bytesWritten", count}};
    return std::nullopt;
}

Json DapSession::Impl::instruction(uint16_t address) {
    Disassembly decoded = disassemble(cpu.memory, address);
    std::string bytes;
    for (uint32_t i = 0; i < decoded.length; ++i) {
        char text[4];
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
    int64_t start = 0;
    if (!memoryStart(arguments, start))
        return RequestError{"disassemble needs a \"memoryReference\" that is an address or label"};
    const int64_t count = arguments.instructionCount.value_or(-1);
    if (count < 0 || count > 0x10000)
        return RequestError{"disassemble needs an \"instructionCount\" of 0 to 65536"};
    int64_t skip = arguments.instructionOffset;
    if (skip < -0x10000 || skip > 0x10000)
        return RequestError{"\"instructionOffset\" is out of range"};
    uint16_t address = uint16_t(start);
    if (skip < 0) {
        // Instructions have no fixed length: decode forward from far
        // enough back and keep the ones that end where the start is.
        std::vector<uint16_t> starts;
        uint16_t at = uint16_t(address - 4 * -skip - 16);
        for (int guard = 0; guard < 0x20000 && at != address; ++guard) {
            starts.push_back(at);
            uint16_t next = uint16_t(at + disassemble(cpu.memory, at).length);
            if (uint16_t(address - at) < uint16_t(next - at) && next != address)
                at = address; // this one runs over the start: resynchronise there
            else
                at = next;
        }
        size_t wanted = size_t(-skip);
        while (starts.size() < wanted)
            starts.insert(starts.begin(), uint16_t(starts.empty() ? address - 1 : starts.front() - 1));
        address = starts[starts.size() - wanted];
    } else {
        for (int64_t i = 0; i < skip; ++i)
            address = uint16_t(address + disassemble(cpu.memory, address).length);
    }
    Json list = Json::array();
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
        if (end - at != 6)
            continue;
        std::string label = labelAt(uint16_t(std::stoul(out.substr(at + 2, 4), nullptr, 16)));
        if (!label.empty())
            out.replace(at, end - at, label);
    }
    return out;
}

} // namespace corvel::debug
