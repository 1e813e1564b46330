/*
 * Evaluates compiled expressions and sets registers and flags by name. compile passes the text to
 * ExpressionParser, which fills an Expression's node vector; evaluate then walks that tree
 * recursively from root_, and hands C place and value nodes to evaluateCNode. Arithmetic is done
 * on int64_t and wraps, and the first error found is passed back up unchanged in an
 * EvaluationResult.
 */
#include "debugger/expression.h"

#include "debugger/expression_parser.h"

namespace corvel::debug {

std::optional<std::string> writeRegister(Z80Cpu& cpu, std::string_view name, int64_t value) {
    const RegisterDescription* entry = findRegister(name);
    if (!entry)
        return "unknown register '" + std::string(name) + "'";
    // The range comes from the register's width: for 8 bits and up it runs from -2^(bits-1) to
    // 2^bits - 1, so an 8-bit register takes -128..255 and -1 is stored as 256 - 1 = 255; narrower
    // entries take only 0..2^bits - 1, and a 2-bit entry is cut to 0..2.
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
    // Names are matched in any case against flagNames, where C and H mean the carry and half-carry
    // bits; only that mask's bit of F changes.
    for (const FlagName& flag : flagNames)
        if (equalsIgnoringCase(flag.name, name)) {
            cpu.F = uint8_t(set ? cpu.F | flag.mask : cpu.F & ~flag.mask);
            return std::nullopt;
        }
    return "unknown flag '" + std::string(name) + "'";
}

// ---- parsing ----

CompileResult Expression::compile(std::string_view text, const SymbolTable* symbols,
                                  const CScope* scope) {
    if (text.size() > 4096)
        return CompileResult{std::nullopt, "column 1: expression too long", 1};
    // A scope without program information is dropped, so the text parses as a plain processor
    // expression.
    if (scope && !scope->program)
        scope = nullptr;
    return ExpressionParser(text, symbols, scope).run();
}

EvaluationResult Expression::evaluateNode(int index, const Z80Cpu& cpu) const {
    using Op = Node::Op;
    const Node& node = nodes_[size_t(index)];
    // Leaf nodes return at once; the C nodes go whole to evaluateCNode, because they work with
    // types and addresses rather than plain operands.
    switch (node.op) {
    case Op::Number:
        return {node.value, {}};
    case Op::Register:
        return {registerDescriptions()[size_t(node.value)].read(cpu), {}};
    case Op::Flag:
        return {(cpu.F & node.value) ? 1 : 0, {}};
    case Op::Condition:
        return {cpu.testCondition(unsigned(node.value)) ? 1 : 0, {}};
    case Op::CAddress:
    case Op::CFrame:
    case Op::Deref:
    case Op::Member:
    case Op::CRegisters:
    case Op::AddressOf:
    case Op::Cast:
    case Op::PointerAdd:
        return evaluateCNode(index, cpu);
    default:
        break;
    }
    EvaluationResult left = evaluateNode(node.left, cpu);
    if (!left.ok())
        return left;
    int64_t a = left.value;
    switch (node.op) {
    case Op::MemoryByte:
        // The address wraps to 16 bits, so 0x1C000 reads 0xC000.
        return {cpu.memory[uint16_t(a)], {}};
    case Op::MemoryWord:
        return {cpu.readWord(uint16_t(a)), {}};
    case Op::Negate:
        // Negating through uint64_t keeps the most negative value from overflowing; it negates to
        // itself.
        return {int64_t(0 - uint64_t(a)), {}};
    case Op::Complement:
        return {~a, {}};
    case Op::Not:
        return {a == 0, {}};
    // Short-circuit: when the left side decides the result, the right side is never evaluated, so
    // 0 && 1/0 gives 0 with no division error.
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
        // The most negative int64_t divided by -1 would overflow, so -1 is handled as a negation,
        // with a remainder of 0.
        if (b == -1)
            return {node.op == Op::Divide ? int64_t(0 - uint64_t(a)) : 0, {}};
        return {node.op == Op::Divide ? a / b : a % b, {}};
    case Op::Add:
        return {int64_t(uint64_t(a) + uint64_t(b)), {}};
    case Op::Subtract:
        return {int64_t(uint64_t(a) - uint64_t(b)), {}};
    case Op::ShiftLeft:
        // Shift counts outside 0..63 give 0 instead of undefined behaviour: 1 << 64 is 0.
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
    EvaluationResult result = evaluateNode(root_, cpu);
    const Node& root = nodes_[size_t(root_)];
    if (!result.ok() || !root.type)
        return result;
    result.type = root.type;
    // For an lvalue root the address is also computed, so the front end can show where the value
    // lives; if that fails, the address stays empty and the value is still returned.
    if (root.op == Node::Op::CAddress || root.op == Node::Op::CFrame ||
        root.op == Node::Op::Deref || root.op == Node::Op::Member) {
        EvaluationResult place = evaluateAddress(root_, cpu);
        if (place.ok())
            result.address = uint16_t(place.value);
    }
    return result;
}

bool Expression::isTrue(const Z80Cpu& cpu) const {
    EvaluationResult result = evaluate(cpu);
    return !result.ok() || result.value != 0;
}

} // namespace corvel::debug
