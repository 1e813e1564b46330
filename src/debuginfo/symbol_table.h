#pragma once

// Labels of a program: name -> address and address -> names, read from the
// symbol files that pasmo, z80asm and sdcc's linker write.

#include "debuginfo/debug_text.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::debug {

struct Symbol {
    std::string name;
    uint16_t address = 0;
};

// Names are case-sensitive, as all three toolchains treat labels by default.
class SymbolTable {
public:
    // False (and nothing changes) when the name is already there with another
    // address; the same name at the same address is accepted once. A name
    // that does not name code (a constant, an area's start, a port) is
    // found by name but never names an address.
    bool add(const std::string& name, uint16_t address, bool namesCode = true);
    // The name stays usable, but names no address any more.
    void stopNaming(const std::string& name);

    // The exact name; failing that, sdcc's "_name" for a C name ("main"
    // finds "_main") when no label is spelled "main".
    std::optional<uint16_t> find(std::string_view name) const;
    // Every name of code at this address, in the order they were added.
    std::vector<std::string> labelsAt(uint16_t address) const;
    // The label at or nearest below the address, at most maxOffset below.
    std::optional<Symbol> nearestAtOrBelow(uint16_t address, uint16_t maxOffset = 0xFFFF) const;
    // "name" or "name+offset" (decimal offset) for the nearest label, or an
    // empty string when none is within maxOffset.
    std::string describe(uint16_t address, uint16_t maxOffset = 0xFFFF) const;

    size_t size() const { return byName_.size(); }
    bool empty() const { return byName_.empty(); }
    const std::map<std::string, uint16_t, std::less<>>& byName() const { return byName_; }

private:
    std::map<std::string, uint16_t, std::less<>> byName_;
    std::multimap<uint16_t, std::string> byAddress_;
};

enum class SymbolFileFormat { PasmoSymbols, Z80asmLabels, SdccNoi, SdccMap };

// Reads the lines of one symbol file into the table (path only names the
// file in messages; loadDebugFile in debug_info.h reads the file). Lines that
// do not fit the format are skipped with a warning; a file with no symbol
// line at all is an error.
LoadResult parseSymbolLines(const std::string& path, const std::vector<std::string>& lines,
                            SymbolFileFormat format, SymbolTable& into);

// The format a symbol file is in, from its first meaningful line.
std::optional<SymbolFileFormat> detectSymbolFormat(const std::vector<std::string>& lines);

} // namespace corvel::debug
