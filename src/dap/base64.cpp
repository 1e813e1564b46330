/*
 * Converts bytes to base64 text with '=' padding, and back. The encoder packs each three bytes
 * into a 24-bit group and emits four digits. The decoder shifts in six bits per digit and emits a
 * byte whenever eight are held. It then checks the digit count and the padding, and returns
 * nullopt on any malformed input.
 */
#include "dap/base64.h"

#include <cstring>

namespace corvel::debug {

namespace {

const char* const Base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string encodeBase64(const uint8_t* bytes, size_t count) {
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < count)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < count)
            group |= bytes[i + 2];
        out += Base64Digits[(group >> 18) & 63];
        out += Base64Digits[(group >> 12) & 63];
        out += i + 1 < count ? Base64Digits[(group >> 6) & 63] : '=';
        out += i + 2 < count ? Base64Digits[group & 63] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t group = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        // A NUL character is rejected first, since strchr would match the alphabet's terminating
        // NUL.
        const char* digit = c ? std::strchr(Base64Digits, c) : nullptr;
        if (!digit || padding > 0)
            return std::nullopt;
        group = (group << 6) | uint32_t(digit - Base64Digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(group >> bits));
        }
    }
    // A lone digit holds no whole byte; padding fills a group of four exactly.
    const size_t digits = text.size() - padding;
    // For example, two digits and "==" give 12 bits, one byte and four characters, so they are
    // accepted.
    if (digits % 4 == 1 || (padding > 0 && (padding > 2 || text.size() % 4 != 0)))
        return std::nullopt;
    return out;
}

} // namespace corvel::debug
