#pragma once

// Small pieces shared by the readers of the toolchains' debug files.

#include "common/numbers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::debug {

// A problem in a file: where, and what. line is 1-based; 0 means the whole file.
struct Diagnostic {
    std::string file;
    int line = 0;
    std::string message;

    // "file:line: message" (or "file: message" for line 0).
    std::string text() const;
};

// What a load did: an error means nothing usable was read from that file;
// warnings name lines that were skipped.
struct LoadResult {
    std::optional<Diagnostic> error;
    std::vector<Diagnostic> warnings;
    bool ok() const { return !error; }
};

// Debug files of a 64 KiB machine are far smaller: a larger file is refused
// before any of it is read.
constexpr uint64_t MaxDebugFileBytes = 64u << 20;

// The whole file split into lines (CR LF or LF), or why it could not be read
// (a file over MaxDebugFileBytes among the reasons).
std::optional<std::vector<std::string>> readTextLines(const std::string& path, std::string& error);

std::string_view trim(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
// ASCII letters compared without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::optional<long> parseDecimal(std::string_view digits);
std::vector<std::string_view> split(std::string_view text, char separator);

// The directory part of a path ("" for a bare name) and a path joined to it.
std::string directoryOf(const std::string& path);
std::string joinPath(const std::string& directory, const std::string& name);
// The path without the extension of its file name ("dir.v2/rom" keeps its dot).
std::string withoutExtension(const std::string& path);
bool fileExists(const std::string& path);

} // namespace corvel::debug
