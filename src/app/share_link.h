#pragma once

// Links to the web page that hold a whole program: the file's bytes,
// deflated (raw, no zlib header) and base64url-encoded in the fragment,
// "#program=...&address=8000&format=hex". The page inflates them with the
// browser's own DecompressionStream.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace corvel {

std::string base64UrlEncode(std::span<const uint8_t> bytes);
// Raw deflate at the best compression.
std::vector<uint8_t> deflateRaw(std::span<const uint8_t> bytes);

// The fragment (from '#') for a program file's bytes; the address is left
// out when it is 0000 (the page's default), and Intel HEX files carry their own.
std::string shareLinkFragment(std::span<const uint8_t> fileBytes, uint16_t address, bool intelHex);

// vantor_run --share-link[=PAGE_URL] FILE [ADDRESS]: checks that the
// machine loads the file, then prints the page's address (when given) and
// the fragment on standard output. Returns the exit code: 0, or 1 with a
// message when the file cannot be read or loaded.
int printShareLink(const std::string& pageUrl, const LaunchSettings& program);

} // namespace corvel
