#pragma once

// Source lines <-> addresses, from sdcc's .cdb line records, sdasz80's
// relocated listings (.rst), z80asm's listings and pasmo's label lines.

#include "debuginfo/debug_text.h"
#include "debuginfo/symbol_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvel::debug {

// C lines are preferred over assembly lines where both cover an address.
enum class LineKind { Source, Assembly };

struct SourceLine {
    std::string file;
    int line = 0;
};

// The code of one source line around an address: [start, end).
struct LineRange {
    std::string file;
    int line = 0;
    uint16_t start = 0;
    uint32_t end = 0; // exclusive; at most 0x10000
    LineKind kind = LineKind::Source;
};

// Where a breakpoint on a source line goes.
struct LineAddresses {
    int line = 0;                    // the line actually used (the next one with code)
    std::vector<uint16_t> addresses; // each start of code of that line, ascending
};

class LineTable {
public:
    // A line's code starts at start and runs to the next start of the same
    // kind, or to an end mark, whichever comes first.
    void addStart(const std::string& file, int line, uint16_t start, LineKind kind);
    // A line whose code length is known (listings).
    void addRange(const std::string& file, int line, uint16_t start, uint32_t end, LineKind kind);
    // The code of the line before stops here (end of a function).
    void addEndMark(uint16_t address, LineKind kind);

    std::optional<SourceLine> find(uint16_t address) const;
    std::optional<LineRange> rangeAt(uint16_t address) const;
    // The line, or the next line of that file that has code.
    std::optional<LineAddresses> addressesFor(const std::string& file, int line) const;
    // Every file named, in the order first seen.
    const std::vector<std::string>& files() const { return files_; }
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        uint16_t start;
        uint32_t end; // 0 until known
        int file;     // index in files_; -1 for an end mark
        int line;
        LineKind kind;
    };
    int fileIndex(const std::string& file);
    void finish() const;
    std::optional<Entry> entryAt(uint16_t address, LineKind kind) const;

    std::vector<std::string> files_;
    std::unordered_map<std::string, int> fileIndices_; // files_ by name
    mutable std::vector<Entry> entries_;
    mutable bool finished_ = true;
};

// Where to look for the source files that debug files name without a path:
// beside the debug file first, then these folders. A file found nowhere
// keeps the name as written.
struct SourceSearch {
    std::vector<std::string> folders;
    std::string resolve(const std::string& name, const std::string& debugFile) const;
};

// sdasz80's listing after linking (.rst): each line with bytes covers them.
// The listing names no source file; the listing's source is the file of the
// same base name ending in .asm or .s (sdcc writes NAME.asm).
LoadResult loadSdasListing(const std::string& path, const SourceSearch& search, LineTable& into);
// z80asm's listing (-l): no line numbers; lines follow the source in order,
// with included files and macro expansions marked.
LoadResult loadZ80asmListing(const std::string& path, const SourceSearch& search, LineTable& into);
// pasmo writes no line information: the lines that define a label of its
// symbol file are found in the source (and the files it includes) instead.
// The names the source defines with EQU, DEFL or = go into constants.
LoadResult loadPasmoLabelLines(const std::string& sourcePath, const SymbolTable& pasmoSymbols,
                               const SourceSearch& search, LineTable& into,
                               std::vector<std::string>* constants = nullptr);

} // namespace corvel::debug
