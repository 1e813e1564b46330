/*
 * Text and path helpers for the debug file readers: reading a whole file into lines within a size
 * limit, trimming, comparing, splitting, bounded decimal parsing and slash-separated paths. None
 * of them keep any state.
 */
#include "debuginfo/debug_text.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace corvel::debug {

std::string Diagnostic::text() const {
    if (line > 0)
        return file + ":" + std::to_string(line) + ": " + message;
    return file + ": " + message;
}

std::optional<std::vector<std::string>> readTextLines(const std::string& path, std::string& error) {
    struct stat info {};
    // stat comes first, so a directory or device is refused and the size is checked before the
    // file is opened.
    if (stat(path.c_str(), &info) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    const auto tooLarge = [&error] {
        error = "larger than " + std::to_string(MaxDebugFileBytes >> 20) + " MiB, the limit for a debug file; not read";
        return std::nullopt;
    };
    if (uint64_t(info.st_size) > MaxDebugFileBytes)
        return tooLarge();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Read in pieces: the file may have grown since it was measured.
    std::string content;
    char piece[16384];
    // Keeps going while a full piece was read or a last partial piece remains. The limit is
    // checked after each piece, so a file that has grown past it is still refused.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        content.append(piece, size_t(in.gcount()));
        if (content.size() > MaxDebugFileBytes)
            return tooLarge();
    }
    // Only bad() counts as failure; the fail and eof flags set by the last short read are the
    // normal end.
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    std::vector<std::string> lines;
    // "a\r\nb\n" gives "a" and "b", with no empty line after the final newline, while "a\n\nb"
    // keeps its empty middle line. Only a CR right before the line end is removed.
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        size_t next = end == std::string::npos ? content.size() : end + 1;
        if (end == std::string::npos)
            end = content.size();
        if (end > start && content[end - 1] == '\r')
            --end;
        lines.emplace_back(content, start, end - start);
        start = next;
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n\f\v");
    // A text of only whitespace gives an empty view.
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<long> parseDecimal(std::string_view digits) {
    bool negative = !digits.empty() && digits[0] == '-';
    if (negative)
        digits.remove_prefix(1);
    // At most 9 digits, so the value stays below 10^9 and fits a 32-bit long. "-" alone and "+5"
    // give nullopt; "-42" gives -42.
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        // An npos length takes the rest of the text. "a,,b" gives "a", "", "b", and empty text
        // gives one empty part.
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/rom" gives "", the same as a bare name.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    // An empty directory or an absolute name leaves the name unchanged.
    if (directory.empty() || (!name.empty() && name[0] == '/'))
        return name;
    return directory + "/" + name;
}

std::string withoutExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // Only regular files count; a directory of that name does not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace corvel::debug
