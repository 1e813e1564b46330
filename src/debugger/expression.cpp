#include "debugger/expression.h"

#include "common/numbers.h"
#include "cpu/z80_cpu.h"
#include "debuginfo/debug_text.h"
#include "debuginfo/symbol_table.h"
#include "debugger/registers.h"

#include <cctype>

namespace corvel::debug {

namespace {

// A register node's value: its place in the table.
int64_t registerIndex(const RegisterDescription* entry) {
    return int64_t(entry - registerDescriptions().data());
}

struct FlagName {
    const char* name;
    uint8_t mask;
};

// Flag bits by name for writeFlag; in expressions C and H are registers, so
// the carry and half-carry bits are CF and HF there.
constexpr FlagName flagNames[] = {{"S", FlagS},    {"Z", FlagZ}, {"H", FlagH}, {"PV", FlagPV},
                                  {"P/V", FlagPV}, {"N", FlagN}, {"C", FlagC}};
constexpr FlagName expressionFlagBits[] = {{"S", FlagS},  {"N", FlagN},  {"PV", FlagPV},
                                           {"CF", FlagC}, {"HF", FlagH}, {"ZF", FlagZ},
                                           {"SF", FlagS}, {"NF", FlagN}, {"PVF", FlagPV}};
// The conditions of JP cc in their encoding order (index for testCondition).
constexpr const char* conditionNames[] = {"NZ", "Z", "NC", nullptr, "PO", "PE", "P", "M"};

} // namespace

std::optional<std::string> writeRegister(Z80Cpu& cpu, std::string_view name, int64_t value) {
    const RegisterDescription* entry = findRegister(name);
    if (!entry)
        return "unknown register '" + std::string(name) + "'";
    int64_t limit = int64_t(1) << entry->bits;
    int64_t lowest = entry->bits >= 8 ? -(limit / 2) : 0;
    if (entry->bits == 2) // IM: 0, 1 or 2
        limit = 3;
    if (value < lowest || value >= limit)
        return "value " + std::to_string(value) + " does not fit in " + entry->name;
    entry->write(cpu, uint32_t(value < 0 ? value + limit : value));
    return std::nullopt;
}

std::optional<std::string> writeFlag(Z80Cpu& cpu, std::string_view name, bool set) {
    for (const FlagName& flag : flagNames)
        if (equalsIgnoringCase(flag.name, name)) {
            cpu.F = uint8_t(set ? cpu.F | flag.mask : cpu.F & ~flag.mask);
            return std::nullopt;
        }
    return "unknown flag '" + std::string(name) + "'";
}

// ---- parsing ----

class ExpressionParser {
public:
    ExpressionParser(std::string_view text, const SymbolTable* symbols)
        : text_(text), symbols_(symbols) {}

    CompileResult run() {
        Expression expression;
        expression.text_ = std::string(text_);
        nodes_ = &expression.nodes_;
        skipSpace();
        if (position_ == text_.size())
            return fail(position_, "empty expression");
        int root = parseBinary(0);
        if (!error_.empty())
            return CompileResult{std::nullopt,
                                 "column " + std::to_string(errorAt_ + 1) + ": " + error_,
                                 errorAt_ + 1};
        skipSpace();
        if (position_ != text_.size())
            return fail(position_, "unexpected '" + std::string(text_.substr(position_, 1)) + "'");
        expression.root_ = root;
        return CompileResult{std::move(expression), {}, 0};
    }

private:
    using Op = Expression::Node::Op;

    CompileResult fail(size_t at, const std::string& message) {
        return CompileResult{std::nullopt, "column " + std::to_string(at + 1) + ": " + message,
                             at + 1};
    }
    int error(size_t at, const std::string& message) {
        if (error_.empty()) {
            error_ = message;
            errorAt_ = at;
        }
        return -1;
    }
    int add(Op op, int64_t value = 0, int left = -1, int right = -1) {
        nodes_->push_back({op, value, left, right});
        return int(nodes_->size()) - 1;
    }
    void skipSpace() {
        while (position_ < text_.size() &&
               std::isspace(static_cast<unsigned char>(text_[position_])))
            ++position_;
    }
    bool accept(std::string_view token) {
        skipSpace();
        if (text_.substr(position_, token.size()) != token)
            return false;
        position_ += token.size();
        return true;
    }

    struct BinaryOp {
        const char* token;
        Op op;
        int precedence;
    };
    // Longer tokens first, so that "<=" is not read as "<".
    static constexpr BinaryOp binaryOps[] = {
        {"||", Op::LogicalOr, 1}, {"&&", Op::LogicalAnd, 2}, {"==", Op::Equal, 6},
        {"!=", Op::NotEqual, 6},  {"<=", Op::LessEqual, 7},  {">=", Op::GreaterEqual, 7},
        {"<<", Op::ShiftLeft, 8}, {">>", Op::ShiftRight, 8}, {"<", Op::Less, 7},
        {">", Op::Greater, 7},    {"|", Op::BitOr, 3},       {"^", Op::BitXor, 4},
        {"&", Op::BitAnd, 5},     {"+", Op::Add, 9},         {"-", Op::Subtract, 9},
        {"*", Op::Multiply, 10},  {"/", Op::Divide, 10},     {"%", Op::Remainder, 10},
    };

    const BinaryOp* peekBinary() {
        skipSpace();
        for (const BinaryOp& candidate : binaryOps)
            if (text_.substr(position_, std::char_traits<char>::length(candidate.token)) ==
                candidate.token)
                return &candidate;
        return nullptr;
    }

    int parseBinary(int minimumPrecedence) {
        int left = parseUnary();
        while (error_.empty()) {
            const BinaryOp* op = peekBinary();
            if (!op || op->precedence < minimumPrecedence)
                break;
            position_ += std::char_traits<char>::length(op->token);
            int right = parseBinary(op->precedence + 1);
            left = add(op->op, 0, left, right);
        }
        return left;
    }

    int parseUnary() {
        skipSpace();
        size_t at = position_;
        if (accept("-"))
            return add(Op::Negate, 0, parseUnary());
        if (accept("~"))
            return add(Op::Complement, 0, parseUnary());
        if (accept("!"))
            return add(Op::Not, 0, parseUnary());
        if (accept("+"))
            return parseUnary();
        if (accept("(")) {
            int inner = parseBinary(0);
            if (!error_.empty())
                return -1;
            if (!accept(")"))
                return error(position_,
                             "expected ')' to close the '(' at column " + std::to_string(at + 1));
            // An address in parentheses reads memory, as Z80 operands do;
            // anything else only groups.
            if (!isAddress(inner))
                return inner;
            return memorySuffix(inner);
        }
        return parsePrimary();
    }

    // (x).w reads a word; (x).b, or nothing, a byte.
    int memorySuffix(int address) {
        skipSpace();
        if (text_.substr(position_, 2) == ".w" || text_.substr(position_, 2) == ".W") {
            position_ += 2;
            return add(Op::MemoryWord, 0, address);
        }
        if (text_.substr(position_, 2) == ".b" || text_.substr(position_, 2) == ".B")
            position_ += 2;
        return add(Op::MemoryByte, 0, address);
    }

    // Numbers, labels and 16-bit registers joined by + and -.
    bool isAddress(int index) const {
        const Expression::Node& node = (*nodes_)[size_t(index)];
        switch (node.op) {
        case Op::Number:
            return true;
        case Op::Register:
            return registerDescriptions()[size_t(node.value)].bits == 16;
        case Op::Add:
        case Op::Subtract:
            return isAddress(node.left) && isAddress(node.right);
        default:
            return false;
        }
    }

    static bool isNameStart(char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '?' ||
               c == '@';
    }
    static bool isNameChar(char c) {
        return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
    }

    int parseNumber(size_t at, std::string_view digits, int base) {
        if (digits.empty())
            return error(at, "number without digits");
        for (char c : digits)
            if ((isHexDigit(c) ? hexDigitValue(c) : base) >= base)
                return error(at, "bad digit '" + std::string(1, c) + "' in a number");
        std::optional<uint64_t> value = parseDigits(digits, base, 0xFFFFFFFF);
        if (!value)
            return error(at, "number too large");
        return add(Op::Number, int64_t(*value));
    }

    int parsePrimary() {
        skipSpace();
        size_t at = position_;
        if (at == text_.size())
            return error(at, "unexpected end of the expression");
        char c = text_[at];
        size_t end = at + 1;
        while (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end])))
            ++end;
        if (c == '$') {
            position_ = end;
            if (end == at + 1)
                return add(Op::Register, registerIndex(findRegister("PC"))); // "$": here, as assemblers use it
            return parseNumber(at, text_.substr(at + 1, end - at - 1), 16);
        }
        if (c == '%') {
            position_ = end;
            return parseNumber(at, text_.substr(at + 1, end - at - 1), 2);
        }
        if (c == '\'') {
            if (at + 2 < text_.size() && text_[at + 2] == '\'') {
                position_ = at + 3;
                return add(Op::Number, static_cast<unsigned char>(text_[at + 1]));
            }
            return error(at, "a character is written 'x'");
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            position_ = end;
            std::string_view word = text_.substr(at, end - at);
            if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
                return parseNumber(at, word.substr(2), 16);
            if (word.size() > 2 && word[0] == '0' && (word[1] == 'b' || word[1] == 'B') &&
                word.find_first_not_of("01", 2) == std::string_view::npos)
                return parseNumber(at, word.substr(2), 2);
            if (word.back() == 'h' || word.back() == 'H')
                return parseNumber(at, word.substr(0, word.size() - 1), 16);
            return parseNumber(at, word, 10);
        }
        if (!isNameStart(c))
            return error(at, "unexpected '" + std::string(1, c) + "'");
        end = at + 1;
        while (end < text_.size() && isNameChar(text_[end]))
            ++end;
        if (end < text_.size() && text_[end] == '\'')
            ++end; // AF', A'...
        std::string_view name = text_.substr(at, end - at);
        position_ = end;
        return parseName(at, name);
    }

    int parseName(size_t at, std::string_view name) {
        if (equalsIgnoringCase(name, "byte") || equalsIgnoringCase(name, "word")) {
            skipSpace();
            if (position_ < text_.size() && text_[position_] == '(') {
                ++position_;
                size_t open = position_ - 1;
                int address = parseBinary(0);
                if (!error_.empty())
                    return -1;
                if (!accept(")"))
                    return error(position_, "expected ')' to close the '(' at column " +
                                                std::to_string(open + 1));
                return add(equalsIgnoringCase(name, "word") ? Op::MemoryWord : Op::MemoryByte, 0,
                           address);
            }
        }
        if (const RegisterDescription* entry = findRegister(name))
            return add(Op::Register, registerIndex(entry));
        for (int index = 0; index < 8; ++index)
            if (conditionNames[index] && equalsIgnoringCase(conditionNames[index], name))
                return add(Op::Condition, index);
        for (const FlagName& flag : expressionFlagBits)
            if (equalsIgnoringCase(flag.name, name))
                return add(Op::Flag, flag.mask);
        if (name.back() == '\'')
            return error(at, "unknown register '" + std::string(name) + "'");
        if (symbols_)
            if (auto address = symbols_->find(name))
                return add(Op::Number, *address);
        return error(at, "unknown name '" + std::string(name) + "'" +
                             (symbols_ && !symbols_->empty() ? "" : " (no labels loaded)"));
    }

    std::string_view text_;
    const SymbolTable* symbols_;
    std::vector<Expression::Node>* nodes_ = nullptr;
    size_t position_ = 0;
    std::string error_;
    size_t errorAt_ = 0;
};

CompileResult Expression::compile(std::string_view text, const SymbolTable* symbols) {
    if (text.size() > 4096)
        return CompileResult{std::nullopt, "column 1: expression too long", 1};
    return ExpressionParser(text, symbols).run();
}

EvaluationResult Expression::evaluateNode(int index, const Z80Cpu& cpu) const {
    using Op = Node::Op;
    const Node& node = nodes_[size_t(index)];
    switch (node.op) {
    case Op::Number:
        return {node.value, {}};
    case Op::Register:
        return {registerDescriptions()[size_t(node.value)].read(cpu), {}};
    case Op::Flag:
        return {(cpu.F & node.value) ? 1 : 0, {}};
    case Op::Condition:
        return {cpu.testCondition(unsigned(node.value)) ? 1 : 0, {}};
    default:
        break;
    }
    EvaluationResult left = evaluateNode(node.left, cpu);
    if (!left.ok())
        return left;
    int64_t a = left.value;
    switch (node.op) {
    case Op::MemoryByte:
        return {cpu.memory[uint16_t(a)], {}};
    case Op::MemoryWord:
        return {cpu.readWord(uint16_t(a)), {}};
    case Op::Negate:
        return {int64_t(0 - uint64_t(a)), {}};
    case Op::Complement:
        return {~a, {}};
    case Op::Not:
        return {a == 0, {}};
    case Op::LogicalAnd:
        if (a == 0)
            return {0, {}};
        break;
    case Op::LogicalOr:
        if (a != 0)
            return {1, {}};
        break;
    default:
        break;
    }
    EvaluationResult right = evaluateNode(node.right, cpu);
    if (!right.ok())
        return right;
    int64_t b = right.value;
    switch (node.op) {
    // Wrapping arithmetic: an overflow gives a value, never undefined behaviour.
    case Op::Multiply:
        return {int64_t(uint64_t(a) * uint64_t(b)), {}};
    case Op::Divide:
    case Op::Remainder:
        if (b == 0)
            return {0, "division by zero"};
        if (b == -1)
            return {node.op == Op::Divide ? int64_t(0 - uint64_t(a)) : 0, {}};
        return {node.op == Op::Divide ? a / b : a % b, {}};
    case Op::Add:
        return {int64_t(uint64_t(a) + uint64_t(b)), {}};
    case Op::Subtract:
        return {int64_t(uint64_t(a) - uint64_t(b)), {}};
    case Op::ShiftLeft:
        return {b < 0 || b > 63 ? 0 : int64_t(uint64_t(a) << b), {}};
    case Op::ShiftRight:
        return {b < 0 || b > 63 ? 0 : a >> b, {}};
    case Op::Less:
        return {a < b, {}};
    case Op::LessEqual:
        return {a <= b, {}};
    case Op::Greater:
        return {a > b, {}};
    case Op::GreaterEqual:
        return {a >= b, {}};
    case Op::Equal:
        return {a == b, {}};
    case Op::NotEqual:
        return {a != b, {}};
    case Op::BitAnd:
        return {a & b, {}};
    case Op::BitXor:
        return {a ^ b, {}};
    case Op::BitOr:
        return {a | b, {}};
    case Op::LogicalAnd:
    case Op::LogicalOr:
        return {b != 0, {}};
    default:
        return {0, "bad expression node"};
    }
}

EvaluationResult Expression::evaluate(const Z80Cpu& cpu) const {
    if (root_ < 0)
        return {0, "empty expression"};
    return evaluateNode(root_, cpu);
}

bool Expression::isTrue(const Z80Cpu& cpu) const {
    EvaluationResult result = evaluate(cpu);
    return !result.ok() || result.value != 0;
}

} // namespace corvel::debug
