/*
 * Reads request arguments from JSON. The field helpers read a member without throwing. The holds
 * and kindName overloads say which JSON kind a field type needs and how to name that kind in a
 * message, and the readField templates in the header use them. Each from_json fills one arguments
 * struct through readField, so a field of the wrong type throws ArgumentError naming the field,
 * while an absent or null field leaves the struct's default.
 */
#include "dap/dap_arguments.h"

namespace corvel::debug {

// A non-object yields nullptr. A member set to null is treated the same as a missing one.
const Json* field(const Json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}
// A wrong type gives nullopt here instead of throwing, unlike readField.
std::optional<std::string> stringField(const Json& object, const char* name) {
    const Json* value = field(object, name);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}
// Only a JSON integer counts: a value written as 3.0 is a float and gives nullopt.
std::optional<int64_t> integerField(const Json& object, const char* name) {
    const Json* value = field(object, name);
    if (value && value->is_number_integer())
        return value->get<int64_t>();
    return std::nullopt;
}

// readField picks an overload through a null pointer of the field's type. The Json overload
// accepts any kind, which is how loadAddress can be an integer or a string.
bool holds(const Json& value, const std::string*) { return value.is_string(); }
bool holds(const Json& value, const int64_t*) { return value.is_number_integer(); }
bool holds(const Json& value, const bool*) { return value.is_boolean(); }
bool holds(const Json&, const Json*) { return true; }
// These texts complete the message "\"name\" must be ...".
const char* kindName(const std::string*) { return "a string"; }
const char* kindName(const int64_t*) { return "an integer"; }
const char* kindName(const bool*) { return "true or false"; }
const char* kindName(const Json*) { return "a value"; }

void from_json(const Json& json, LaunchArguments& arguments) {
    // stopOnEntry, symbols and sourceFolders are plain members, so they keep their defaults when
    // absent.
    readField(json, "program", arguments.program);
    readField(json, "loadAddress", arguments.loadAddress);
    readField(json, "stopOnEntry", arguments.stopOnEntry);
    readField(json, "input", arguments.input);
    readField(json, "symbols", arguments.symbols);
    readField(json, "sourceFolders", arguments.sourceFolders);
}

void from_json(const Json& json, DisconnectArguments& arguments) {
    readField(json, "terminateDebuggee", arguments.terminateDebuggee);
    readField(json, "suspendDebuggee", arguments.suspendDebuggee);
}

namespace {

void readConditions(const Json& json, BreakpointConditions& conditions) {
    readField(json, "condition", conditions.condition);
    readField(json, "hitCondition", conditions.hitCondition);
}

} // namespace

void from_json(const Json& json, SourceBreakpoint& breakpoint) {
    // SourceBreakpoint derives from BreakpointConditions, so it passes as the base.
    readConditions(json, breakpoint);
    readField(json, "line", breakpoint.line);
}
void from_json(const Json& json, SourceArgument& source) { readField(json, "path", source.path); }
void from_json(const Json& json, SetBreakpointsArguments& arguments) {
    // "source" must be an object. An object without "path" leaves path empty, and
    // setSourceBreakpoints then refuses the request.
    readField(json, "source", arguments.source);
    readField(json, "breakpoints", arguments.breakpoints);
}

void from_json(const Json& json, AddressBreakpointArgument& breakpoint) {
    readConditions(json, breakpoint);
    readField(json, "instructionReference", breakpoint.instructionReference);
    readField(json, "name", breakpoint.name);
    readField(json, "offset", breakpoint.offset);
}
void from_json(const Json& json, DataBreakpointArgument& breakpoint) {
    readField(json, "dataId", breakpoint.dataId);
    // accessType stays "write" when absent.
    readField(json, "accessType", breakpoint.accessType);
    readField(json, "hitCondition", breakpoint.hitCondition);
}

void from_json(const Json& json, DataBreakpointInfoArguments& arguments) {
    readField(json, "name", arguments.name);
    // variablesReference stays 0 when absent, and dataBreakpointInfo reads 0 as a plain name or
    // address.
    readField(json, "variablesReference", arguments.variablesReference);
    readField(json, "bytes", arguments.bytes);
}

void from_json(const Json& json, StackTraceArguments& arguments) {
    readField(json, "startFrame", arguments.startFrame);
    readField(json, "levels", arguments.levels);
}

void from_json(const Json& json, ScopesArguments& arguments) { readField(json, "frameId", arguments.frameId); }

void from_json(const Json& json, VariablesArguments& arguments) {
    // One struct serves both variables and setVariable, so all six fields are read for either
    // request.
    readField(json, "variablesReference", arguments.variablesReference);
    readField(json, "name", arguments.name);
    readField(json, "value", arguments.value);
    readField(json, "filter", arguments.filter);
    readField(json, "start", arguments.start);
    readField(json, "count", arguments.count);
}

void from_json(const Json& json, EvaluateArguments& arguments) {
    readField(json, "expression", arguments.expression);
    readField(json, "frameId", arguments.frameId);
}

void from_json(const Json& json, StepArguments& arguments) { readField(json, "granularity", arguments.granularity); }

void from_json(const Json& json, MemoryArguments& arguments) {
    // One struct serves readMemory, writeMemory and disassemble. Each request uses only its own
    // fields.
    readField(json, "memoryReference", arguments.memoryReference);
    readField(json, "offset", arguments.offset);
    readField(json, "count", arguments.count);
    readField(json, "data", arguments.data);
    readField(json, "allowPartial", arguments.allowPartial);
    readField(json, "instructionCount", arguments.instructionCount);
    readField(json, "instructionOffset", arguments.instructionOffset);
}

} // namespace corvel::debug
