#pragma once

// Expressions over the processor's registers, flags and memory and a
// program's labels, for breakpoint conditions and a debugger's evaluate:
//   A == 0x0D      (HL) != 0      Z && B > 2      word(SP) == label+3
// In a C function they are C instead: names are the program's variables in
// scope there, registers are written $a, $hl, $pc:
//   count == 3     p->next->x     lines[2][0]     *(unsigned int*)$sp
// Compiled once, evaluated against the processor as often as needed.
// The syntax is described in docs/debug-info.md.

#include "debuginfo/c_program_info.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {
struct Z80Cpu;
}

namespace corvel::debug {

class SymbolTable;
struct RegisterDescription;

struct EvaluationResult {
    EvaluationResult(int64_t value = 0, std::string error = {})
        : value(value), error(std::move(error)) {}
    int64_t value = 0;
    std::string error; // empty when the value is good
    bool ok() const { return error.empty(); }
    // C expressions: the value's type (none for a plain number) and, for
    // one that lives in memory, its address. A struct's or array's value
    // is its address.
    std::shared_ptr<const CType> type;
    std::optional<uint16_t> address;
};

// The C names an expression may use: the locals in scope at pc, the
// program's globals and functions. Read at compile time only.
struct CScope {
    const CProgramInfo* program = nullptr;
    uint16_t pc = 0;
    // False for a caller's frame: IX and the registers belong to the callee.
    bool withLocals = true;
};

struct CompileResult;

class Expression {
public:
    // Labels are looked up in symbols (when given) at compile time; a label
    // that is not there is an error.
    // With a C scope the expression is C (see above).
    static CompileResult compile(std::string_view text, const SymbolTable* symbols = nullptr,
                                 const CScope* scope = nullptr);

    EvaluationResult evaluate(const Z80Cpu& cpu) const;
    // Non-zero, for conditions; an evaluation error counts as true, so a
    // faulty condition stops rather than being silently skipped.
    bool isTrue(const Z80Cpu& cpu) const;
    const std::string& text() const { return text_; }

    struct Node {
        enum class Op : uint8_t {
            Number,
            Register,
            Flag,
            Condition,
            MemoryByte,
            MemoryWord,
            Negate,
            Complement,
            Not,
            Multiply,
            Divide,
            Remainder,
            Add,
            Subtract,
            ShiftLeft,
            ShiftRight,
            Less,
            LessEqual,
            Greater,
            GreaterEqual,
            Equal,
            NotEqual,
            BitAnd,
            BitXor,
            BitOr,
            LogicalAnd,
            LogicalOr,
            // C: places in memory (lvalues) ...
            CAddress, // value: the address
            CFrame,   // value: the offset from IX
            Deref,    // left: the pointer
            Member,   // left: the struct; value: the field's offset
            // ... and values
            CRegisters, // value: index of the register list
            AddressOf,  // left: an lvalue
            Cast,       // left: the value; type: the new type
            PointerAdd  // left: pointer, right: count; value: the element size
        };
        Op op;
        int64_t value = 0; // Number, Register (register id), Flag (mask), Condition (index)
        int left = -1;
        int right = -1;
        std::shared_ptr<const CType> type; // C: the value's type; none for a plain number
    };

private:
    EvaluationResult evaluateNode(int index, const Z80Cpu& cpu) const;
    EvaluationResult evaluateCNode(int index, const Z80Cpu& cpu) const;
    // The address of a C lvalue (CAddress, CFrame, Deref, Member).
    EvaluationResult evaluateAddress(int index, const Z80Cpu& cpu) const;
    std::string text_;
    std::vector<Node> nodes_;
    // Registers of C variables kept in registers, lowest byte first.
    std::vector<std::vector<const RegisterDescription*>> registerSets_;
    int root_ = -1;
    friend class ExpressionParser;
};

struct CompileResult {
    std::optional<Expression> expression; // empty on error
    std::string error;                    // "column 5: unknown name 'fo'"
    size_t column = 0;                    // 1-based position of the fault
};

// Sets a register by its name (debugger/registers.h); an error message for an unknown name or a value that
// does not fit (negative values down to -2^(bits-1) are taken as two's
// complement).
std::optional<std::string> writeRegister(Z80Cpu& cpu, std::string_view name, int64_t value);
// Sets or clears one flag bit of F by its name: S Z H PV (or P/V) N C.
std::optional<std::string> writeFlag(Z80Cpu& cpu, std::string_view name, bool set);

} // namespace corvel::debug
