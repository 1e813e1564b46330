// Threads, the stack, scopes and variables, setVariable and evaluate.

#include "dap/session.h"

#include <algorithm>

#include "common/numbers.h"
#include "debugger/expression.h"
#include "debugger/registers.h"

namespace corvel::debug {

namespace {

// Builds the Flags scope's entries from the F register in the fixed order S, Z, H, PV, N, C, each
// shown as "1" or "0" and with no children. The six names here match the count of 6 that scopes
// gives the Flags scope.
Json flagsOf(uint8_t f) {
    static constexpr std::pair<const char*, uint8_t> flags[] = {{"S", FlagS},   {"Z", FlagZ}, {"H", FlagH},
                                                                {"PV", FlagPV}, {"N", FlagN}, {"C", FlagC}};
    Json list = Json::array();
    for (auto [name, mask] : flags)
        list.push_back({{"name", name}, {"value", (f & mask) ? "1" : "0"}, {"variablesReference", 0}});
    return list;
}

} // namespace

// ---------------------------------------------------------------- state
std::optional<RequestError> DapSession::Impl::threads(const Json&, Json& body) {
    // The machine is presented as a single thread with the id ThreadId, so every thread-scoped
    // request from the client is about this one processor.
    body = {{"threads", {{{"id", ThreadId}, {"name", "Z80"}}}}};
    return std::nullopt;
}

// The name starts as the routine text or, when that is empty, the address in hex; a C function
// that contains the address replaces it with the function's name. Line and column stay 0, with no
// source, unless the line table maps this exact address.
Json DapSession::Impl::stackFrame(int id, uint16_t address, const std::string& routine) {
    std::string name = routine.empty() ? hex16(address) : routine;
    if (const CFunction* function = info_.program.functionAt(address))
        name = function->name;
    Json frame = {{"id", id},
                  {"name", name},
                  {"line", 0},
                  {"column", 0},
                  {"instructionPointerReference", hex16(address)}};
    if (std::optional<SourceLine> line = info_.lines.find(address)) {
        frame["source"] = sourceOf(line->file);
        frame["line"] = line->line;
        frame["column"] = 1;
    }
    return frame;
}

std::optional<RequestError> DapSession::Impl::stackTrace(const Json& json, Json& body) {
    const StackTraceArguments arguments = json.get<StackTraceArguments>();
    // The current instruction, then each caller at its CALL (or, for an
    // interrupt, the instruction it interrupted), innermost first.
    Json frames = Json::array();
    const std::vector<CallFrame>& calls = debugger.callStack();
    // Frame 0 is the current instruction, and its routine falls back to the target of the
    // innermost call, which is the last entry of callStack.
    frames.push_back(stackFrame(0, cpu.PC, routineName(cpu.PC, calls.empty() ? nullptr : &calls.back())));
    // Walks the calls from innermost to outermost, so calls[i] gets frame id size - i. With three
    // calls, ids 1, 2 and 3 are calls[2], calls[1] and calls[0], the same mapping frameAddress
    // reverses.
    for (size_t i = calls.size(); i-- > 0;) {
        const CallFrame& call = calls[i];
        // A call site lies inside the routine entered by the call one level further out, calls[i -
        // 1]. The outermost call has no such entry, so only a label can name its routine.
        std::string name = routineName(call.callSite, i > 0 ? &calls[i - 1] : nullptr);
        if (call.interrupt)
            name += " [interrupted]";
        frames.push_back(stackFrame(int(calls.size() - i), call.callSite, name));
    }
    // A negative startFrame is treated as 0, and a levels of 0 or less means all frames. With 5
    // frames, startFrame 1 and levels 2 give frames 1 and 2, while totalFrames still reports 5.
    const int64_t start = std::max<int64_t>(0, arguments.startFrame);
    const int64_t levels = arguments.levels;
    Json chosen = Json::array();
    for (int64_t i = start; i < int64_t(frames.size()) && (levels <= 0 || i < start + levels); ++i)
        chosen.push_back(frames[size_t(i)]);
    body = {{"stackFrames", chosen}, {"totalFrames", frames.size()}};
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::scopes(const Json& json, Json& body) {
    // Every fixed scope is marked cheap and given a fixed namedVariables count, so the client
    // knows the size before it asks for the variables.
    auto scope = [](const char* name, int64_t reference, int count) {
        return Json{{"name", name}, {"variablesReference", reference}, {"namedVariables", count},
                    {"expensive", false}, {"presentationHint", "registers"}};
    };
    Json list = Json::array();
    // A C program's variables first: the locals of the top frame's
    // function (IX and the registers are its own only there), then the
    // globals and file statics.
    if (cVariables_.hasProgram()) {
        // The Locals scope appears only when the top frame is asked about and localsReference
        // finds a reference at PC; for any other frame only Globals is offered.
        if (json.get<ScopesArguments>().frameId == 0)
            if (std::optional<int64_t> locals = cVariables_.localsReference(cpu.PC))
                list.push_back({{"name", "Locals"}, {"variablesReference", *locals},
                                {"presentationHint", "locals"}, {"expensive", false}});
        list.push_back({{"name", "Globals"}, {"variablesReference", cVariables_.globalsReference()},
                        {"expensive", false}});
    }
    for (Json entry : {scope("Registers", RegistersScope, 22), scope("Flags", FlagsScope, 6),
                       scope("Alternate registers", AlternateScope, 4),
                       scope("Stack", StackScope, StackWordsShown)})
        list.push_back(entry);
    body = {{"scopes", list}};
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::cVariables(const VariablesArguments& arguments, Json& body) {
    const int64_t reference = arguments.variablesReference;
    // Negative values are refused here because the size_t casts below would turn them into huge
    // numbers.
    if (arguments.start < 0 || arguments.count < 0)
        return RequestError{"\"start\" and \"count\" cannot be negative"};
    ChildPage page;
    // Any filter other than "indexed" or "named", including none at all, asks for every child.
    page.filter = arguments.filter == "indexed" ? ChildPage::Filter::Indexed
                  : arguments.filter == "named" ? ChildPage::Filter::Named
                                                : ChildPage::Filter::All;
    page.start = size_t(arguments.start);
    page.count = size_t(arguments.count);
    std::optional<std::vector<ShownVariable>> shown = cVariables_.variables(reference, cpu, page);
    if (!shown)
        return RequestError{"unknown variablesReference " + std::to_string(reference) +
                            " (references last until the machine runs again)"};
    Json list = Json::array();
    for (const ShownVariable& v : *shown) {
        Json entry = {{"name", v.name}, {"value", v.value}, {"type", v.type}, {"variablesReference", v.reference}};
        if (v.address)
            entry["memoryReference"] = hex16(*v.address);
        // A type text that ends in ']' is an array, so its children are counted as indexed; every
        // other expandable value counts them as named.
        if (v.reference)
            entry[v.type.back() == ']' ? "indexedVariables" : "namedVariables"] = v.childCount;
        list.push_back(entry);
    }
    body = {{"variables", list}};
    return std::nullopt;
}

Json DapSession::Impl::variable(const std::string& name, const std::string& value, std::optional<uint16_t> address) {
    // A leaf entry with no children; a memoryReference is added only when an address is given,
    // which lets the client open memory at that address.
    Json entry = {{"name", name}, {"value", value}, {"variablesReference", 0}};
    if (address)
        entry["memoryReference"] = hex16(*address);
    return entry;
}

Json DapSession::Impl::registerVariables(RegisterDescription::Scope scope) {
    Json list = Json::array();
    // Entries come in registerDescriptions order and are filtered by scope. Only the main scope's
    // 16-bit registers get a memoryReference, which uses the register's value as the address.
    for (const RegisterDescription& entry : registerDescriptions()) {
        if (entry.scope != scope)
            continue;
        std::optional<uint16_t> address;
        if (scope == RegisterDescription::Scope::Registers && entry.bits == 16)
            address = uint16_t(entry.read(cpu));
        list.push_back(variable(entry.name, registerText(entry), address));
    }
    // The cycle counter is not taken from the register table; it is appended last, and only to the
    // main Registers scope.
    if (scope == RegisterDescription::Scope::Registers)
        list.push_back(variable("cycles", std::to_string(cpu.cycles)));
    return list;
}

// 16-bit registers in four hex digits, 8-bit in two, interrupt state in decimal.
std::string DapSession::Impl::registerText(const RegisterDescription& entry) {
    const uint32_t value = entry.read(cpu);
    // A 16-bit register goes through hex16 and an 8-bit one through hex8; any other width, such as
    // a one-bit interrupt state, is shown as a plain decimal number like "1".
    return entry.bits == 16 ? hex16(value) : entry.bits == 8 ? hex8(value) : std::to_string(value);
}

std::optional<RequestError> DapSession::Impl::variables(const Json& json, Json& body) {
    const VariablesArguments arguments = json.get<VariablesArguments>();
    const int64_t reference = arguments.variablesReference;
    // C variable references are checked before the fixed scope ids, so any reference that
    // cVariables_ claims is never read as a register or stack scope.
    if (cVariables_.owns(reference))
        return cVariables(arguments, body);
    Json list = Json::array();
    switch (reference) {
    case RegistersScope: list = registerVariables(RegisterDescription::Scope::Registers); break;
    case FlagsScope: list = flagsOf(cpu.F); break;
    case AlternateScope:
        list = registerVariables(RegisterDescription::Scope::Alternate);
        break;
    case StackScope:
        // Shows StackWordsShown words starting at SP. The address wraps through uint16_t, so with
        // SP = FFFE the entry SP+2 is read at 0000. Each word is followed by the first label found
        // at its value.
        for (int i = 0; i < StackWordsShown; ++i) {
            const uint16_t address = uint16_t(cpu.SP + 2 * i);
            const uint16_t word = cpu.readWord(address);
            std::string label = labelAt(word);
            list.push_back(variable("SP+" + std::to_string(2 * i),
                                    hex16(word) + (label.empty() ? "" : " (" + label + ")"), address));
        }
        break;
    default: return RequestError{"unknown variablesReference " + std::to_string(reference)};
    }
    body = {{"variables", list}};
    return std::nullopt;
}

std::optional<RequestError> DapSession::Impl::setVariable(const Json& json, Json& body) {
    const VariablesArguments arguments = json.get<VariablesArguments>();
    const int64_t reference = arguments.variablesReference;
    const std::optional<std::string>& name = arguments.name;
    const std::optional<std::string>& text = arguments.value;
    if (!name || !text)
        return RequestError{"setVariable needs \"name\" and \"value\""};
    // The value text goes through the full expression evaluator, so a label or an expression is
    // accepted as well as a number.
    std::optional<int64_t> value = evaluateNumber(*text);
    if (!value)
        return RequestError{"can't read the value '" + *text + "'"};
    std::string shown;
    // A C variable writes through cVariables_.set, and the value shown back to the client is the
    // one set returns.
    if (cVariables_.owns(reference)) {
        CVariablesView::SetResult set = cVariables_.set(reference, *name, *value, cpu);
        if (!set.error.empty())
            return RequestError{set.error};
        body = {{"value", set.value}};
        return std::nullopt;
    }
    switch (reference) {
    case FlagsScope:
        if (*value != 0 && *value != 1)
            return RequestError{"a flag is 0 or 1"};
        if (std::optional<std::string> error = setFlag(*name, *value != 0))
            return RequestError{*error};
        shown = std::to_string(*value);
        break;
    case RegistersScope:
    case AlternateScope:
        // The name "cycles" is matched before setRegister is called, so it writes the cycle
        // counter directly; it is accepted in the Alternate scope as well as in Registers.
        if (*name == "cycles") {
            if (*value < 0)
                return RequestError{"cycles cannot be negative"};
            cpu.cycles = uint64_t(*value);
            shown = std::to_string(*value);
            break;
        }
        if (std::optional<std::string> error = setRegister(*name, *value))
            return RequestError{*error};
        // The value is read back from the register rather than echoed from the input, so the
        // client sees what the register holds after the write. The text is empty when findRegister
        // does not know the name.
        shown = currentValueText(*name);
        break;
    case StackScope: {
        // Any offset from 0 to 65535 is accepted, not only the even ones the Stack scope shows. A
        // value from -0x8000 to -1 is stored in two's complement, so -1 writes FFFF.
        std::optional<uint16_t> address = stackEntryAddress(*name);
        if (!address || *value < -0x8000 || *value > 0xFFFF)
            return RequestError{"a stack entry is SP+N (N 0-65535) and takes a 16-bit value"};
        cpu.writeWord(*address, uint16_t(*value));
        shown = hex16(unsigned(*value));
        break;
    }
    default: return RequestError{"unknown variablesReference " + std::to_string(reference)};
    }
    body = {{"value", shown}};
    return std::nullopt;
}

std::string DapSession::Impl::currentValueText(const std::string& name) {
    // Returns empty text when the name is not a register in the table.
    const RegisterDescription* entry = findRegister(name);
    return entry ? registerText(*entry) : std::string();
}

std::optional<RequestError> DapSession::Impl::evaluate(const Json& json, Json& body) {
    const EvaluateArguments arguments = json.get<EvaluateArguments>();
    const std::optional<std::string>& expression = arguments.expression;
    if (!expression)
        return RequestError{"missing \"expression\""};
    std::string error;
    std::optional<int64_t> value;
    // In a C function: C, with the names in scope in the frame asked about.
    const bool topFrame = arguments.frameId.value_or(0) == 0;
    // A missing frameId means the top frame, and locals are in scope only there. The frame's
    // address decides whether the expression is compiled as C.
    const CScope scope = cScopeAt(frameAddress(arguments.frameId.value_or(0)), topFrame);
    if (scope.program) {
        CompileResult compiled = Expression::compile(*expression, &info_.symbols, &scope);
        if (!compiled.expression)
            return RequestError{compiled.error};
        EvaluationResult result = compiled.expression->evaluate(cpu);
        if (!result.ok())
            return RequestError{result.error};
        // A typed result is formatted as a C value by cResult; an untyped result from a C
        // expression drops through to the plain number formatting below.
        if (result.type) {
            body = cResult(*expression, result);
            return std::nullopt;
        }
        value = result.value;
    } else {
        value = evaluateExpression(*expression, error);
    }
    if (!value)
        return RequestError{error};
    std::string result = std::to_string(*value);
    // A value from 0 to FF is shown in two hex digits and one up to FFFF in four, both followed by
    // the decimal value and the first label at that address. A negative value, or one above FFFF,
    // is shown in decimal only and gets no memoryReference.
    if (*value >= 0 && *value <= 0xFFFF) {
        result = (*value > 0xFF ? hex16(unsigned(*value)) : hex8(unsigned(*value))) + " (" + result + ")";
        std::string label = labelAt(uint16_t(*value));
        if (!label.empty())
            result += " " + label;
    }
    body = {{"result", result}, {"variablesReference", 0}};
    if (*value >= 0 && *value <= 0xFFFF)
        body["memoryReference"] = hex16(unsigned(*value));
    return std::nullopt;
}

CScope DapSession::Impl::cScopeAt(uint16_t address, bool withLocals) {
    // An address outside any C function gives an empty scope with no program, which makes evaluate
    // fall back to the plain expression language.
    if (!info_.program.functionAt(address))
        return {};
    return {&info_.program, address, withLocals};
}

// The address a stack frame shows: the current instruction, or a caller's call.
uint16_t DapSession::Impl::frameAddress(int64_t frameId) {
    const std::vector<CallFrame>& calls = debugger.callStack();
    // Uses the same numbering as stackTrace, where id k is calls[size - k]. Id 0, a negative id or
    // an id past the last call gives the current PC.
    if (frameId <= 0 || frameId > int64_t(calls.size()))
        return cpu.PC;
    return calls[calls.size() - size_t(frameId)].callSite;
}

// A typed value as the variables view shows it, with its children.
Json DapSession::Impl::cResult(const std::string& expression, const EvaluationResult& result) {
    // There are three cases. A value in memory is formatted from memory and gets a variables
    // reference so the client can expand it. A non-scalar value with no address cannot be shown. A
    // scalar with no address is formatted from its own bytes.
    const CType& type = *result.type;
    std::string text;
    int64_t reference = 0;
    if (result.address) {
        text = formatValue(type, *result.address, cpu.memory, info_.program);
        reference = cVariables_.reference({expression, result.type, *result.address});
    } else if (!type.isScalar()) {
        text = "<no place in memory>";
    } else {
        // The value is laid out lowest byte first, as it would lie in memory, so formatValue can
        // read it at offset 0. For example, 0x1234 becomes the bytes 34 12 00 00 00 00 00 00.
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = uint8_t(uint64_t(result.value) >> (8 * i));
        text = formatValue(type, 0, bytes, info_.program);
    }
    Json body = {{"result", text}, {"type", type.name()}, {"variablesReference", reference}};
    // Only a pointer that has no address of its own gives its value as the memoryReference, so the
    // client can open the memory it points to.
    if (result.address)
        body["memoryReference"] = hex16(*result.address);
    else if (type.kind == CType::Kind::Pointer)
        body["memoryReference"] = hex16(uint16_t(result.value));
    // An array counts its children as indexed and any other expandable value counts them as named,
    // matching what cVariables reports when the value is expanded.
    if (reference)
        body[type.kind == CType::Kind::Array ? "indexedVariables" : "namedVariables"] =
            childCount(type, info_.program);
    return body;
}

std::optional<int64_t> DapSession::Impl::evaluateNumber(const std::string& text) {
    // Any error message from the evaluator is dropped, so a caller only learns that the text could
    // not be read.
    std::string error;
    return evaluateExpression(text, error);
}

std::optional<int64_t> DapSession::Impl::evaluateExpression(const std::string& text, std::string& error) {
    // A plain number is tried first. Anything else is compiled with the symbol table but with no C
    // scope, so only labels, registers and operators are known, and the result is computed from
    // the current processor state.
    if (std::optional<int64_t> number = parseNumber(text))
        return number;
    CompileResult compiled = Expression::compile(text, &info_.symbols);
    if (!compiled.expression) {
        error = compiled.error;
        return std::nullopt;
    }
    EvaluationResult result = compiled.expression->evaluate(cpu);
    if (!result.ok()) {
        error = result.error;
        return std::nullopt;
    }
    return result.value;
}

std::optional<std::string> DapSession::Impl::setRegister(const std::string& name, int64_t value) {
    // Both setters pass the processor to writeRegister or writeFlag, and any text those return is
    // the error message for the request.
    return writeRegister(cpu, name, value);
}

std::optional<std::string> DapSession::Impl::setFlag(const std::string& name, bool set) { return writeFlag(cpu, name, set); }

} // namespace corvel::debug
