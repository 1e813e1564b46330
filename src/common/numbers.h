#pragma once

// The one place where numbers are read from text and hexadecimal is written:
// command lines, options, the debugger's requests and expressions, the
// loaders and the debug-file readers all use these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvel {

bool isHexDigit(char c);
// 0-15 for a hexadecimal digit, 0 for anything else.
int hexDigitValue(char c);

// Bare digits in a base (2, 10 or 16): no sign, prefix or space; nothing when
// a digit is foreign or the value passes limit.
std::optional<uint64_t> parseDigits(std::string_view digits, int base, uint64_t limit = UINT32_MAX);
// Bare hexadecimal digits, as the toolchains' debug files write them.
std::optional<uint32_t> parseHexDigits(std::string_view digits);

// An address as people write one: hexadecimal, bare or as $8000, 0x8000 or
// 8000h; leading zeros are fine, a value above FFFF is not.
std::optional<uint16_t> parseAddress(std::string_view text);
// An I/O port in the address forms, 00-FF.
std::optional<uint8_t> parsePort(std::string_view text);
// A number in a debugger's request: decimal, or hexadecimal in the address
// forms that mark it ($, 0x, h); spaces around it are ignored.
std::optional<int64_t> parseNumber(std::string_view text);
// value + offset when the sum lies in [low, high]; nothing otherwise, an
// overflow included. The range check of every offset and count a request
// or a file gives: sumWithin(0, n, low, high) checks a single number.
std::optional<int64_t> sumWithin(int64_t value, int64_t offset, int64_t low, int64_t high);
// A TCP port: decimal 1-65535.
std::optional<uint16_t> parseTcpPort(std::string_view text);

// "0x8000" and "0x3F": the debugger's way of showing addresses and bytes.
std::string hex16(unsigned value);
std::string hex8(unsigned value);

// Both names lead to the same file (or are the same name).
bool sameFile(const std::string& a, const std::string& b);

} // namespace corvel
