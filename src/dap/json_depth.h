#pragma once

// The nesting depth of a JSON text, measured before it is parsed: the
// parser recurses once per level, so a message nested a hundred thousand
// levels deep would exhaust the stack.

#include <cstddef>
#include <string_view>

namespace corvel::debug {

// No request needs more; the deepest are a few levels of breakpoints.
constexpr size_t MaxJsonDepth = 64;

// Whether arrays and objects in text nest deeper than limit (brackets inside
// strings do not count). Reads the text once, for any text, valid or not.
bool nestsDeeperThan(std::string_view text, size_t limit);

} // namespace corvel::debug
