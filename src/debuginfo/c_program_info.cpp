/*
 * Loads a compiler's .cdb debug file into a CProgramInfo and a LineTable, and answers the
 * debugger's questions about C variables, functions, scopes and types. loadCdb reads one "X:body"
 * record per line. S:, F: and T: records become variables, functions and struct layouts, and L:
 * records feed the line table, the line scopes and maps of symbol addresses and function ends.
 * Only after the whole file is read does a second pass give addresses to variables and functions,
 * collect block levels and sort the line scopes, so records may come in any order. The query
 * methods then search these containers. localsInScope joins lineScopes_ and blockLevels_ through
 * blockEncloses. CType nodes form chains through element, which name() and the destructor walk
 * without recursion.
 */
#include "debuginfo/c_program_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvel::debug {

// Frees a long element chain one node at a time. While this object holds the only reference to the
// next node, it takes that node's element before the node dies, so no destructor recurses into the
// next. The walk stops at a node still shared elsewhere.
CType::~CType() {
    std::shared_ptr<const CType> next = std::move(element);
    while (next && next.use_count() == 1) {
        std::shared_ptr<const CType> after = std::move(std::const_pointer_cast<CType>(next)->element);
        next = std::move(after);
    }
}

namespace {

// Names only non-derived kinds. name() stops its walk at the first one of these, so Pointer, Array
// and Function never reach this switch from there.
std::string baseName(const CType& type) {
    using Kind = CType::Kind;
    switch (type.kind) {
    // sdcc's plain char is unsigned: a signed one was declared so.
    case Kind::Char:
        return type.isUnsigned ? "unsigned char" : "signed char";
    case Kind::Short:
        return type.isUnsigned ? "unsigned short" : "short";
    case Kind::Int:
        return type.isUnsigned ? "unsigned int" : "int";
    case Kind::Long:
        return type.isUnsigned ? "unsigned long" : "long";
    case Kind::LongLong:
        return type.isUnsigned ? "unsigned long long" : "long long";
    case Kind::Float:
        return "float";
    case Kind::Void:
        return "void";
    case Kind::Bit:
        return "_Bool";
    case Kind::Struct:
        return "struct " + type.structName;
    default:
        return "?";
    }
}

} // namespace

// Built by walking down the element chain (no recursion: the chain may be
// very long): "char*" for a pointer, "char[10][61]" for nested arrays.
std::string CType::name() const {
    // The walk records each derived layer outermost first, and the loop at the end appends them
    // innermost first. Pointer→Array(10)→char gives suffixes "*", "[10]" and the result "unsigned
    // char[10]*". Consecutive arrays share one suffix, so Array(10)→Array(61) yields "[10][61]".
    std::vector<std::string> suffixes; // outermost first
    std::string base = "?";
    const CType* at = this;
    while (at) {
        if (at->kind == Kind::Pointer || at->kind == Kind::Function) {
            suffixes.push_back(at->kind == Kind::Pointer ? "*" : "()");
            // Stays the base only if the chain ends here, with no element after the pointer or
            // function.
            base = "void"; // a pointer or function without its element type
            at = at->element.get();
        } else if (at->kind == Kind::Array) {
            std::string dimensions;
            for (; at && at->kind == Kind::Array; at = at->element.get())
                dimensions += "[" + std::to_string(at->arrayLength) + "]";
            suffixes.push_back(dimensions);
            base = "?";
        } else {
            base = baseName(*at);
            break;
        }
    }
    for (auto it = suffixes.rbegin(); it != suffixes.rend(); ++it)
        base += *it;
    return base;
}

// "__12" counts as temporary; "__" fails the length test and "__a1" fails the digit test.
bool CVariable::isTemporary() const {
    // sdcc's own: __ followed by digits (iTemps kept for inlined calls).
    return name.size() > 2 && name[0] == '_' && name[1] == '_' &&
           name.find_first_not_of("0123456789", 2) == std::string::npos;
}

namespace {

using TypePtr = std::shared_ptr<const CType>;

// Splits "a,(b,c),d" at the commas outside parentheses and brackets.
std::vector<std::string_view> splitTopLevel(std::string_view text, char separator) {
    // One depth counter serves both bracket kinds. "R,0,0,[r2,r3]" splits into "R", "0", "0" and
    // "[r2,r3]", keeping the register list whole. Empty text yields one empty part.
    std::vector<std::string_view> parts;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(' || c == '[')
            ++depth;
        else if (c == ')' || c == ']')
            --depth;
        else if (c == separator && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The position of the parenthesis that closes the one at open, or npos.
size_t closingParen(std::string_view text, size_t open) {
    // Expects text[open] to be '('. Nested pairs raise and lower depth, and the first ')' that
    // brings it back to zero is the answer.
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

// "{size}DA4d,SI:U" (without the outer parentheses) into a type.
std::optional<TypePtr> parseType(std::string_view text, std::string& error) {
    // Traces "{2}DG,SC:U": size 2, unsigned, chain "DG","SC". The base SC becomes a 1-byte char,
    // then DG wraps it in a pointer. Any sign text other than "U" means signed.
    size_t closeBrace = text.find('}');
    if (text.empty() || text[0] != '{' || closeBrace == std::string_view::npos) {
        error = "type without {size}";
        return std::nullopt;
    }
    auto size = parseDecimal(text.substr(1, closeBrace - 1));
    size_t colon = text.rfind(':');
    if (!size || colon == std::string_view::npos || colon < closeBrace) {
        error = "type without size or sign";
        return std::nullopt;
    }
    bool isUnsigned = text.substr(colon + 1) == "U";
    auto chain = split(text.substr(closeBrace + 1, colon - closeBrace - 1), ',');
    if (chain.empty() || chain.back().size() < 2 || chain.back()[0] != 'S') {
        error = "type without a base type";
        return std::nullopt;
    }
    std::string_view base = chain.back();
    auto type = std::make_shared<CType>();
    type->isUnsigned = isUnsigned;
    if (base == "SC") {
        type->kind = CType::Kind::Char, type->size = 1;
    } else if (base == "SS") {
        type->kind = CType::Kind::Short, type->size = 2;
    } else if (base == "SI") {
        type->kind = CType::Kind::Int, type->size = 2;
    } else if (base == "SL") {
        type->kind = CType::Kind::Long, type->size = 4;
    } else if (base == "SLL" || base == "SQ") {
        type->kind = CType::Kind::LongLong, type->size = 8;
    } else if (base == "SF") {
        type->kind = CType::Kind::Float, type->size = 4;
    } else if (base == "SV") {
        type->kind = CType::Kind::Void, type->size = 0;
    } else if (base == "SX" || startsWith(base, "SB")) {
        type->kind = CType::Kind::Bit, type->size = 1;
    } else if (startsWith(base, "ST")) {
        type->kind = CType::Kind::Struct;
        type->structName = std::string(base.substr(2));
    } else {
        error = "unknown base type '" + std::string(base) + "'";
        return std::nullopt;
    }
    TypePtr result = type;
    // Wraps from the declarator nearest the base outward, so the first declarator in the text
    // becomes the outermost node.
    for (size_t i = chain.size() - 1; i-- > 0;) {
        std::string_view declarator = chain[i];
        auto wrapped = std::make_shared<CType>();
        wrapped->element = result;
        // "DA4d" passes the checks, and substr(2, size-3) takes "4" as the length.
        if (startsWith(declarator, "DA") && declarator.size() > 3 && declarator.back() == 'd') {
            auto length = parseDecimal(declarator.substr(2, declarator.size() - 3));
            if (!length || *length < 0) {
                error = "bad array length '" + std::string(declarator) + "'";
                return std::nullopt;
            }
            wrapped->kind = CType::Kind::Array;
            wrapped->arrayLength = int(*length);
        } else if (declarator == "DF") {
            wrapped->kind = CType::Kind::Function;
        } else if (declarator.size() == 2 && declarator[0] == 'D') {
            // Every other two-letter declarator starting with D becomes a 2-byte pointer.
            wrapped->kind = CType::Kind::Pointer; // DG, DC, DX, DD, DI, DP: all 16-bit here
            wrapped->size = 2;
        } else {
            error = "unknown declarator '" + std::string(declarator) + "'";
            return std::nullopt;
        }
        result = wrapped;
    }
    // Only the outermost node takes the braced size. In "{20}DA2d,DA10d,SC:U" the outer array gets
    // 20 and the inner one is untouched. Plain base types keep their fixed size, and structs take
    // the braced one because their base sets none.
    if (result != type || type->kind == CType::Kind::Struct)
        std::const_pointer_cast<CType>(result)->size = int(*size);
    return result;
}

// "1_0" (level and sub-level) or "1": the level.
std::optional<int> levelOf(std::string_view text) {
    // Reads "1_0" as 1. Text that is not a number, or that falls outside 0..999999, gives nothing.
    auto level = parseDecimal(text.substr(0, text.find('_')));
    return level && *level >= 0 && *level < 1000000 ? std::optional<int>(int(*level)) : std::nullopt;
}

// A block number, or nothing for one that is none.
std::optional<int> blockOf(std::string_view text) {
    // The bounds ensure the block number fits an int.
    auto block = parseDecimal(text);
    return block && *block >= 0 && *block <= INT32_MAX ? std::optional<int>(int(*block)) : std::nullopt;
}

// "scope$name$level$block(type)": the name record of S:, F: and T: fields.
struct NameRecord {
    std::string scope;
    std::string name;
    int level = 0; // "1_0": the level before the underscore
    int block = 0;
    TypePtr type;
    // A view into the text that was parsed, valid only while that text lives.
    std::string_view rest; // after the type's closing parenthesis
};

std::optional<NameRecord> parseNameRecord(std::string_view text, std::string& error) {
    // Traces "Lmain.f$x$1_0$2({2}SI:S),B,1,-4": parts "Lmain.f","x","1_0","2", a signed int type
    // and rest ",B,1,-4". With fewer than four parts, level and block stay 0, and an unreadable
    // level or block also becomes 0.
    size_t open = text.find('(');
    size_t close = open == std::string_view::npos ? open : closingParen(text, open);
    if (close == std::string_view::npos) {
        error = "no type in parentheses";
        return std::nullopt;
    }
    auto parts = split(text.substr(0, open), '$');
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) {
        error = "no scope$name";
        return std::nullopt;
    }
    auto type = parseType(text.substr(open + 1, close - open - 1), error);
    if (!type)
        return std::nullopt;
    NameRecord record{std::string(parts[0]), std::string(parts[1]), 0, 0, *type,
                      text.substr(close + 1)};
    if (parts.size() >= 4) {
        record.level = levelOf(parts[2]).value_or(0);
        record.block = blockOf(parts[3]).value_or(0);
    }
    return record;
}

// "Lmodule.function" or "Lfunction" (older sdcc) into module and function.
void splitLocalScope(const std::string& scope, std::string& module, std::string& function) {
    // "Lmain.f" gives module "main" and function "f". rfind splits at the last dot. "Lf" gives an
    // empty module. The scope is never empty here because parseNameRecord requires a scope part.
    std::string body = scope.substr(1);
    size_t dot = body.rfind('.');
    module = dot == std::string::npos ? std::string() : body.substr(0, dot);
    function = dot == std::string::npos ? body : body.substr(dot + 1);
}

} // namespace

// Returns both program-wide and file-static variables, as pointers into variables_.
std::vector<const CVariable*> CProgramInfo::globals() const {
    std::vector<const CVariable*> result;
    for (const CVariable& variable : variables_)
        if (variable.scope != CVariable::Scope::Local)
            result.push_back(&variable);
    return result;
}

// Matches on the function name alone, in file order, ignoring the module.
std::vector<const CVariable*> CProgramInfo::localsOf(const std::string& function) const {
    std::vector<const CVariable*> result;
    for (const CVariable& variable : variables_)
        if (variable.scope == CVariable::Scope::Local && variable.function == function)
            result.push_back(&variable);
    return result;
}

// A file static of the caller's module is returned at once. Otherwise the first global wins. A
// file static of another module is kept only until any later candidate replaces it, so with no
// global the last such static is returned.
const CVariable* CProgramInfo::findGlobal(const std::string& name,
                                          const std::string& module) const {
    const CVariable* found = nullptr;
    for (const CVariable& variable : variables_) {
        if (variable.scope == CVariable::Scope::Local || variable.name != name)
            continue;
        if (variable.scope == CVariable::Scope::FileStatic && variable.module == module)
            return &variable;
        if (!found || found->scope == CVariable::Scope::FileStatic)
            found = &variable;
    }
    return found;
}

// Blocks are numbered as they open, inner ones after their outer one, so
// outer encloses inner unless a block between them is at outer's level or
// above (outer had closed by then).
bool CProgramInfo::blockEncloses(int outer, int inner) const {
    // blockLevels_ is ordered by block number. With levels {2:2, 3:2, 4:3}, blockEncloses(2,4)
    // meets block 3 at level 2 and fails, because block 2 had closed. blockEncloses(3,4) meets
    // only block 4 at level 3 and succeeds. An outer block with no level never encloses.
    if (outer == inner)
        return true;
    auto outerLevel = blockLevels_.find(outer);
    if (outer > inner || outerLevel == blockLevels_.end())
        return false;
    for (auto it = std::next(outerLevel); it != blockLevels_.end() && it->first <= inner; ++it)
        if (it->second <= outerLevel->second)
            return false;
    return true;
}

// Needs lineScopes_ sorted by address, which loadCdb does. With no line record inside the function
// at or before pc, only variables at level 1 or below are shown. Temporaries are always left out.
std::vector<const CVariable*> CProgramInfo::localsInScope(uint16_t pc) const {
    std::vector<const CVariable*> result;
    const CFunction* function = functionAt(pc);
    if (!function)
        return result;
    // The block of the line record at or before pc, within the function.
    auto after = std::upper_bound(lineScopes_.begin(), lineScopes_.end(), pc,
                                  [](uint16_t at, const CLineScope& s) { return at < s.address; });
    std::optional<int> block;
    if (after != lineScopes_.begin() && std::prev(after)->address >= function->start)
        block = std::prev(after)->block;
    for (const CVariable* variable : localsOf(function->name)) {
        if (variable->isTemporary())
            continue;
        // Parameters and the body's own variables are in scope throughout.
        bool inScope = variable->level <= 1 || (block && blockEncloses(variable->block, *block));
        if (!inScope)
            continue;
        // One of a name: the innermost declaration hides the outer ones.
        auto same = std::find_if(result.begin(), result.end(), [&](const CVariable* shown) {
            return shown->name == variable->name;
        });
        if (same == result.end())
            result.push_back(variable);
        else if (variable->level > (*same)->level)
            *same = variable;
    }
    return result;
}

// A linear search over half-open [start, end) ranges; where ranges overlap, the earliest function
// in the file wins.
const CFunction* CProgramInfo::functionAt(uint16_t address) const {
    for (const CFunction& function : functions_)
        if (address >= function.start && address < function.end)
            return &function;
    return nullptr;
}

const CFunction* CProgramInfo::findFunction(const std::string& name) const {
    for (const CFunction& function : functions_)
        if (function.name == name)
            return &function;
    return nullptr;
}

// Looked up by the name taken from the T: record, not by module.
const CStruct* CProgramInfo::findStruct(const std::string& name) const {
    auto it = structs_.find(name);
    return it == structs_.end() ? nullptr : &it->second;
}

// Adds to into and lines without clearing them. An unreadable file returns an error and adds
// nothing. A bad record only adds a warning with its line number and is skipped.
LoadResult loadCdb(const std::string& path, const SourceSearch& search, CProgramInfo& into,
                   LineTable& lines) {
    std::string readError;
    auto text = readTextLines(path, readError);
    if (!text)
        return LoadResult{Diagnostic{path, 0, readError}, {}};
    LoadResult result;
    // Addresses of symbols ("G$name", "Fmodule$name", "Lmodule.f$name") and
    // function ends, from the L: records; applied once everything is read.
    std::map<std::string, uint16_t> symbolAddress;
    std::map<std::string, uint16_t> functionEnd;
    std::map<std::string, std::string> resolvedFiles;
    std::vector<std::pair<uint16_t, std::string>> cLineFiles;
    // Calls search.resolve once per file name. The returned reference stays valid because map
    // nodes do not move when later names are added.
    auto resolved = [&](const std::string& name) -> const std::string& {
        auto it = resolvedFiles.find(name);
        if (it == resolvedFiles.end())
            it = resolvedFiles.emplace(name, search.resolve(name, path)).first;
        return it->second;
    };
    size_t records = 0;
    for (size_t index = 0; index < text->size(); ++index) {
        std::string_view line = trim((*text)[index]);
        int lineNumber = int(index) + 1;
        if (line.empty())
            continue;
        auto warn = [&](const std::string& message) {
            result.warnings.push_back({path, lineNumber, message + ", skipped"});
        };
        // Only lines of the form "X:..." count as records. The count decides below whether the
        // file held any debug data.
        if (line.size() < 2 || line[1] != ':') {
            warn("not a debug record");
            continue;
        }
        ++records;
        std::string_view body = line.substr(2);
        std::string error;
        switch (line[0]) {
        case 'M':
            break; // module name: every record names its scope itself
        case 'S': {
            auto record = parseNameRecord(body, error);
            if (!record) {
                warn("bad symbol record: " + error);
                break;
            }
            // ,space,onStack,offset[,[registers]]
            auto fields = splitTopLevel(record->rest.substr(record->rest.empty() ? 0 : 1), ',');
            if (record->rest.empty() || fields.size() < 3) {
                warn("symbol record without its place");
                break;
            }
            if (record->type->kind == CType::Kind::Function)
                break; // the function's own symbol: F: describes it
            if (startsWith(record->name, "sloc"))
                break; // the compiler's spill locations, not the program's variables
            CVariable variable;
            variable.name = record->name;
            variable.type = record->type;
            variable.level = record->level;
            variable.block = record->block;
            if (record->scope == "G") {
                variable.scope = CVariable::Scope::Global;
            } else if (record->scope[0] == 'F') {
                variable.scope = CVariable::Scope::FileStatic;
                variable.module = record->scope.substr(1);
            } else if (record->scope[0] == 'L') {
                variable.scope = CVariable::Scope::Local;
                splitLocalScope(record->scope, variable.module, variable.function);
            } else {
                warn("unknown scope '" + record->scope + "'");
                break;
            }
            std::string_view space = fields[0];
            auto onStack = parseDecimal(fields[1]);
            auto offset = parseDecimal(fields[2]);
            // Tried in order: a register list, a stack slot with a readable offset, an I-space
            // port, and otherwise memory whose address is not yet known.
            if (space == "R" && fields.size() >= 4 && fields[3].size() >= 2 &&
                fields[3][0] == '[') {
                variable.location.kind = CLocation::Kind::Registers;
                for (std::string_view reg : split(fields[3].substr(1, fields[3].size() - 2), ','))
                    variable.location.registers.emplace_back(trim(reg));
            } else if (onStack && *onStack == 1 && offset) {
                variable.location.kind = CLocation::Kind::Stack;
                variable.location.frameOffset = int(*offset);
            } else if (space == "I") {
                // The port number comes from the L: record of this name.
                variable.location.kind = CLocation::Kind::Port;
            } else {
                // Memory: the address comes from the L: record of this name.
                variable.location.kind = CLocation::Kind::Unknown;
            }
            // Variables are stored before any address is known; the pass after the loop fills in
            // memory and port addresses.
            into.variables_.push_back(std::move(variable));
            break;
        }
        case 'F': {
            auto record = parseNameRecord(body, error);
            if (!record) {
                warn("bad function record: " + error);
                break;
            }
            CFunction function;
            function.name = record->name;
            // A scope such as "Fmain" marks the function static in module "main"; "G" marks it
            // global with no module.
            function.isStatic = record->scope != "G";
            function.module = function.isStatic ? record->scope.substr(1) : std::string();
            into.functions_.push_back(std::move(function));
            break;
        }
        case 'T': {
            // T:Fmodule$name[({offset}S:S$field$level$block(type),Z,0,0)...]
            size_t open = body.find('[');
            auto head = split(body.substr(0, open), '$');
            // The head must be exactly "Fmodule$name". The field list must close with ']'.
            if (open == std::string_view::npos || body.back() != ']' || head.size() != 2) {
                warn("bad struct record");
                break;
            }
            CStruct layout;
            layout.name = std::string(head[1]);
            std::string_view list = body.substr(open + 1, body.size() - open - 2);
            bool good = true;
            // Each field is one parenthesised "{offset}S:name record" with nothing between fields.
            // Any bad field stops the loop and drops the whole struct.
            for (size_t at = 0; at < list.size() && good;) {
                size_t close = list[at] == '(' ? closingParen(list, at) : std::string_view::npos;
                std::string_view field = close == std::string_view::npos
                                             ? std::string_view()
                                             : list.substr(at + 1, close - at - 1);
                size_t brace = field.find('}');
                auto offset = field.size() > 2 && field[0] == '{' && brace != std::string_view::npos
                                  ? parseDecimal(field.substr(1, brace - 1))
                                  : std::nullopt;
                // The field's own name record follows "S:" after the offset.
                std::optional<NameRecord> member;
                if (offset && field.substr(brace + 1, 2) == "S:")
                    member = parseNameRecord(field.substr(brace + 3), error);
                if (!member) {
                    good = false;
                    break;
                }
                layout.fields.push_back({member->name, int(*offset), member->type});
                at = close + 1;
            }
            // error stays empty when the offset or the parentheses failed, so the warning then has
            // no detail.
            if (!good) {
                warn("bad field in struct '" + layout.name + "'" +
                     (error.empty() ? "" : ": " + error));
                break;
            }
            // emplace keeps the first layout of a name and ignores later ones.
            into.structs_.emplace(layout.name, std::move(layout));
            break;
        }
        case 'L': {
            size_t colon = body.rfind(':');
            auto address =
                colon == std::string_view::npos ? std::nullopt : parseHexDigits(body.substr(colon + 1));
            if (!address || *address > 0xFFFF) {
                warn("line record without an address");
                break;
            }
            std::string_view key = body.substr(0, colon);
            auto parts = split(key, '$');
            if (startsWith(key, "C$") && parts.size() >= 3) {
                auto lineNo = parseDecimal(parts[2]);
                if (!lineNo || *lineNo <= 0) {
                    warn("bad C line number");
                    break;
                }
                const std::string& file = resolved(std::string(parts[1]));
                lines.addStart(file, int(*lineNo), uint16_t(*address), LineKind::Source);
                cLineFiles.emplace_back(uint16_t(*address), file);
                auto level = parts.size() >= 5 ? levelOf(parts[3]) : std::nullopt;
                auto block = parts.size() >= 5 ? blockOf(parts[4]) : std::nullopt;
                // The line is still added when level or block is missing; only its scope is lost.
                if (level && block)
                    into.lineScopes_.push_back({uint16_t(*address), *level, *block});
            } else if (startsWith(key, "A$") && parts.size() == 3) {
                auto lineNo = parseDecimal(parts[2]);
                if (!lineNo || *lineNo <= 0) {
                    warn("bad assembly line number");
                    break;
                }
                lines.addStart(resolved(std::string(parts[1]) + ".asm"), int(*lineNo),
                               uint16_t(*address), LineKind::Assembly);
            } else if (key.size() > 1 && key[0] == 'X' && parts.size() >= 2) {
                // "XG$main$0$0" gives the key "G$main", the same form the function loop builds, so
                // start and end meet under one key.
                functionEnd[std::string(parts[0].substr(1)) + "$" + std::string(parts[1])] =
                    uint16_t(*address);
            } else if (parts.size() >= 2) {
                // "G$counter$0$0" is stored as "G$counter" and "Lmain.f$x$1_0$2" as "Lmain.f$x". A
                // later record with the same key replaces the earlier one.
                symbolAddress[std::string(parts[0]) + "$" + std::string(parts[1])] =
                    uint16_t(*address);
            } else {
                warn("unknown line record");
            }
            break;
        }
        default:
            warn("unknown record type '" + std::string(1, line[0]) + "'");
            break;
        }
    }
    // A file with no records added nothing to into or lines, so it is reported as an error rather
    // than as an empty program.
    if (records == 0) {
        result.error = Diagnostic{path, 0, "no debug records found"};
        return result;
    }

    for (CVariable& variable : into.variables_) {
        if (variable.scope == CVariable::Scope::Local && variable.level > 0) {
            // A block's level as its declarations give it; line records
            // may name a block one level off.
            auto [level, added] = into.blockLevels_.emplace(variable.block, variable.level);
            if (!added)
                level->second = std::min(level->second, variable.level);
        }
        const bool port = variable.location.kind == CLocation::Kind::Port;
        if (variable.location.kind != CLocation::Kind::Unknown && !port)
            continue;
        // Rebuilds the key under which the L: record stored this symbol, for example "Lmain.f$x"
        // or "Fmain$counter".
        std::string scope = variable.scope == CVariable::Scope::Global       ? "G"
                            : variable.scope == CVariable::Scope::FileStatic ? "F" + variable.module
                            : variable.module.empty()
                                ? "L" + variable.function
                                : "L" + variable.module + "." + variable.function;
        if (auto it = symbolAddress.find(scope + "$" + variable.name); it != symbolAddress.end()) {
            variable.location.kind = port ? CLocation::Kind::Port : CLocation::Kind::Memory;
            variable.location.address = it->second;
        } else if (port) {
            // A port with no L: record has no number, so it falls back to Unknown; memory without
            // one was already Unknown.
            variable.location.kind = CLocation::Kind::Unknown;
        }
    }
    // stable_sort keeps file order among equal addresses, so upper_bound in localsInScope picks
    // the last record written for an address.
    std::stable_sort(into.lineScopes_.begin(), into.lineScopes_.end(),
                     [](const CLineScope& a, const CLineScope& b) { return a.address < b.address; });
    for (const CLineScope& scope : into.lineScopes_)
        into.blockLevels_.emplace(scope.block, scope.level);
    std::sort(cLineFiles.begin(), cLineFiles.end());
    // A function with no address record gets only a line-0 warning, and its fields stay as they
    // were.
    for (CFunction& function : into.functions_) {
        std::string key = (function.isStatic ? "F" + function.module : "G") + "$" + function.name;
        auto start = symbolAddress.find(key);
        if (start == symbolAddress.end()) {
            result.warnings.push_back({path, 0, "function '" + function.name + "' has no address"});
            continue;
        }
        function.start = start->second;
        if (auto end = functionEnd.find(key); end != functionEnd.end()) {
            // The end record marks the return instruction: one byte past it.
            function.end = uint32_t(end->second) + 1;
            lines.addEndMark(uint16_t(std::min<uint32_t>(function.end, 0xFFFF)), LineKind::Source);
        }
        // Takes the first C line at or after start. When end is not above start, the limit becomes
        // start+1, so only a line exactly at start counts. With start 0x200 and end 0, the limit
        // is 0x201.
        auto firstLine = std::lower_bound(cLineFiles.begin(), cLineFiles.end(),
                                          std::pair<uint16_t, std::string>{function.start, {}});
        if (firstLine != cLineFiles.end() &&
            firstLine->first < std::max<uint32_t>(function.end, function.start + 1))
            function.file = firstLine->second;
    }
    return result;
}

} // namespace corvel::debug
