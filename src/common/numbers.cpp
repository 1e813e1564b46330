/*
 * Reads numbers from text and writes hexadecimal. Every reader goes through parseDigits, which
 * builds the value digit by digit and refuses it before it can pass the caller's limit.
 * hexDigitsOf strips a $, 0x or h mark, so parseAddress, parsePort and parseNumber accept one
 * shared set of forms. Only parseNumber uses the mark to choose between decimal and hexadecimal.
 * sumWithin is the overflow-checked range test for offsets and counts.
 */
#include "common/numbers.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace corvel {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

std::optional<uint64_t> parseDigits(std::string_view digits, int base, uint64_t limit) {
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        // A character that is no hex digit gets the value base, so the test below refuses it; in
        // base 10 the letters A-F also give 10 or more and are refused the same way.
        int digit = isHexDigit(c) ? hexDigitValue(c) : base;
        if (digit >= base)
            return std::nullopt;
        // Leading zeros are fine, a value above the limit is not.
        if (uint64_t(digit) > limit || value > (limit - uint64_t(digit)) / uint64_t(base))
            return std::nullopt;
        // The check above keeps value * base + digit within limit without overflowing. With limit
        // 0xFFFF in base 16, value 0xFFF and digit 0xF pass, since (0xFFFF - 15) / 16 is 0xFFF,
        // and give 0xFFFF; value 0x1000 fails.
        value = value * uint64_t(base) + uint64_t(digit);
    }
    return value;
}

std::optional<uint32_t> parseHexDigits(std::string_view digits) {
    std::optional<uint64_t> value = parseDigits(digits, 16);
    // The default limit of parseDigits is UINT32_MAX, so the cast keeps every bit.
    return value ? std::optional<uint32_t>(uint32_t(*value)) : std::nullopt;
}

namespace {

// The digits of a hexadecimal number in one of the forms $8000, 0x8000,
// 8000h or 8000; marked says whether a form other than the bare one was used.
std::string_view hexDigitsOf(std::string_view text, bool& marked) {
    // The length tests keep a lone "$", "0x" or "h" from being stripped to nothing. "0x" is tested
    // before the trailing h, so "0x10h" keeps its 'h' and fails as a digit.
    marked = true;
    if (text.size() > 1 && text[0] == '$')
        return text.substr(1);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return text.substr(2);
    if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H'))
        return text.substr(0, text.size() - 1);
    marked = false;
    return text;
}

} // namespace

std::optional<uint16_t> parseAddress(std::string_view text) {
    bool marked = false;
    // Every form is read as hexadecimal, so marked is not consulted. With the limit of 0xFFFF, the
    // cast cannot lose bits.
    std::optional<uint64_t> value = parseDigits(hexDigitsOf(text, marked), 16, 0xFFFF);
    return value ? std::optional<uint16_t>(uint16_t(*value)) : std::nullopt;
}

std::optional<uint8_t> parsePort(std::string_view text) {
    bool marked = false;
    std::optional<uint64_t> value = parseDigits(hexDigitsOf(text, marked), 16, 0xFF);
    return value ? std::optional<uint8_t>(uint8_t(*value)) : std::nullopt;
}

std::optional<int64_t> parseNumber(std::string_view text) {
    // Only spaces are trimmed; a tab makes the digits fail.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // The sign comes before any mark, so "-$10" gives -16, while "$-10" fails on the '-'. A lone
    // "-" leaves no digits and gives nothing.
    bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    bool marked = false;
    std::string_view digits = hexDigitsOf(text, marked);
    // The mark picks the base: "10" gives 10, while "$10" and "10h" give 16. The limit of
    // INT64_MAX keeps the negation in range, so results lie in [-INT64_MAX, INT64_MAX].
    std::optional<uint64_t> value = parseDigits(digits, marked ? 16 : 10, uint64_t(INT64_MAX));
    if (!value)
        return std::nullopt;
    return negative ? -int64_t(*value) : int64_t(*value);
}

std::optional<int64_t> sumWithin(int64_t value, int64_t offset, int64_t low, int64_t high) {
    int64_t sum = 0;
    // __builtin_add_overflow reports a sum that does not fit in int64_t. sumWithin(0xFFF0, 0x20,
    // 0, 0xFFFF) gives nothing, because 0x10010 lies above high.
    if (__builtin_add_overflow(value, offset, &sum) || sum < low || sum > high)
        return std::nullopt;
    return sum;
}

std::optional<uint16_t> parseTcpPort(std::string_view text) {
    // Only bare decimal is accepted. Zero is refused below, and 65536 passes the limit.
    std::optional<uint64_t> value = parseDigits(text, 10, 65535);
    if (!value || *value == 0)
        return std::nullopt;
    return uint16_t(*value);
}

std::string hex16(unsigned value) {
    char text[8];
    // Masking to 16 bits keeps the text at "0x" plus four digits, within the buffer:
    // hex16(0x12345) gives "0x2345".
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

std::string hex8(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

bool sameFile(const std::string& a, const std::string& b) {
    // Equal names count as one file without touching the file system, even when it does not exist.
    // Otherwise a missing file makes equivalent report an error, which gives false.
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

} // namespace corvel
