#pragma once

// A request's arguments read into typed structs (nlohmann-json from_json).
// A field of the wrong type throws ArgumentError from the reading; the
// session turns it into one error response naming the field, so every
// request refuses a wrong type the same way. Absent and null fields stay
// empty.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvel::debug {

using Json = nlohmann::json;

// A request fault: its message goes back in the error response.
struct RequestError {
    std::string message;
};

// A field of the wrong type: "\"line\" must be an integer".
struct ArgumentError {
    std::string message;
};

// Fields of a JSON object, read without throwing.
const Json* field(const Json& object, const char* name);
std::optional<std::string> stringField(const Json& object, const char* name);
std::optional<int64_t> integerField(const Json& object, const char* name);

// What a field must hold, for the reading below.
bool holds(const Json& value, const std::string*);
bool holds(const Json& value, const int64_t*);
bool holds(const Json& value, const bool*);
bool holds(const Json& value, const Json*);
template <class T>
bool holds(const Json& value, const std::vector<T>*) {
    if (!value.is_array())
        return false;
    for (const Json& element : value)
        if (!holds(element, static_cast<const T*>(nullptr)))
            return false;
    return true;
}
template <class T>
bool holds(const Json& value, const T*) {
    return value.is_object();
}
const char* kindName(const std::string*);
const char* kindName(const int64_t*);
const char* kindName(const bool*);
const char* kindName(const Json*);
template <class T>
const char* kindName(const std::vector<T>*) {
    return std::is_same_v<T, std::string> ? "an array of strings" : "an array of objects";
}
template <class T>
const char* kindName(const T*) {
    return "an object";
}

template <class T>
void readField(const Json& object, const char* name, std::optional<T>& into) {
    const Json* value = field(object, name);
    if (!value)
        return;
    if (!holds(*value, static_cast<const T*>(nullptr)))
        throw ArgumentError{std::string("\"") + name + "\" must be " + kindName(static_cast<const T*>(nullptr))};
    into = value->get<T>();
}
template <class T>
void readField(const Json& object, const char* name, T& into) {
    std::optional<T> value;
    readField(object, name, value);
    if (value)
        into = std::move(*value);
}

// ---- the requests' arguments

struct LaunchArguments {
    std::optional<std::string> program;
    std::optional<Json> loadAddress; // an integer or a string in the address forms
    bool stopOnEntry = false;
    std::optional<std::string> input;
    std::vector<std::string> symbols;
    std::vector<std::string> sourceFolders;
};
void from_json(const Json& json, LaunchArguments& arguments);

struct DisconnectArguments {
    std::optional<bool> terminateDebuggee;
    std::optional<bool> suspendDebuggee;
};
void from_json(const Json& json, DisconnectArguments& arguments);

struct BreakpointConditions {
    std::optional<std::string> condition;
    std::optional<std::string> hitCondition;
};
struct SourceBreakpoint : BreakpointConditions {
    std::optional<int64_t> line;
};
void from_json(const Json& json, SourceBreakpoint& breakpoint);
struct SourceArgument {
    std::optional<std::string> path;
};
void from_json(const Json& json, SourceArgument& source);
struct SetBreakpointsArguments {
    std::optional<SourceArgument> source;
    std::optional<std::vector<SourceBreakpoint>> breakpoints;
};
void from_json(const Json& json, SetBreakpointsArguments& arguments);

// An instruction breakpoint (instructionReference) or a function breakpoint (name).
struct AddressBreakpointArgument : BreakpointConditions {
    std::optional<std::string> instructionReference;
    std::optional<std::string> name;
    int64_t offset = 0;
};
void from_json(const Json& json, AddressBreakpointArgument& breakpoint);
struct DataBreakpointArgument {
    std::string dataId;
    std::string accessType = "write";
    std::optional<std::string> hitCondition;
};
void from_json(const Json& json, DataBreakpointArgument& breakpoint);
template <class Breakpoint>
struct BreakpointList {
    std::optional<std::vector<Breakpoint>> breakpoints;
};
template <class Breakpoint>
void from_json(const Json& json, BreakpointList<Breakpoint>& arguments) {
    readField(json, "breakpoints", arguments.breakpoints);
}

struct DataBreakpointInfoArguments {
    std::optional<std::string> name;
    int64_t variablesReference = 0;
    std::optional<int64_t> bytes;
};
void from_json(const Json& json, DataBreakpointInfoArguments& arguments);

struct StackTraceArguments {
    int64_t startFrame = 0;
    int64_t levels = 0;
};
void from_json(const Json& json, StackTraceArguments& arguments);

struct ScopesArguments {
    int64_t frameId = 0;
};
void from_json(const Json& json, ScopesArguments& arguments);

struct VariablesArguments {
    int64_t variablesReference = 0;
    std::optional<std::string> name;  // setVariable
    std::optional<std::string> value; // setVariable
    // variables: a page of an array's elements.
    std::optional<std::string> filter; // "indexed" or "named"
    int64_t start = 0;
    int64_t count = 0; // 0: all
};
void from_json(const Json& json, VariablesArguments& arguments);

struct EvaluateArguments {
    std::optional<std::string> expression;
    std::optional<int64_t> frameId; // the scope of C names; none: the top frame
};
void from_json(const Json& json, EvaluateArguments& arguments);

struct StepArguments {
    std::string granularity = "line";
};
void from_json(const Json& json, StepArguments& arguments);

// readMemory, writeMemory and disassemble.
struct MemoryArguments {
    std::optional<std::string> memoryReference;
    int64_t offset = 0;
    std::optional<int64_t> count;            // readMemory
    std::optional<std::string> data;         // writeMemory
    bool allowPartial = false;               // writeMemory
    std::optional<int64_t> instructionCount; // disassemble
    int64_t instructionOffset = 0;           // disassemble
};
void from_json(const Json& json, MemoryArguments& arguments);

} // namespace corvel::debug
