/*
 * Checks a launch or attach request's arguments before the machine is touched.
 * unknownAttributeWarnings walks the argument names, passes any that start with two underscores or
 * appear in the session's own or the editor lists, and builds a warning for each other name that
 * suggests the closest of the session's own attributes by edit distance. programFileProblem tests
 * the program path in a fixed order (empty, an embedded NUL, stat failure, folder, not a regular
 * file, unreadable) and returns the first problem found as one line.
 */
#include "dap/launch_checks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvel::debug {

namespace {

// The attributes the launch and attach requests read.
constexpr std::string_view OwnAttributes[] = {"program", "loadAddress",   "stopOnEntry", "input",
                                              "symbols", "sourceFolders", "secret"};
// Attributes editors put in every request of a configuration (VS Code,
// nvim-dap, Emacs dape) and those of corvel's own editor support: not
// for the session, and no mistake.
constexpr std::string_view EditorAttributes[] = {"type",
                                                 "request",
                                                 "name",
                                                 "noDebug",
                                                 "cwd",
                                                 "env",
                                                 "console",
                                                 "preLaunchTask",
                                                 "postDebugTask",
                                                 "internalConsoleOptions",
                                                 "presentation",
                                                 "debugServer",
                                                 "serverReadyAction",
                                                 "vantorRun",
                                                 "port",
                                                 "socket",
                                                 "host",
                                                 "debugPort",
                                                 "dap-server-path",
                                                 "hostName",
                                                 "environment-variables"};

// Names match the lists exactly and with case. rfind at position 0 only looks at the start of the
// name, so "__" has to be a prefix.
bool isKnown(const std::string& name) {
    if (name.rfind("__", 0) == 0) // VS Code's own (__sessionId, __configurationTarget)
        return true;
    auto among = [&](const auto& list) {
        return std::find(std::begin(list), std::end(list), name) != std::end(list);
    };
    return among(OwnAttributes) || among(EditorAttributes);
}

// Edits (insert, delete, replace, swap of neighbours) from one name to the other.
size_t editDistance(std::string_view from, std::string_view to) {
    // Edit distance kept in three rolling rows: before is row i-1, twoBefore is row i-2, and row
    // is the one being filled. Memory stays at three rows of to.size()+1 entries however long from
    // is.
    std::vector<size_t> before(to.size() + 1), row(to.size() + 1), twoBefore(to.size() + 1);
    for (size_t j = 0; j <= to.size(); ++j)
        before[j] = j;
    for (size_t i = 1; i <= from.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= to.size(); ++j) {
            // Letters are compared without case for inserts, deletes and replacements, so
            // "Program" is 0 edits from "program".
            const bool same = std::tolower(static_cast<unsigned char>(from[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(to[j - 1]));
            row[j] = std::min({before[j] + 1, row[j - 1] + 1, before[j - 1] + (same ? 0 : 1)});
            // Swapping two neighbours costs one edit: "porgram" to "program" is 1, where two
            // replacements would cost 2.
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
                row[j] = std::min(row[j], twoBefore[j - 2] + 1);
        }
        // After both swaps, before holds the finished row i and twoBefore holds row i-1. row now
        // holds stale values, but each entry is written before it is read on the next pass, row[0]
        // first.
        twoBefore.swap(before);
        before.swap(row);
    }
    // When from is empty the outer loop never runs, and the result is to.size(), the cost of
    // inserting every character.
    return before[to.size()];
}

std::string_view nearestAttribute(const std::string& name) {
    std::string_view nearest = OwnAttributes[0];
    // Only a strictly smaller distance replaces the current best, so ties keep the earlier entry
    // of OwnAttributes. Every name gets some suggestion however far it is, and an editor attribute
    // is never suggested.
    size_t best = SIZE_MAX;
    for (std::string_view known : OwnAttributes)
        if (size_t distance = editDistance(name, known); distance < best) {
            best = distance;
            nearest = known;
        }
    return nearest;
}

} // namespace

// Each unknown name gives exactly one line and each known name none, so an empty vector means
// every name was recognised.
std::vector<std::string> unknownAttributeWarnings(const Json& arguments, const char* request) {
    std::vector<std::string> warnings;
    for (const auto& [name, value] : arguments.items())
        if (!isKnown(name))
            warnings.push_back(std::string("unknown ") + request + " attribute \"" + name +
                               "\" is ignored (did you mean \"" +
                               std::string(nearestAttribute(name)) + "\"?)");
    return warnings;
}

std::optional<std::string> programFileProblem(const std::string& path) {
    if (path.empty())
        return "\"program\" must be a file path";
    // A std::string can hold a NUL, but c_str() would end the path there, and stat would then
    // check a shorter name.
    if (path.find('\0') != std::string::npos)
        return "can't load the program: \"program\" holds a NUL character, which no file name can";
    const std::string named = "can't load the program '" + path + "': ";
    // stat follows symbolic links, so a link is judged by its target, and a dangling link fails
    // here with errno's message.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return named + std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return named + "it is a folder";
    if (!S_ISREG(info.st_mode))
        return named + "it is not a regular file (a FIFO, a device or a socket, or a link to one)";
    // The type checks run first, so a folder or a device gets its own message before any
    // permission check.
    if (::access(path.c_str(), R_OK) != 0)
        return named + std::strerror(errno);
    return std::nullopt;
}

} // namespace corvel::debug
