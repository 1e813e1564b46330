// Expressions in a C function: the program's variables by C scope, members,
// elements, * and &, casts to the program's types, registers as $name.

#include "debugger/expression_parser.h"

#include <algorithm>

namespace corvel::debug {

namespace {

using TypePtr = std::shared_ptr<const CType>;
using Op = Expression::Node::Op;

// Each call allocates a new pointer type. Its size is always 2, because addresses are 16 bits.
TypePtr pointerTo(TypePtr element) {
    auto pointer = std::make_shared<CType>();
    pointer->kind = CType::Kind::Pointer;
    pointer->size = 2;
    pointer->element = std::move(element);
    return pointer;
}

TypePtr basicType(CType::Kind kind, int size, bool isUnsigned) {
    auto type = std::make_shared<CType>();
    type->kind = kind;
    type->size = size;
    type->isUnsigned = isUnsigned;
    return type;
}

// These are the same four ops that evaluateAddress can turn into an address; any other node is a
// computed value with no place in memory.
bool isPlace(Op op) { return op == Op::CAddress || op == Op::CFrame || op == Op::Deref || op == Op::Member; }

// An array counts as pointer-like, so it can take *, [] and pointer arithmetic. A null type is not
// pointer-like.
bool isPointerLike(const TypePtr& type) {
    return type && (type->kind == CType::Kind::Pointer || type->kind == CType::Kind::Array);
}

// A value truncated to the type's size, sign-extended when it is signed.
int64_t convert(int64_t value, const CType& type) {
    // A bit type becomes 0 or 1. A pointer is always treated as 2 bytes, and a size of 0 or of 8
    // and up leaves the value as it is.
    if (type.kind == CType::Kind::Bit)
        return value != 0;
    const int size = type.kind == CType::Kind::Pointer ? 2 : type.size;
    if (size <= 0 || size >= 8)
        return value;
    const unsigned bits = unsigned(size * 8);
    const uint64_t raw = uint64_t(value) & ((uint64_t(1) << bits) - 1);
    if (type.isUnsigned || type.kind == CType::Kind::Pointer)
        return int64_t(raw);
    // Shifting the kept bits to the top and back with an arithmetic shift repeats the sign bit.
    // For example, 0x1FF cast to signed char keeps FF and gives -1, while unsigned char gives 255.
    return int64_t(raw << (64 - bits)) >> (64 - bits);
}

} // namespace

bool ExpressionParser::requireValue(int index, size_t at) {
    // A negative index means the operand already failed, so this fails too without adding a second
    // error. A struct or float operand is reported through error.
    if (index < 0)
        return false;
    const TypePtr& type = node(index).type;
    if (type && type->kind == CType::Kind::Struct)
        return error(at, "a " + type->name() + " is not a number; name one of its members") != -1;
    if (type && type->kind == CType::Kind::Float)
        return error(at, "float values are shown, not computed") != -1;
    return true;
}

std::optional<int> ExpressionParser::cUnary(size_t at) {
    struct Prefix {
        const char* token;
        Op op;
    };
    // Each of these three prefixes needs a value as its operand; the operand is parsed with
    // parseUnary and hung under a new node.
    static constexpr Prefix prefixes[] = {{"-", Op::Negate}, {"~", Op::Complement}, {"!", Op::Not}};
    for (const Prefix& prefix : prefixes)
        if (accept(prefix.token)) {
            int operand = parseUnary();
            return requireValue(operand, at) ? add(prefix.op, 0, operand) : -1;
        }
    // After the dereference, postfix [], . and -> are parsed again on the resulting value.
    if (accept("*"))
        return cPostfix(cDeref(parseUnary(), at));
    if (accept("&")) {
        int operand = parseUnary();
        if (operand < 0)
            return -1;
        // Only a place has an address. A register-held variable gets its own message, and the
        // result is typed as a pointer to the operand's type.
        if (!isPlace(node(operand).op))
            return error(at, node(operand).op == Op::CRegisters
                                 ? "a variable held in registers has no address"
                                 : "& needs a variable, an element or a member");
        return addTyped(Op::AddressOf, pointerTo(node(operand).type), 0, operand);
    }
    // (type) value
    skipSpace();
    // When this returns nullopt, only spaces have been consumed, so the caller can try the other
    // forms.
    if (text_.substr(position_, 1) != "(")
        return std::nullopt;
    // Looks ahead without moving position_. The text counts as a cast only if the first word after
    // "(" is a type word, so "(int)x" is a cast while "(x+1)" is left to be parsed as a bracketed
    // expression.
    size_t afterParen = position_ + 1;
    while (afterParen < text_.size() && std::isspace(static_cast<unsigned char>(text_[afterParen])))
        ++afterParen;
    size_t wordEnd = afterParen;
    while (wordEnd < text_.size() && isNameChar(text_[wordEnd]))
        ++wordEnd;
    static constexpr std::string_view typeWords[] = {"unsigned", "signed", "char",   "short", "int",
                                                     "long",     "void",   "struct", "_Bool", "float"};
    std::string_view word = text_.substr(afterParen, wordEnd - afterParen);
    if (std::find(std::begin(typeWords), std::end(typeWords), word) == std::end(typeWords))
        return std::nullopt;
    position_ = afterParen;
    TypePtr type = cTypeName(afterParen);
    if (!type)
        return -1;
    if (!accept(")"))
        return error(position_, "expected ')' after the type");
    int operand = parseUnary();
    if (!requireValue(operand, at))
        return -1;
    // A cast can only produce a scalar, so a cast to a struct, array or void type is refused.
    if (!type->isScalar())
        return error(at, "a value can be cast to an integer or pointer type, not to " + type->name());
    return addTyped(Op::Cast, type, 0, operand);
}

// unsigned char, int, long, struct point*, void* ...
std::shared_ptr<const CType> ExpressionParser::cTypeName(size_t at) {
    bool isUnsigned = false, isSigned = false;
    int longs = 0;
    std::string base;
    for (;;) {
        skipSpace();
        size_t end = position_;
        while (end < text_.size() && isNameChar(text_[end]))
            ++end;
        std::string_view word = text_.substr(position_, end - position_);
        // Specifiers may come in any order. "unsigned" and "signed" set flags, and each "long" is
        // counted.
        if (word == "unsigned" || word == "signed") {
            (word == "unsigned" ? isUnsigned : isSigned) = true;
        } else if (word == "long") {
            ++longs;
        } else if (word == "char" || word == "short" || word == "int" || word == "void" ||
                   word == "_Bool" || word == "float" || word == "struct") {
            // A second base word is refused unless one of the two is "int", so "short int" and
            // "int short" are both accepted while "char short" is not.
            if (!base.empty() && !(base == "int" || word == "int"))
                return error(position_, "two types in one"), nullptr;
            // A non-int base word is kept over a later "int", so "short int" stays a short.
            if (base.empty() || word != "int")
                base = std::string(word);
        } else {
            break;
        }
        position_ = end;
        if (word == "struct")
            break;
    }
    TypePtr type;
    // A struct must name a struct the program defines, and its size comes from the program's
    // layout.
    if (base == "struct") {
        skipSpace();
        size_t end = position_;
        while (end < text_.size() && isNameChar(text_[end]))
            ++end;
        std::string name(text_.substr(position_, end - position_));
        if (name.empty() || !scope_->program->findStruct(name))
            return error(position_, "no struct '" + name + "' in the program"), nullptr;
        position_ = end;
        auto structure = std::make_shared<CType>();
        structure->kind = CType::Kind::Struct;
        structure->structName = name;
        structure->size = int(sizeOf(*structure, *scope_->program));
        type = structure;
    } else if (base == "void") {
        type = basicType(CType::Kind::Void, 0, false);
    } else if (base == "_Bool") {
        type = basicType(CType::Kind::Bit, 1, true);
    } else if (base == "float") {
        type = basicType(CType::Kind::Float, 4, false);
    } else if (base == "char") {
        // sdcc's plain char is unsigned.
        type = basicType(CType::Kind::Char, 1, !isSigned);
    } else if (base == "short") {
        type = basicType(CType::Kind::Short, 2, isUnsigned);
    } else if (longs >= 2) {
        type = basicType(CType::Kind::LongLong, 8, isUnsigned);
    } else if (longs == 1) {
        type = basicType(CType::Kind::Long, 4, isUnsigned);
    } else if (!base.empty() || isUnsigned || isSigned) {
        type = basicType(CType::Kind::Int, 2, isUnsigned);
    } else {
        return error(at, "expected a type"), nullptr;
    }
    // Each trailing * wraps the type in one more pointer.
    while (accept("*"))
        type = pointerTo(type);
    return type;
}

int ExpressionParser::cPostfix(int primary) {
    int result = primary;
    while (result >= 0 && error_.empty()) {
        skipSpace();
        size_t at = position_;
        // a[i] is built as *(a + i) through cBinary, so the index is scaled by the element size;
        // for an int pointer p, p[3] reads 6 bytes past p. The error gives a 1-based column for
        // the '['.
        if (accept("[")) {
            int index = parseBinary(0);
            if (!error_.empty())
                return -1;
            if (!accept("]"))
                return error(position_, "expected ']' to close the '[' at column " + std::to_string(at + 1));
            int sum = cBinary(Op::Add, result, index, at);
            result = sum < 0 ? -1 : cDeref(sum, at);
        } else if (accept("->")) {
            result = cMember(result, at, true);
        } else if (text_.substr(position_, 1) == ".") {
            ++position_;
            result = cMember(result, at, false);
        } else {
            break;
        }
    }
    return result;
}

int ExpressionParser::cDeref(int pointer, size_t at) {
    // A negative index means an earlier failure and is passed on.
    if (pointer < 0)
        return -1;
    const TypePtr& type = node(pointer).type;
    if (!isPointerLike(type))
        return error(at, "* and [] need a pointer or an array");
    // A void or function element has nothing to read, so it needs a cast first. The new node takes
    // the element type.
    if (!type->element || type->element->kind == CType::Kind::Void ||
        type->element->kind == CType::Kind::Function)
        return error(at, "a " + type->name() + " points to nothing that can be read; cast it first");
    return addTyped(Op::Deref, type->element, 0, pointer);
}

int ExpressionParser::cMember(int structure, size_t at, bool throughPointer) {
    if (structure < 0)
        return -1;
    // "->" first adds a Deref node for the pointed-to struct, then follows the same path as ".".
    if (throughPointer) {
        const TypePtr& type = node(structure).type;
        if (!type || type->kind != CType::Kind::Pointer || !type->element ||
            type->element->kind != CType::Kind::Struct)
            return error(at, "-> needs a pointer to a struct");
        structure = addTyped(Op::Deref, type->element, 0, structure);
    }
    const TypePtr type = node(structure).type;
    if (!type || type->kind != CType::Kind::Struct)
        return error(at, ". needs a struct");
    // A member's address is its struct's address plus the field offset, so the struct itself must
    // be a place.
    if (!isPlace(node(structure).op))
        return error(at, "this struct has no place in memory");
    skipSpace();
    size_t nameStart = position_, end = position_;
    while (end < text_.size() && isNameChar(text_[end]))
        ++end;
    std::string name(text_.substr(nameStart, end - nameStart));
    position_ = end;
    // The Member node carries the field offset as its value. An empty or unknown name falls
    // through to the error below.
    const CStruct* layout = scope_->program->findStruct(type->structName);
    if (layout)
        for (const CField& field : layout->fields)
            if (field.name == name)
                return addTyped(Op::Member, field.type, field.offset, structure);
    return error(nameStart, "no member '" + name + "' in " + type->name());
}

int ExpressionParser::cRegister(size_t at) {
    // The name is the alphanumeric text after the '$' at position at, plus one optional trailing
    // apostrophe for alternate registers.
    size_t end = at + 1;
    while (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end])))
        ++end;
    if (end < text_.size() && text_[end] == '\'')
        ++end; // $af'
    std::string_view name = text_.substr(at + 1, end - at - 1);
    position_ = end;
    // A bare "$" gives the value of PC.
    if (name.empty())
        return add(Op::Register, registerIndex(findRegister("PC"))); // "$": here
    if (std::optional<int> node = processorName(name))
        return *node;
    return error(at, "unknown register '$" + std::string(name) + "'");
}

int ExpressionParser::cName(size_t at, std::string_view text) {
    const CProgramInfo& program = *scope_->program;
    const std::string name(text);
    // Names are looked up in this order: locals in scope (only when withLocals is set), then a
    // global or static visible from the current function's module, then a function's start
    // address, then an assembler label. A name that is both a global and a label resolves to the
    // global.
    if (scope_->withLocals)
        for (const CVariable* local : program.localsInScope(scope_->pc))
            if (local->name == name)
                return cVariable(at, *local);
    const CFunction* here = program.functionAt(scope_->pc);
    if (const CVariable* global = program.findGlobal(name, here ? here->module : std::string()))
        return cVariable(at, *global);
    if (const CFunction* function = program.findFunction(name))
        return add(Op::Number, function->start);
    if (symbols_)
        if (auto address = symbols_->find(name))
            return add(Op::Number, *address);
    // A local that is not in scope here gets a clearer error than an unknown name would.
    for (const CVariable& other : program.variables())
        if (other.name == name && other.scope == CVariable::Scope::Local)
            return error(at, "'" + name + "' is not in scope here");
    return error(at, "unknown name '" + name + "' (registers are written $a, $hl, $pc)");
}

int ExpressionParser::cVariable(size_t at, const CVariable& variable) {
    const CLocation& location = variable.location;
    switch (location.kind) {
    case CLocation::Kind::Memory:
        // A memory variable is a fixed address, while a stack variable is an offset that
        // evaluation adds to IX.
        return addTyped(Op::CAddress, variable.type, location.address);
    case CLocation::Kind::Stack:
        return addTyped(Op::CFrame, variable.type, location.frameOffset);
    case CLocation::Kind::Registers: {
        // An empty register list means the variable has no place at this point.
        if (location.registers.empty())
            return error(at, "'" + variable.name + "' is optimised away here");
        // Every register listed must be an 8-bit register in the table. The list is kept in the
        // expression, and the node stores its index so the bytes can be read at evaluation time.
        std::vector<const RegisterDescription*> set;
        for (const std::string& name : location.registers) {
            const RegisterDescription* entry = findRegister(name);
            if (!entry || entry->bits != 8)
                return error(at, "'" + variable.name + "' is in register '" + name + "', which is not known");
            set.push_back(entry);
        }
        expression_->registerSets_.push_back(std::move(set));
        return addTyped(Op::CRegisters, variable.type, int64_t(expression_->registerSets_.size() - 1));
    }
    // Port and Unknown locations cannot be evaluated, so both give an error.
    case CLocation::Kind::Port:
        return error(at, "'" + variable.name + "' is I/O port " + hex8(location.address) +
                             ": the variables view shows the last byte written to it");
    case CLocation::Kind::Unknown:
        break;
    }
    return error(at, "the place of '" + variable.name + "' is not known");
}

int ExpressionParser::cBinary(Op op, int left, int right, size_t at) {
    if (left < 0 || right < 0 || !requireValue(left, at) || !requireValue(right, at))
        return -1;
    const TypePtr leftType = node(left).type, rightType = node(right).type;
    const bool leftPointer = isPointerLike(leftType), rightPointer = isPointerLike(rightType);
    // A pointer steps by the size of its element, and by at least 1, so a void pointer or an
    // element of unknown size moves one byte at a time.
    auto elementSize = [&](const TypePtr& type) -> int64_t {
        size_t size = type->element ? sizeOf(*type->element, *scope_->program) : 0;
        return int64_t(std::max<size_t>(size, 1));
    };
    // A pointer plus an integer works in either order, and the integer is scaled by the element
    // size.
    if (op == Op::Add && (leftPointer != rightPointer)) {
        const int pointer = leftPointer ? left : right, count = leftPointer ? right : left;
        const TypePtr& type = node(pointer).type;
        return addTyped(Op::PointerAdd, pointerTo(type->element), elementSize(type), pointer, count);
    }
    // Subtracting an integer from a pointer is the same scaled add with the count negated.
    if (op == Op::Subtract && leftPointer && !rightPointer)
        return addTyped(Op::PointerAdd, pointerTo(leftType->element), elementSize(leftType), left,
                        add(Op::Negate, 0, right));
    // The difference of two pointers is a count of elements: with int pointers 8010 and 8000 the
    // bytes differ by 16, and 16 / 2 gives 8. Every other combination, including pointer plus
    // pointer, falls to the untyped operator.
    if (op == Op::Subtract && leftPointer && rightPointer)
        return add(Op::Divide, 0, add(Op::Subtract, 0, left, right), add(Op::Number, elementSize(leftType)));
    return add(op, 0, left, right);
}

// ---- evaluation

EvaluationResult Expression::evaluateAddress(int index, const Z80Cpu& cpu) const {
    const Node& node = nodes_[size_t(index)];
    switch (node.op) {
    case Node::Op::CAddress:
        return {node.value, {}};
    case Node::Op::CFrame:
        // IX plus the offset wraps to 16 bits, so IX = 8000 with offset -4 gives 7FFC.
        return {uint16_t(cpu.IX + node.value), {}};
    case Node::Op::Deref: {
        EvaluationResult pointer = evaluateNode(node.left, cpu);
        // The value of the pointer, cut to 16 bits, is the address of what it points to.
        if (pointer.ok())
            pointer.value = uint16_t(pointer.value);
        return pointer;
    }
    case Node::Op::Member: {
        EvaluationResult structure = evaluateAddress(node.left, cpu);
        // The member's address is the struct's address plus the field offset, wrapped to 16 bits.
        if (structure.ok())
            structure.value = uint16_t(structure.value + node.value);
        return structure;
    }
    default:
        // Only the four place ops have an address; any other node gives this error.
        return {0, "not a place in memory"};
    }
}

EvaluationResult Expression::evaluateCNode(int index, const Z80Cpu& cpu) const {
    const Node& node = nodes_[size_t(index)];
    switch (node.op) {
    case Node::Op::CRegisters: {
        // The registers' bytes, lowest first, as they would lie in memory.
        uint8_t bytes[8] = {};
        const auto& set = registerSets_[size_t(node.value)];
        // Up to 8 registers are used, the first listed as the lowest byte. The bytes are then read
        // as a scalar of the variable's type.
        for (size_t i = 0; i < set.size() && i < 8; ++i)
            bytes[i] = uint8_t(set[i]->read(cpu));
        return {readScalar(*node.type, 0, bytes), {}};
    }
    case Node::Op::AddressOf:
        return evaluateAddress(node.left, cpu);
    case Node::Op::Cast: {
        EvaluationResult value = evaluateNode(node.left, cpu);
        if (value.ok())
            value.value = convert(value.value, *node.type);
        return value;
    }
    case Node::Op::PointerAdd: {
        EvaluationResult pointer = evaluateNode(node.left, cpu);
        if (!pointer.ok())
            return pointer;
        EvaluationResult count = evaluateNode(node.right, cpu);
        if (!count.ok())
            return count;
        // The sum wraps through unsigned arithmetic, so a negative count subtracts modulo 65536:
        // pointer 8000 with count -1 and element size 2 gives 7FFE.
        return {uint16_t(uint64_t(pointer.value) + uint64_t(count.value) * uint64_t(node.value)), {}};
    }
    default:
        break;
    }
    // A place: its address for an array, struct or function; the value for the rest.
    EvaluationResult place = evaluateAddress(index, cpu);
    if (!place.ok())
        return place;
    // An array, struct or function evaluates to its address, as an array does when used as a
    // pointer. A float or void value is refused, and every other type is read from memory at the
    // place.
    switch (node.type->kind) {
    case CType::Kind::Array:
    case CType::Kind::Struct:
    case CType::Kind::Function:
        return place;
    case CType::Kind::Float:
    case CType::Kind::Void:
        return {0, "float values are shown, not computed"};
    default:
        return {readScalar(*node.type, uint16_t(place.value), cpu.memory), {}};
    }
}

} // namespace corvel::debug
