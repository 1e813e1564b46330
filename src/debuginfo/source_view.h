#pragma once

// The source side of a debug session: the paths a client knows for the files
// the line tables name, breakpoints on source lines, and where a step by
// source line ends.

#include "debuginfo/debug_info.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvel::debug {

class SourceView {
public:
    explicit SourceView(const DebugInfo& info) : info_(info) {}

    // The line table's name for a path the client sends: the same path, or
    // else the one file of the tables with that file name (sdcc's .cdb
    // names C files without their folder).
    std::optional<std::string> tableFile(const std::string& clientPath);
    // The path to show the client for a file of the tables: the table's own
    // when that file exists, else the path the client used for a file of that
    // name, else the name as the debug file wrote it.
    std::string clientPath(const std::string& tableFile) const;
    // Where a breakpoint on a line of the client's file goes: that line or
    // the next one with code.
    std::optional<LineAddresses> breakpointPlace(const std::string& clientPath, int line);
    // Whether a step by source line that began on the line `from` ends at pc:
    // pc starts the code of a line, and not of the line the step began on.
    // Without a line to begin with, any start of a line ends it.
    bool endsLineStep(const std::optional<LineRange>& from, uint16_t pc) const;

private:
    const DebugInfo& info_;
    std::map<std::string, std::string> clientPathsByName_;
};

} // namespace corvel::debug
