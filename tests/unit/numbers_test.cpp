/*
 * Tests the text-to-number helpers. parsePort, parseNumber and parseTcpPort each accept their own
 * forms and return an empty optional for anything else. parseDigits and parseHexDigits refuse
 * values past a limit, sumWithin refuses sums outside a range, and hex16 and hex8 format with a 0x
 * prefix.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/numbers.h"

namespace corvel {
namespace {

// The address table is in command_line_test.cpp; ports take the same forms up to FF.
TEST(Numbers, PortsTakeTheAddressFormsUpToFF) {
    // For a port, bare digits are hexadecimal like the $, 0x and h forms. A leading space, a sign,
    // a doubled suffix and values past FF fail.
    const std::pair<const char*, std::optional<uint8_t>> cases[] = {
        {"81", 0x81},          {"$81", 0x81},         {"0x81", 0x81},        {"81h", 0x81},
        {"0FF", 0xFF},         {"00", 0x00},          {"100", std::nullopt}, {"$100", std::nullopt},
        {"", std::nullopt},    {"-1", std::nullopt},  {"0x", std::nullopt},  {"81hh", std::nullopt},
        {" 81", std::nullopt}, {"g", std::nullopt},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(parsePort(text), expected) << '"' << text << '"';
}

// A request's number: bare digits are decimal there, the marked forms hexadecimal.
TEST(Numbers, RequestNumbersAreDecimalUnlessMarkedHexadecimal) {
    // Surrounding spaces are allowed, and a minus sign also applies to the hexadecimal forms. Bare
    // FF fails because bare digits are decimal.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"10", 10},          {"$10", 16},         {"0x10", 16},         {"10h", 16},
        {" 12 ", 12},        {"-4", -4},          {"-0x10", -16},       {"FF", std::nullopt},
        {"", std::nullopt},  {"$", std::nullopt}, {"1 2", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(parseNumber(text), expected) << '"' << text << '"';
}

TEST(Numbers, TcpPortsAreDecimalOneTo65535) {
    // Decimal only: no sign, no 0x form, and 0 is refused.
    const std::pair<const char*, std::optional<uint16_t>> cases[] = {
        {"4711", 4711},         {"1", 1},              {"65535", 65535},       {"0", std::nullopt},
        {"65536", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt},   {"+80", std::nullopt},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(parseTcpPort(text), expected) << '"' << text << '"';
}

TEST(Numbers, DigitsStopAtTheLimitWithoutOverflowing) {
    // The limit is inclusive, so UINT64_MAX parses and one more is refused instead of wrapping. A
    // digit outside the base fails.
    EXPECT_EQ(parseDigits("18446744073709551615", 10, UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(parseDigits("18446744073709551616", 10, UINT64_MAX), std::nullopt);
    EXPECT_EQ(parseDigits("102", 2), std::nullopt);
    // At most 32 bits: eight F digits fit, but 100000000 does not.
    EXPECT_EQ(parseHexDigits("FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(parseHexDigits("100000000"), std::nullopt);
}

// Offsets and counts from requests and files: a sum outside the range, or
// one that would overflow, is refused instead of wrapping.
TEST(Numbers, SumsAreCheckedAgainstTheirRangeWithoutOverflow) {
    struct Case {
        int64_t value, offset, low, high;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {0x8000, 4, 0, 0xFFFF, 0x8004},
        {0x8000, -0x8000, 0, 0xFFFF, 0},
        {0x8000, -0x8001, 0, 0xFFFF, std::nullopt},
        {0, 70000, 0, 0xFFFF, std::nullopt}, // would be 0x1180 in 16 bits
        {0x10, INT64_MAX, 0, 0x10000, std::nullopt},
        {INT64_MAX, 1, INT64_MIN, INT64_MAX, std::nullopt},
        {INT64_MIN, -1, INT64_MIN, INT64_MAX, std::nullopt},
        {0xFFFF, 1, 0, 0x10000, 0x10000},
    };
    // Each case checks that value + offset lies within low to high inclusive, so 0xFFFF + 1
    // reaches a high of 0x10000 exactly.
    for (const Case& c : cases)
        EXPECT_EQ(sumWithin(c.value, c.offset, c.low, c.high), c.expected) << c.value << " + " << c.offset;
}

TEST(Numbers, HexFormsShowFourAndTwoDigits) {
    EXPECT_EQ(hex16(0x8000), "0x8000");
    // Values past 16 bits are cut to their low four digits.
    EXPECT_EQ(hex16(0x12345), "0x2345");
    EXPECT_EQ(hex8(0x3F), "0x3F");
}

} // namespace
} // namespace corvel
