#pragma once

// Base64 (RFC 4648, with padding), as the protocol carries memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::debug {

std::string encodeBase64(const uint8_t* bytes, size_t count);
// Nothing for a character outside the alphabet, data after the padding, a
// lone digit in the last group ("A") or padding that does not end a group.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

} // namespace corvel::debug
