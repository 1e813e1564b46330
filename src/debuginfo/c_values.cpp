/*
 * Formats and walks C values in a memory image, using the types and struct layouts that the .cdb
 * loader built. sizeOf gives a type's byte size, and readLittleEndian reads multi-byte values.
 * formatAt turns one value into text; for arrays and structs other than char arrays it calls
 * summary, which takes up to eight members from childrenOf and formats each one level deeper.
 * childrenOf and childCount let a variables view expand array elements, struct fields and pointer
 * targets a page at a time. Every address is computed as uint16_t, so an offset past 0xFFFF wraps
 * to the start of memory.
 */
#include "debuginfo/c_program_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// C values in memory as the .cdb describes them: sizes, literals, members.

namespace corvel::debug {

namespace {

// The size the .cdb gave, or for inner types (an array's elements) the sum
// of their parts. The budget keeps a self-containing struct from a broken
// file finite.
size_t sizeOf(const CType& type, const CProgramInfo& program, int& budget) {
    // A positive size from the .cdb always wins, even for arrays and structs; only a size of 0 is
    // computed from the parts.
    if (type.size > 0)
        return size_t(type.size);
    // The budget is shared by the whole walk and goes down once for each computed level. Once it
    // is used up, every further level counts as 0 bytes.
    if (--budget < 0)
        return 0;
    switch (type.kind) {
    case CType::Kind::Array:
        // An int[3] whose element has size 2 gives 6. An array with no element type gives 0.
        return type.element ? size_t(type.arrayLength) * sizeOf(*type.element, program, budget) : 0;
    case CType::Kind::Struct: {
        const CStruct* layout = program.findStruct(type.structName);
        if (!layout)
            return 0;
        size_t size = 0;
        // The struct ends where its farthest field ends. For fields at offset 0 (2 bytes) and
        // offset 2 (1 byte), that is 3. Fields sharing an offset give the largest of them.
        for (const CField& field : layout->fields)
            size = std::max(size, size_t(field.offset) + sizeOf(*field.type, program, budget));
        return size;
    }
    case CType::Kind::Pointer:
    case CType::Kind::Function:
        // Code and data addresses are 16 bits.
        return 2;
    default:
        return 0;
    }
}

uint64_t readLittleEndian(const uint8_t* memory, uint16_t address, size_t size) {
    uint64_t value = 0;
    // Reads from the highest byte down, so the first byte ends up lowest: 0x34 then 0x12 gives
    // 0x1234. A size of 0 gives 0.
    for (size_t i = size; i-- > 0;)
        value = value << 8 | memory[uint16_t(address + i)];
    return value;
}

std::string charLiteral(uint8_t c) {
    switch (c) {
    case '\n':
        return "'\\n'";
    case '\r':
        return "'\\r'";
    case '\t':
        return "'\\t'";
    case 0:
        return "'\\0'";
    case '\'':
        return "'\\''";
    case '\\':
        return "'\\\\'";
    }
    // Printable ASCII is shown as itself; any other byte is shown in hex, so 200 becomes '\xc8'.
    if (c >= 32 && c < 127)
        return std::string("'") + char(c) + "'";
    char text[8];
    std::snprintf(text, sizeof text, "'\\x%02x'", c);
    return text;
}

// At most the first 256 characters: an array may be far larger than memory.
std::string stringLiteral(const uint8_t* memory, uint16_t address, size_t length) {
    constexpr size_t Shown = 256;
    std::string text = "\"";
    for (size_t i = 0; i < length; ++i) {
        // The limit is checked before the byte is read, so index 256 is never touched and the text
        // ends with "... instead.
        if (i == Shown)
            return text + "\"...";
        uint8_t c = memory[uint16_t(address + i)];
        // A NUL ends the text as it would in C, even when the array is longer.
        if (c == 0)
            break;
        if (c == '"' || c == '\\')
            text += '\\', text += char(c);
        else if (c >= 32 && c < 127)
            text += char(c);
        else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        }
    }
    return text + "\"";
}

std::string formatAt(const CType& type, uint16_t address, const uint8_t* memory,
                     const CProgramInfo& program, int depth);

std::string summary(const ValueNode& node, const uint8_t* memory, const CProgramInfo& program,
                    int depth) {
    // Only the top level lists its members; a nested array or struct is shown as [...] or {...},
    // which keeps the text short and the recursion one level deep.
    if (depth > 0)
        return node.type->kind == CType::Kind::Array ? "[...]" : "{...}";
    size_t count = childCount(*node.type, program);
    // count is the full number of members, and only the first eight are formatted. If there are
    // more, ", ..." is added.
    auto children = childrenOf(node, memory, program, 0, 8);
    std::string text = node.type->kind == CType::Kind::Array ? "[" : "{";
    for (size_t i = 0; i < children.size(); ++i) {
        if (i)
            text += ", ";
        // Struct members read as name=value, for example {x=1, y=2}; array elements are bare
        // values.
        if (node.type->kind == CType::Kind::Struct)
            text += children[i].name + "=";
        text += formatAt(*children[i].type, children[i].address, memory, program, depth + 1);
    }
    if (count > children.size())
        text += ", ...";
    return text + (node.type->kind == CType::Kind::Array ? "]" : "}");
}

std::string formatAt(const CType& type, uint16_t address, const uint8_t* memory,
                     const CProgramInfo& program, int depth) {
    size_t size = sizeOf(type, program);
    switch (type.kind) {
    case CType::Kind::Char: {
        uint8_t byte = memory[address];
        // The byte 0xFF shows as -1 for a signed char and 255 for an unsigned one, followed by its
        // literal, as in 65 'A'.
        int value = type.isUnsigned ? byte : int(int8_t(byte));
        return std::to_string(value) + " " + charLiteral(byte);
    }
    case CType::Kind::Short:
    case CType::Kind::Int:
    case CType::Kind::Long:
    case CType::Kind::LongLong: {
        uint64_t raw = readLittleEndian(memory, address, size);
        // An unknown size of 0 reads no bytes, so the result is 0.
        if (type.isUnsigned || size == 0)
            return std::to_string(raw);
        unsigned bits = unsigned(size * 8);
        // Sign-extends by shifting the value up to bit 63 and back down. For size 2 and raw
        // 0xFFFE, both shifts are 48, and the result is -2.
        int64_t value = bits >= 64 ? int64_t(raw) : int64_t(raw << (64 - bits)) >> (64 - bits);
        return std::to_string(value);
    }
    case CType::Kind::Float: {
        // A float is always read as 4 bytes, whatever size the type gives, and its bits are copied
        // into a float.
        uint32_t raw = uint32_t(readLittleEndian(memory, address, 4));
        float value;
        std::memcpy(&value, &raw, sizeof value);
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(value));
        return text;
    }
    case CType::Kind::Bit:
        return std::to_string(memory[address] & 1);
    case CType::Kind::Void:
    case CType::Kind::Function:
        // A void or function value has no contents to show, so its address is printed instead.
        return hex16(address);
    case CType::Kind::Pointer:
        return hex16(uint32_t(readLittleEndian(memory, address, 2)));
    case CType::Kind::Array:
        // Only char arrays print as a string; every other array falls through to the member
        // summary.
        if (type.element && type.element->kind == CType::Kind::Char)
            return stringLiteral(memory, address, size_t(type.arrayLength));
        [[fallthrough]];
    case CType::Kind::Struct: {
        // ValueNode holds its type through a shared_ptr, so the type is copied into one.
        auto self = std::make_shared<CType>(type);
        return summary(ValueNode{"", self, address}, memory, program, depth);
    }
    }
    return "?";
}

} // namespace

size_t sizeOf(const CType& type, const CProgramInfo& program) {
    // Each outside call starts with a fresh budget of 1000 computed levels.
    int budget = 1000;
    return sizeOf(type, program, budget);
}

int64_t readScalar(const CType& type, uint16_t address, const uint8_t* memory) {
    // A pointer is 2 bytes. Any other size is clamped to 1..8, so a size of 0 still reads one
    // byte.
    const size_t size = type.kind == CType::Kind::Pointer ? 2 : std::clamp(type.size, 1, 8);
    const uint64_t raw = readLittleEndian(memory, address, size);
    if (type.kind == CType::Kind::Bit)
        return int64_t(raw & 1);
    if (type.isUnsigned || type.kind == CType::Kind::Pointer || size >= 8)
        return int64_t(raw);
    const unsigned bits = unsigned(size * 8);
    // For size 1, raw 0x80 becomes -128.
    return int64_t(raw << (64 - bits)) >> (64 - bits);
}

bool hasChildren(const CType& type) {
    switch (type.kind) {
    case CType::Kind::Array:
        return type.arrayLength > 0;
    case CType::Kind::Struct:
        // A struct always reports children here; childCount gives 0 when its layout is not found.
        return true;
    case CType::Kind::Pointer:
        // A pointer to void or to a function has no target to expand.
        return type.element && type.element->kind != CType::Kind::Void &&
               type.element->kind != CType::Kind::Function;
    default:
        return false;
    }
}

size_t childCount(const CType& type, const CProgramInfo& program) {
    if (!hasChildren(type))
        return 0;
    if (type.kind == CType::Kind::Array)
        return size_t(type.arrayLength);
    if (type.kind == CType::Kind::Struct) {
        const CStruct* layout = program.findStruct(type.structName);
        return layout ? layout->fields.size() : 0;
    }
    return 1;
}

std::vector<ValueNode> childrenOf(const ValueNode& node, const uint8_t* memory,
                                  const CProgramInfo& program, size_t first, size_t limit) {
    std::vector<ValueNode> children;
    const CType& type = *node.type;
    size_t count = childCount(type, program);
    // Produces the children from index first, stopping at count or after limit of them, so a long
    // array can be shown a page at a time.
    for (size_t i = first; i < count && children.size() < limit; ++i) {
        switch (type.kind) {
        case CType::Kind::Array: {
            size_t stride = sizeOf(*type.element, program);
            children.push_back(
                {"[" + std::to_string(i) + "]", type.element, uint16_t(node.address + i * stride)});
            break;
        }
        case CType::Kind::Struct: {
            // findStruct cannot return null here: without a layout, childCount gave 0 and the loop
            // never ran.
            const CField& field = program.findStruct(type.structName)->fields[i];
            children.push_back({field.name, field.type, uint16_t(node.address + field.offset)});
            break;
        }
        default:
            // The one child of a pointer is named "*p" and sits at the address stored in the
            // pointer, so expanding it follows the pointer.
            children.push_back({"*" + node.name, type.element,
                                uint16_t(readLittleEndian(memory, node.address, 2))});
            break;
        }
    }
    return children;
}

std::string formatValue(const CType& type, uint16_t address, const uint8_t* memory,
                        const CProgramInfo& program) {
    return formatAt(type, address, memory, program, 0);
}

} // namespace corvel::debug
