#pragma once

// Everything the toolchains say about a program, loaded from one file named
// explicitly or from the files beside the program.

#include "debuginfo/c_program_info.h"
#include "debuginfo/debug_text.h"
#include "debuginfo/line_table.h"
#include "debuginfo/symbol_table.h"

#include <optional>
#include <string>
#include <vector>

namespace corvel::debug {

enum class DebugFileFormat {
    PasmoSymbols,  // pasmo source.asm out.bin out.sym
    Z80asmLabels,  // z80asm -Lout.lbl
    SdccNoi,       // sdld -j (sdcc --debug writes it): DEF name 0xADDR
    SdccMap,       // sdld -m
    SdccCdb,       // sdcc --debug
    SdasListing,   // sdld -u: NAME.rst
    Z80asmListing, // z80asm -lout.lst
};

const char* formatName(DebugFileFormat format);

struct DebugInfo {
    SymbolTable symbols;
    LineTable lines;
    CProgramInfo program;
    std::vector<std::string> loadedFiles;
    // Where files named without a path are looked for after the debug
    // file's own folder (the C and assembly sources, for instance).
    SourceSearch sourceSearch;
};

// The format from the file's content, with the extension deciding between
// formats whose content looks alike (.lst and .rst listings, .sym files).
std::optional<DebugFileFormat> detectDebugFileFormat(const std::string& path,
                                                     const std::vector<std::string>& lines);

// Reads one file (--symbols FILE); its format is detected. A pasmo symbol
// file also brings the label lines of its source, NAME.asm beside it or in
// one of the sourceSearch folders.
LoadResult loadDebugFile(const std::string& path, DebugInfo& into);

// The files beside a program with its base name: NAME.sym, .lbl, .label,
// .noi, .map, .cdb, .rst, .lst (for rom.bin or rom.hex or rom.ihx). None
// there is no error; each file that is there and fails is one. With a .map,
// the .rst listings of the modules it names are read too.
struct BesideResult {
    std::vector<std::string> loaded;
    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> warnings;
};
BesideResult loadDebugFilesBeside(const std::string& programPath, DebugInfo& into);

} // namespace corvel::debug
