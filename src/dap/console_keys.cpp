// Keys typed from the editor: a Debug Console line that starts with ">" goes
// to the machine's key queue; every other evaluate is an expression.

#include "common/numbers.h"
#include "dap/session.h"
#include "machine/ports.h"

namespace corvel::debug {

namespace {

constexpr char KeysPrefix = '>';

struct ConsoleArguments {
    std::optional<std::string> expression;
    std::optional<std::string> context;
};
void from_json(const Json& json, ConsoleArguments& arguments) {
    readField(json, "expression", arguments.expression);
    readField(json, "context", arguments.context);
}

// The keys of the text after the prefix, then Enter. Escapes: \n (Enter),
// \e (Escape), \\ (a backslash), \xNN (any key 01-FF) and \c, which ends the
// line without the Enter. A key is never 00.
std::optional<std::vector<uint8_t>> consoleKeys(std::string_view text, std::string& error) {
    std::vector<uint8_t> keys;
    bool enter = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            if (text[i] == '\0') {
                error = "a key is never 00";
                return std::nullopt;
            }
            keys.push_back(uint8_t(text[i]));
            continue;
        }
        const char escape = i + 1 < text.size() ? text[++i] : '\0';
        if (escape == 'n') {
            keys.push_back(13);
        } else if (escape == 'e') {
            keys.push_back(0x1B);
        } else if (escape == '\\') {
            keys.push_back('\\');
        } else if (escape == 'c' && i + 1 == text.size()) {
            enter = false;
        } else if (escape == 'x') {
            std::optional<uint64_t> key;
            if (i + 2 < text.size())
                key = parseDigits(text.substr(i + 1, 2), 16, 0xFF);
            if (!key || *key == 0) {
                error = "\\x needs two hexadecimal digits, 01-FF (a key is never 00)";
                return std::nullopt;
            }
            keys.push_back(uint8_t(*key));
            i += 2;
        } else {
            error = "unknown escape in keys: use \\n, \\e, \\\\, \\xNN, or \\c at the end";
            return std::nullopt;
        }
    }
    if (enter)
        keys.push_back(13);
    return keys;
}

} // namespace

void DapSession::Impl::typeKey(uint8_t key) {
    pushKey(key);
    typedKeys_ = true;
}

// The window program outlives its sessions: keys a session typed and the
// program did not take are not left for the next session's program.
void DapSession::Impl::dropTypedKeys() {
    if (typedKeys_ && !host_.endsWithSession)
        keyQueue.clear();
    typedKeys_ = false;
}

std::optional<RequestError> DapSession::Impl::consoleOrEvaluate(const Json& json, Json& body) {
    const ConsoleArguments arguments = json.get<ConsoleArguments>();
    const std::string& line = arguments.expression.value_or("");
    if (arguments.context != "repl" || line.empty() || line[0] != KeysPrefix)
        return evaluate(json, body);
    std::string error;
    std::optional<std::vector<uint8_t>> keys = consoleKeys(std::string_view(line).substr(1), error);
    if (!keys)
        return RequestError{error};
    for (uint8_t key : *keys)
        typeKey(key);
    body = {{"result",
             "typed " + std::to_string(keys->size()) + (keys->size() == 1 ? " key" : " keys")},
            {"variablesReference", 0}};
    return std::nullopt;
}

} // namespace corvel::debug
