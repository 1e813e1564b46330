/*
 * Builds a SymbolTable from four kinds of symbol file and answers lookups by name and by address.
 * detectSymbolFormat guesses the format from the first non-empty lines, and parseSymbolLines then
 * runs the matching per-format parser over every line and adds each result through add. byName_
 * keeps every accepted name, while the multimap byAddress_ keeps only names that name code.
 * Address lookups (labelsAt, nearestAtOrBelow, describe) therefore never return area starts or
 * names removed by stopNaming, but find still resolves them.
 */
#include "debuginfo/symbol_table.h"

namespace corvel::debug {

// The first address given for a name wins. A repeat returns true only when it agrees with the
// first, so an identical duplicate raises no warning.
bool SymbolTable::add(const std::string& name, uint16_t address, bool namesCode) {
    auto [it, inserted] = byName_.emplace(name, address);
    if (!inserted)
        return it->second == address;
    if (namesCode)
        byAddress_.emplace(address, name);
    return true;
}

void SymbolTable::stopNaming(const std::string& name) {
    auto found = byName_.find(name);
    if (found == byName_.end())
        return;
    // Several names can share one address, so only the entry carrying this name is erased. byName_
    // is left as it is.
    auto [first, last] = byAddress_.equal_range(found->second);
    for (auto it = first; it != last; ++it)
        if (it->second == name) {
            byAddress_.erase(it);
            return;
        }
}

std::optional<uint16_t> SymbolTable::find(std::string_view name) const {
    if (auto it = byName_.find(name); it != byName_.end())
        return it->second;
    // Falls back to the name with a leading underscore, so "main" finds sdcc's "_main".
    if (auto it = byName_.find("_" + std::string(name)); it != byName_.end())
        return it->second;
    return std::nullopt;
}

std::vector<std::string> SymbolTable::labelsAt(uint16_t address) const {
    std::vector<std::string> names;
    auto [first, last] = byAddress_.equal_range(address);
    for (auto it = first; it != last; ++it)
        names.push_back(it->second);
    return names;
}

std::optional<Symbol> SymbolTable::nearestAtOrBelow(uint16_t address, uint16_t maxOffset) const {
    auto it = byAddress_.upper_bound(address);
    if (it == byAddress_.begin())
        return std::nullopt;
    --it;
    // The subtraction is done in int, so it cannot wrap. For example, address 0x1234 with the
    // nearest name at 0x1200 gives an offset of 52, and a maxOffset of 32 yields nothing.
    if (address - it->first > maxOffset)
        return std::nullopt;
    // The first name added at that address, not the last of the multimap's run.
    auto first = byAddress_.lower_bound(it->first);
    return Symbol{first->second, first->first};
}

std::string SymbolTable::describe(uint16_t address, uint16_t maxOffset) const {
    auto symbol = nearestAtOrBelow(address, maxOffset);
    if (!symbol)
        return {};
    if (symbol->address == address)
        return symbol->name;
    // The offset is written in decimal: _main at 0x0100 and address 0x010A give "_main+10".
    return symbol->name + "+" + std::to_string(address - symbol->address);
}

namespace {

bool isSymbolChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$' || c == '?' || c == '@';
}

bool isName(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    for (char c : text)
        if (!isSymbolChar(c))
            return false;
    return true;
}

// The first two whitespace-separated words and what follows them.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        result.push_back(line.substr(start, i - start));
    }
    return result;
}

// pasmo: "name<TAB>EQU 0ABCDH" (the value always in hex with an H suffix).
std::optional<Symbol> pasmoSymbol(std::string_view line) {
    auto w = words(line);
    // Exactly three words are required, so a trailing comment makes the line fail. The H is cut
    // off before parsing, so "0ABCDH" gives 0xABCD.
    if (w.size() != 3 || !isName(w[0]) || !equalsIgnoringCase(w[1], "EQU") || w[2].size() < 2 ||
        (w[2].back() != 'H' && w[2].back() != 'h'))
        return std::nullopt;
    auto value = parseHexDigits(w[2].substr(0, w[2].size() - 1));
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return Symbol{std::string(w[0]), uint16_t(*value)};
}

// z80asm: "name:<TAB>equ $abcd".
std::optional<Symbol> z80asmLabel(std::string_view line) {
    auto w = words(line);
    // At least one character must stand before the colon, and the hex digits after '$' are parsed,
    // so "$abcd" gives 0xABCD.
    if (w.size() != 3 || w[0].size() < 2 || w[0].back() != ':' ||
        !equalsIgnoringCase(w[1], "equ") || w[2].size() < 2 || w[2][0] != '$')
        return std::nullopt;
    std::string_view name = w[0].substr(0, w[0].size() - 1);
    auto value = parseHexDigits(w[2].substr(1));
    if (!isName(name) || !value || *value > 0xFFFF)
        return std::nullopt;
    return Symbol{std::string(name), uint16_t(*value)};
}

// sdld's NoICE file: "DEF name 0xABCD"; LOAD and other commands carry no symbol.
std::optional<Symbol> noiSymbol(std::string_view line) {
    auto w = words(line);
    if (w.size() != 3 || w[0] != "DEF" || !isName(w[1]) || !startsWith(w[2], "0x"))
        return std::nullopt;
    auto value = parseHexDigits(w[2].substr(2));
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return Symbol{std::string(w[1]), uint16_t(*value)};
}

// sdld's map, inside a "Value Global" table: "     00000100  _main   module".
std::optional<Symbol> mapSymbol(std::string_view line) {
    auto w = words(line);
    // The module word is optional. The value has no prefix, and its leading zeros are accepted, so
    // "00000100" gives 0x0100.
    if (w.size() < 2 || w.size() > 3 || !isName(w[1]))
        return std::nullopt;
    auto value = parseHexDigits(w[0]);
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return Symbol{std::string(w[1]), uint16_t(*value)};
}

// sdcc's own records (C$file$line..., A$module$line, G$name$...) carry '$';
// l__AREA is an area's length, not an address; .__.ABS. is the absolute area.
bool isSdccLabel(const std::string& name) {
    return name.find('$') == std::string::npos && !startsWith(name, "l__") && name != ".__.ABS.";
}

// s__AREA is where an area starts: usable, but it names no code.
bool isSdccAreaStart(const std::string& name) { return startsWith(name, "s__"); }

} // namespace

std::optional<SymbolFileFormat> detectSymbolFormat(const std::vector<std::string>& lines) {
    size_t looked = 0;
    for (const std::string& raw : lines) {
        std::string_view line = trim(raw);
        if (line.empty())
            continue;
        if (startsWith(line, "ASxxxx Linker"))
            return SymbolFileFormat::SdccMap;
        if (noiSymbol(line) || startsWith(line, "LOAD "))
            return SymbolFileFormat::SdccNoi;
        if (z80asmLabel(line))
            return SymbolFileFormat::Z80asmLabels;
        if (pasmoSymbol(line))
            return SymbolFileFormat::PasmoSymbols;
        // Gives up after five non-empty lines that match no format; blank lines do not count
        // toward the five.
        if (++looked == 5)
            break;
    }
    return std::nullopt;
}

LoadResult parseSymbolLines(const std::string& path, const std::vector<std::string>& lines,
                            SymbolFileFormat format, SymbolTable& into) {
    LoadResult result;
    size_t symbolLines = 0;
    bool inMapTable = false;
    for (size_t index = 0; index < lines.size(); ++index) {
        std::string_view line = trim(lines[index]);
        int lineNumber = int(index) + 1;
        std::optional<Symbol> symbol;
        switch (format) {
        case SymbolFileFormat::PasmoSymbols:
            if (line.empty())
                continue;
            symbol = pasmoSymbol(line);
            break;
        case SymbolFileFormat::Z80asmLabels:
            if (line.empty())
                continue;
            symbol = z80asmLabel(line);
            break;
        case SymbolFileFormat::SdccNoi:
            if (line.empty() || !startsWith(line, "DEF "))
                continue; // LOAD, and any other NoICE command, names no symbol
            symbol = noiSymbol(line);
            break;
        case SymbolFileFormat::SdccMap:
            // Only the "Value Global" tables list symbols; they run from the
            // dashed line below their heading to the next blank line.
            if (!inMapTable) {
                // Every line before the dashed line, including the table heading, is skipped
                // without a warning.
                inMapTable = startsWith(line, "----- ");
                continue;
            }
            // A page header starting with ASxxxx also closes the table, so the next dashed line
            // must reopen it.
            if (line.empty() || startsWith(line, "ASxxxx")) {
                inMapTable = false;
                continue;
            }
            symbol = mapSymbol(line);
            break;
        }
        // Only lines that reached a parser are warned about; skipped blank lines, NoICE commands
        // and map text outside a table are not.
        if (!symbol) {
            result.warnings.push_back(
                {path, lineNumber, "not a symbol line, skipped: " + std::string(line)});
            continue;
        }
        // Counted before the sdcc filter, so a file whose symbols are all sdcc records still
        // avoids the "no symbols found" error.
        ++symbolLines;
        bool sdcc = format == SymbolFileFormat::SdccNoi || format == SymbolFileFormat::SdccMap;
        if (sdcc && !isSdccLabel(symbol->name))
            continue;
        // Area starts (s__) go into byName_ only, so they can be found by name but are never shown
        // for an address.
        if (!into.add(symbol->name, symbol->address, !(sdcc && isSdccAreaStart(symbol->name))))
            result.warnings.push_back(
                {path, lineNumber,
                 "'" + symbol->name + "' is already defined at another address; kept the first"});
    }
    // The file is an error only when no line parsed as a symbol; warnings alone still leave the
    // symbols loaded.
    if (symbolLines == 0)
        result.error = Diagnostic{path, 0, "no symbols found"};
    return result;
}

} // namespace corvel::debug
