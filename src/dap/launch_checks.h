#pragma once

// Checks of a launch or attach request before it touches the machine: the
// attributes it names and the program file it asks for.

#include "dap/dap_arguments.h"

#include <optional>
#include <string>
#include <vector>

namespace corvel::debug {

// One line for each attribute that neither this program nor an editor's
// launch configuration defines, naming the nearest known one:
// "unknown launch attribute \"programm\" is ignored (did you mean \"program\"?)".
std::vector<std::string> unknownAttributeWarnings(const Json& arguments, const char* request);

// Why the file cannot be launched, in one line, or nothing when it is a
// readable regular file. FIFOs, devices and sockets (or links to them) are
// refused: they cannot be read again on a restart, and a device never ends.
std::optional<std::string> programFileProblem(const std::string& path);

} // namespace corvel::debug
