#pragma once

// What sdcc's --debug output (.cdb) says about a C program: functions,
// variables with their types and places, struct layouts and line records.

#include "debuginfo/debug_text.h"
#include "debuginfo/line_table.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvel::debug {

struct CType {
    enum class Kind {
        Char,
        Short,
        Int,
        Long,
        LongLong,
        Float,
        Void,
        Bit,
        Struct,
        Pointer,
        Array,
        Function
    };
    Kind kind = Kind::Int;
    int size = 0; // in bytes, as the .cdb gives it
    bool isUnsigned = false;
    int arrayLength = 0;    // Array
    std::string structName; // Struct
    std::shared_ptr<const CType>
        element; // Pointer: the pointee; Array: the element; Function: the result

    CType() = default;
    CType(const CType&) = default;
    CType& operator=(const CType&) = default;
    // Frees a chain of element types one after another: a file may declare
    // a pointer type thousands of levels deep.
    ~CType();

    // "unsigned int", "struct point*", "char[6]".
    std::string name() const;
    bool isInteger() const {
        return kind == Kind::Char || kind == Kind::Short || kind == Kind::Int ||
               kind == Kind::Long || kind == Kind::LongLong || kind == Kind::Bit;
    }
    bool isScalar() const { return isInteger() || kind == Kind::Pointer; }
};

struct CField {
    std::string name;
    int offset = 0;
    std::shared_ptr<const CType> type;
};

struct CStruct {
    std::string name;
    std::vector<CField> fields;
};

// Where a variable lives, as the .cdb says.
struct CLocation {
    // Port: an sdcc __sfr variable, in the processor's I/O space.
    enum class Kind { Memory, Stack, Registers, Port, Unknown };
    Kind kind = Kind::Unknown;
    uint16_t address = 0;               // Memory; Port: the port number
    int frameOffset = 0;                // Stack: from IX (sdcc's frame pointer)
    std::vector<std::string> registers; // Registers: lowest byte first ("l", "h", "e", ...)
    // Registers with none named: the compiler kept no value anywhere.
    bool optimisedAway() const { return kind == Kind::Registers && registers.empty(); }
};

struct CVariable {
    enum class Scope { Global, FileStatic, Local };
    std::string name;
    Scope scope = Scope::Global;
    std::string module;   // FileStatic and Local
    std::string function; // Local: the function it belongs to (static locals too)
    std::shared_ptr<const CType> type;
    CLocation location;
    // sdcc's nesting level (1: the function's body and parameters) and
    // block number of the declaration.
    int level = 0;
    int block = 0;
    // The compiler's own values (__1310720003 and the like).
    bool isTemporary() const;
};

// The block a C line record places its code in.
struct CLineScope {
    uint16_t address = 0;
    int level = 0;
    int block = 0;
};

struct CFunction {
    std::string name;
    std::string module;
    bool isStatic = false;
    uint16_t start = 0;
    uint32_t end = 0; // exclusive; 0 when the .cdb has no end record
    std::string file; // the C file of its lines, when they are known
};

class CProgramInfo {
public:
    const std::vector<CFunction>& functions() const { return functions_; }
    const std::vector<CVariable>& variables() const { return variables_; }
    // Globals and file statics (locals have Scope::Local).
    std::vector<const CVariable*> globals() const;
    // The function's parameters and locals, static locals included.
    std::vector<const CVariable*> localsOf(const std::string& function) const;
    // The locals of the function at pc that are in scope at its current
    // line: the innermost of each name, without the compiler's temporaries
    // or the copies of inlined functions (their blocks have no line, so
    // where their values live is not known).
    std::vector<const CVariable*> localsInScope(uint16_t pc) const;
    // A global or file static by name (a module's own static first).
    const CVariable* findGlobal(const std::string& name, const std::string& module = {}) const;
    const CFunction* functionAt(uint16_t address) const;
    const CFunction* findFunction(const std::string& name) const;
    const CStruct* findStruct(const std::string& name) const;

    // Reads a .cdb; its line records go into lines (C lines as Source,
    // assembly lines as Assembly, files resolved with search).
    friend LoadResult loadCdb(const std::string& path, const SourceSearch& search,
                              CProgramInfo& into, LineTable& lines);

private:
    bool blockEncloses(int outer, int inner) const;

    std::vector<CFunction> functions_;
    std::vector<CVariable> variables_;
    std::map<std::string, CStruct> structs_;
    std::vector<CLineScope> lineScopes_; // by address
    std::map<int, int> blockLevels_;     // block -> nesting level
};

LoadResult loadCdb(const std::string& path, const SourceSearch& search, CProgramInfo& into,
                   LineTable& lines);

// One node of a value tree, for a debugger's variables view: a variable, an
// array element, a struct field or a pointer's target.
struct ValueNode {
    std::string name;
    std::shared_ptr<const CType> type;
    uint16_t address = 0;
};

// The value as text: numbers in decimal (char also as 'c'), pointers in hex,
// char arrays as a string, other arrays and structs as a short summary.
std::string formatValue(const CType& type, uint16_t address, const uint8_t* memory,
                        const CProgramInfo& program);
// Elements of an array, fields of a struct, the target of a pointer (one
// node, "*name"); none for the rest. At most limit nodes, from first.
std::vector<ValueNode> childrenOf(const ValueNode& node, const uint8_t* memory,
                                  const CProgramInfo& program, size_t first = 0,
                                  size_t limit = 256);
bool hasChildren(const CType& type);
// The size in bytes (the .cdb's, or the sum of the parts for inner types).
size_t sizeOf(const CType& type, const CProgramInfo& program);
// An integer, char or pointer in memory, sign-extended as its type says.
int64_t readScalar(const CType& type, uint16_t address, const uint8_t* memory);
// The number of children childrenOf can give.
size_t childCount(const CType& type, const CProgramInfo& program);

} // namespace corvel::debug
