/*
 * Turns expression text into an Expression's flat node vector by recursive descent with precedence
 * climbing: parseBinary calls parseUnary, which falls through to parsePrimary for numbers,
 * registers, labels and names. add appends each node, and a node refers to its operands by index;
 * those operands are added before it. Once a fault is recorded, callers stop on seeing error_,
 * which keeps only the first message and position, and run turns it into a CompileResult. With a
 * CScope the c-prefixed methods take over names, unary and postfix operators and binary nodes, and
 * they build typed C nodes.
 */
#pragma once

// The parser of expression.h, shared by expression.cpp (numbers, registers,
// operators, labels) and c_expression.cpp (C names, types, members).

#include "common/numbers.h"
#include "cpu/z80_cpu.h"
#include "debugger/expression.h"
#include "debugger/registers.h"
#include "debuginfo/debug_text.h"
#include "debuginfo/symbol_table.h"

#include <cctype>

namespace corvel::debug {

// A register node's value: its place in the table.
inline int64_t registerIndex(const RegisterDescription* entry) {
    // The node value is the entry's offset in registerDescriptions(), which evaluateNode uses to
    // index back into the same table.
    return int64_t(entry - registerDescriptions().data());
}

struct FlagName {
    const char* name;
    uint8_t mask;
};

// Flag bits by name for writeFlag; in expressions C and H are registers, so
// the carry and half-carry bits are CF and HF there.
inline constexpr FlagName flagNames[] = {{"S", FlagS},    {"Z", FlagZ}, {"H", FlagH}, {"PV", FlagPV},
                                  {"P/V", FlagPV}, {"N", FlagN}, {"C", FlagC}};
// processorName reads these only after registers and conditions fail to match, so the F-suffixed
// spellings are the way to reach the carry and half-carry bits, whose bare names are registers.
inline constexpr FlagName expressionFlagBits[] = {{"S", FlagS},  {"N", FlagN},  {"PV", FlagPV},
                                           {"CF", FlagC}, {"HF", FlagH}, {"ZF", FlagZ},
                                           {"SF", FlagS}, {"NF", FlagN}, {"PVF", FlagPV}};
// The conditions of JP cc in their encoding order (index for testCondition).
inline constexpr const char* conditionNames[] = {"NZ", "Z", "NC", nullptr, "PO", "PE", "P", "M"};

class ExpressionParser {
public:
    ExpressionParser(std::string_view text, const SymbolTable* symbols, const CScope* scope)
        : text_(text), symbols_(symbols), scope_(scope) {}

    // nodes_ and expression_ point at this local Expression, so they are valid only during run;
    // the finished Expression is moved into the result.
    CompileResult run() {
        Expression expression;
        expression.text_ = std::string(text_);
        nodes_ = &expression.nodes_;
        expression_ = &expression;
        skipSpace();
        // Blank or whitespace-only text fails here instead of reaching parsePrimary.
        if (position_ == text_.size())
            return fail(position_, "empty expression");
        int root = parseBinary(0);
        if (!error_.empty())
            return CompileResult{std::nullopt,
                                 "column " + std::to_string(errorAt_ + 1) + ": " + error_,
                                 errorAt_ + 1};
        skipSpace();
        // Text left after a complete expression is an error at its column: in 1 2 the 2 is
        // reported as unexpected.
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
    // Only the first message and position are kept, and later faults raised while callers unwind
    // are ignored; the returned -1 is not a valid node index, so callers check error_ before using
    // it.
    int error(size_t at, const std::string& message) {
        if (error_.empty()) {
            error_ = message;
            errorAt_ = at;
        }
        return -1;
    }
    int add(Op op, int64_t value = 0, int left = -1, int right = -1) {
        nodes_->push_back({op, value, left, right, nullptr});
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

    // The first table entry that matches wins, which is why the table order matters; nothing is
    // consumed here.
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
            size_t at = position_;
            position_ += std::char_traits<char>::length(op->token);
            // The right side is parsed one precedence level higher, so operators of equal
            // precedence group to the left: 8 - 2 - 1 becomes (8 - 2) - 1 = 5, and 1 + 2 * 3
            // groups the multiply first.
            int right = parseBinary(op->precedence + 1);
            if (!error_.empty())
                break;
            // In C scope cBinary builds the node, so the operands' C types take part; otherwise
            // the node is untyped.
            left = scope_ ? cBinary(op->op, left, right, at) : add(op->op, 0, left, right);
        }
        return left;
    }

    int parseUnary() {
        skipSpace();
        size_t at = position_;
        // C casts, & and * are tried before the shared unary operators.
        if (scope_)
            if (std::optional<int> c = cUnary(at))
                return *c;
        // Unary operators recurse, so -~1 nests Negate over Complement; a unary + adds no node.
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
            // anything else only groups (always in C).
            if (scope_)
                return cPostfix(inner);
            // (HL) reads the byte at HL and (label+3) the byte there, while (2*3) only groups,
            // because * is not one of the address forms.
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

    // Assembler labels may hold . ? @ and $; C names only letters, digits and _.
    bool isNameStart(char c) const {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
               (!scope_ && (c == '.' || c == '?' || c == '@'));
    }
    bool isNameChar(char c) const {
        return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) ||
               (!scope_ && (c == '$' || c == '.' || c == '?' || c == '@'));
    }

    int parseNumber(size_t at, std::string_view digits, int base) {
        if (digits.empty())
            return error(at, "number without digits");
        // Every digit is checked against the base; a character that is not a hex digit counts as
        // the base itself and fails too, so 12g reports bad digit 'g'.
        for (char c : digits)
            if ((isHexDigit(c) ? hexDigitValue(c) : base) >= base)
                return error(at, "bad digit '" + std::string(1, c) + "' in a number");
        // An empty result, with 0xFFFFFFFF given as the limit, is reported as a number too large.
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
        // end first covers the letters and digits after c, which is the token for $, % and
        // numbers; names are scanned again below with their own character rules.
        size_t end = at + 1;
        while (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end])))
            ++end;
        if (c == '$' && scope_)
            return cRegister(at);
        if (c == '$') {
            position_ = end;
            // $ followed by characters is hex, as in $C000.
            if (end == at + 1)
                return add(Op::Register, registerIndex(findRegister("PC"))); // "$": here, as assemblers use it
            return parseNumber(at, text_.substr(at + 1, end - at - 1), 16);
        }
        if (c == '%') {
            position_ = end;
            return parseNumber(at, text_.substr(at + 1, end - at - 1), 2);
        }
        if (c == '\'') {
            // Only one character between quotes is accepted; 'ab' is an error.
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
            // 0b means binary only when every character after it is 0 or 1; otherwise an h suffix
            // can still make it hex, so 0b1h is 0xB1.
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
        // C names go to cName and then take postfix [ ], . and ->; other names go to parseName.
        if (scope_)
            return cPostfix(cName(at, name));
        return parseName(at, name);
    }

    // A register, condition or flag bit by its name (any case).
    std::optional<int> processorName(std::string_view name) {
        if (const RegisterDescription* entry = findRegister(name))
            return add(Op::Register, registerIndex(entry));
        for (int index = 0; index < 8; ++index)
            if (conditionNames[index] && equalsIgnoringCase(conditionNames[index], name))
                return add(Op::Condition, index);
        for (const FlagName& flag : expressionFlagBits)
            if (equalsIgnoringCase(flag.name, name))
                return add(Op::Flag, flag.mask);
        return std::nullopt;
    }

    int parseName(size_t at, std::string_view name) {
        // byte and word read memory only when a '(' follows; otherwise the name goes on to the
        // lookups below, for example as a label.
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
        // Processor names are tried before labels, so a label spelled like a register, condition
        // or flag bit is never reached.
        if (std::optional<int> node = processorName(name))
            return *node;
        // A trailing apostrophe only fits a shadow register, so such a name is never looked up as
        // a label.
        if (name.back() == '\'')
            return error(at, "unknown register '" + std::string(name) + "'");
        if (symbols_)
            if (auto address = symbols_->find(name))
                return add(Op::Number, *address);
        // The hint is added when no symbol table was given or the table is empty.
        return error(at, "unknown name '" + std::string(name) + "'" +
                             (symbols_ && !symbols_->empty() ? "" : " (no labels loaded)"));
    }

    // ---- C (c_expression.cpp)
    // & * and casts; nothing when the text there is none of them.
    std::optional<int> cUnary(size_t at);
    // [index], .field and ->field after a primary.
    int cPostfix(int primary);
    int cName(size_t at, std::string_view name);
    int cVariable(size_t at, const CVariable& variable);
    int cRegister(size_t at);
    int cBinary(Op op, int left, int right, size_t at);
    int cMember(int structure, size_t at, bool throughPointer);
    int cDeref(int pointer, size_t at);
    std::shared_ptr<const CType> cTypeName(size_t at);
    // An error unless the node is a number (a struct is not one).
    bool requireValue(int index, size_t at);
    const Expression::Node& node(int index) const { return (*nodes_)[size_t(index)]; }
    // Like add, but it also attaches the node's C type.
    int addTyped(Op op, std::shared_ptr<const CType> type, int64_t value = 0, int left = -1,
                 int right = -1) {
        int index = add(op, value, left, right);
        (*nodes_)[size_t(index)].type = std::move(type);
        return index;
    }

    std::string_view text_;
    const SymbolTable* symbols_;
    const CScope* scope_;
    Expression* expression_ = nullptr;
    std::vector<Expression::Node>* nodes_ = nullptr;
    size_t position_ = 0;
    std::string error_;
    size_t errorAt_ = 0;
};

} // namespace corvel::debug
