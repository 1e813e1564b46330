#include "debuginfo/line_table.h"

#include <algorithm>
#include <map>

namespace corvel::debug {

int LineTable::fileIndex(const std::string& file) {
    auto [it, added] = fileIndices_.emplace(file, int(files_.size()));
    if (added)
        files_.push_back(file);
    return it->second;
}

void LineTable::addStart(const std::string& file, int line, uint16_t start, LineKind kind) {
    entries_.push_back({start, 0, fileIndex(file), line, kind});
    finished_ = false;
}

void LineTable::addRange(const std::string& file, int line, uint16_t start, uint32_t end,
                         LineKind kind) {
    entries_.push_back({start, std::min<uint32_t>(std::max<uint32_t>(end, start + 1u), 0x10000),
                        fileIndex(file), line, kind});
    finished_ = false;
}

void LineTable::addEndMark(uint16_t address, LineKind kind) {
    entries_.push_back({address, uint32_t(address) + 1, -1, 0, kind});
    finished_ = false;
}

// Sorts by kind and address and gives every open-ended start its end.
void LineTable::finish() const {
    if (finished_)
        return;
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.start < b.start;
    });
    // From the end, so that many starts at one address cost no more than
    // many addresses: above is the next higher start of the same kind.
    std::optional<uint32_t> above;
    for (size_t i = entries_.size(); i-- > 0;) {
        Entry& entry = entries_[i];
        if (i + 1 < entries_.size()) {
            const Entry& next = entries_[i + 1];
            if (next.kind != entry.kind)
                above.reset();
            else if (next.start > entry.start)
                above = next.start;
        }
        if (entry.end == 0)
            entry.end = above.value_or(uint32_t(entry.start) + 1);
    }
    finished_ = true;
}

std::optional<LineTable::Entry> LineTable::entryAt(uint16_t address, LineKind kind) const {
    finish();
    auto byKindAndStart = [](const Entry& entry, std::pair<LineKind, uint16_t> key) {
        return entry.kind != key.first ? entry.kind < key.first : entry.start < key.second;
    };
    auto firstAfter = std::lower_bound(entries_.begin(), entries_.end(),
                                       std::pair{kind, uint16_t(address)}, byKindAndStart);
    while (firstAfter != entries_.end() && firstAfter->kind == kind && firstAfter->start == address)
        ++firstAfter;
    // Walk back from the nearest start at or below: the entry with the
    // highest start that covers the address wins, and among equal starts the
    // highest line: sdcc writes the line of an enclosing "} else {" or loop
    // head first, then the statement whose code it is. End marks already
    // cut the ends short.
    std::optional<Entry> found;
    for (auto it = firstAfter; it != entries_.begin();) {
        --it;
        if (it->kind != kind || (found && it->start != found->start))
            break;
        if (it->file < 0)
            continue;
        if (address < it->end && (!found || it->line > found->line))
            found = *it;
        if (!found && firstAfter - it > 64)
            break;
    }
    return found;
}

std::optional<LineRange> LineTable::rangeAt(uint16_t address) const {
    for (LineKind kind : {LineKind::Source, LineKind::Assembly}) {
        auto entry = entryAt(address, kind);
        if (!entry)
            continue;
        LineRange range{files_[size_t(entry->file)], entry->line, entry->start, entry->end, kind};
        // Code of the same line that continues right after (a macro's
        // instructions, a wrapped data line) or before belongs to the range.
        for (bool grew = true; grew;) {
            grew = false;
            if (range.end <= 0xFFFF)
                if (auto next = entryAt(uint16_t(range.end), kind);
                    next && next->file == entry->file && next->line == entry->line &&
                    next->start == range.end) {
                    range.end = next->end;
                    grew = true;
                }
            if (range.start > 0)
                if (auto previous = entryAt(uint16_t(range.start - 1), kind);
                    previous && previous->file == entry->file && previous->line == entry->line &&
                    previous->end == range.start) {
                    range.start = previous->start;
                    grew = true;
                }
        }
        return range;
    }
    return std::nullopt;
}

std::optional<SourceLine> LineTable::find(uint16_t address) const {
    auto range = rangeAt(address);
    if (!range)
        return std::nullopt;
    return SourceLine{range->file, range->line};
}

std::optional<LineAddresses> LineTable::addressesFor(const std::string& file, int line) const {
    finish();
    auto it = fileIndices_.find(file);
    if (it == fileIndices_.end())
        return std::nullopt;
    int index = it->second;
    int bestLine = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const Entry& entry : entries_) {
        if (entry.file != index || entry.line < line || (bestLine && entry.line > bestLine))
            continue;
        if (!bestLine || entry.line < bestLine) {
            bestLine = entry.line;
            ranges.clear();
        }
        ranges.emplace_back(entry.start, entry.end);
    }
    if (!bestLine)
        return std::nullopt;
    // One address for each stretch of the line's code: contiguous pieces
    // (a macro's instructions) are one place to stop, a loop's test
    // elsewhere is another.
    std::sort(ranges.begin(), ranges.end());
    LineAddresses result{bestLine, {}};
    uint32_t reached = 0;
    for (const auto& [start, end] : ranges) {
        if (result.addresses.empty() || start > reached)
            result.addresses.push_back(uint16_t(start));
        reached = std::max(reached, end);
    }
    return result;
}

std::string SourceSearch::resolve(const std::string& name, const std::string& debugFile) const {
    if (!name.empty() && name[0] == '/')
        return name;
    std::string beside = joinPath(directoryOf(debugFile), name);
    if (fileExists(beside))
        return beside;
    for (const std::string& folder : folders) {
        std::string candidate = joinPath(folder, name);
        if (fileExists(candidate))
            return candidate;
    }
    return name;
}

namespace {

// The file named in quotes (or bare) after an include directive, if the
// line's first or second word is that directive.
std::optional<std::string> includedFile(std::string_view source, std::string_view directive) {
    std::string_view text = trim(source);
    size_t comment = text.find(';');
    if (comment != std::string_view::npos)
        text = trim(text.substr(0, comment));
    auto matchesAt = [&](size_t position) {
        if (text.size() < position + directive.size())
            return false;
        for (size_t i = 0; i < directive.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(text[position + i])) != directive[i])
                return false;
        return position + directive.size() == text.size() ||
               text[position + directive.size()] == ' ' ||
               text[position + directive.size()] == '\t' ||
               text[position + directive.size()] == '"';
    };
    size_t position = 0;
    if (!matchesAt(0)) {
        // A label may stand before the directive.
        size_t space = text.find_first_of(" \t");
        if (space == std::string_view::npos)
            return std::nullopt;
        position = text.find_first_not_of(" \t", space);
        if (position == std::string_view::npos || !matchesAt(position))
            return std::nullopt;
    }
    std::string_view rest = trim(text.substr(position + directive.size()));
    if (rest.size() >= 2 && (rest[0] == '"' || rest[0] == '\'')) {
        size_t close = rest.find(rest[0], 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        return std::string(rest.substr(1, close - 1));
    }
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}

// A z80asm listing line's source text: what follows the first tab.
std::string_view listedSource(std::string_view text) {
    size_t tab = text.find('\t');
    return tab == std::string_view::npos ? std::string_view() : trim(text.substr(tab));
}

// The label (with its colon) and the first word after it, comments cut off.
struct Statement {
    std::string_view label;
    std::string_view word;
};

Statement statementOf(std::string_view source) {
    if (size_t comment = source.find(';'); comment != std::string_view::npos)
        source = trim(source.substr(0, comment));
    size_t space = source.find_first_of(" \t");
    std::string_view first = source.substr(0, space);
    std::string_view rest =
        space == std::string_view::npos ? std::string_view() : trim(source.substr(space));
    if (!first.empty() && first.back() == ':')
        return {first, rest.substr(0, rest.find_first_of(" \t"))};
    return {{}, first};
}

using MacroLengths = std::map<std::string, size_t, std::less<>>;

// The listing index just past the expansion of the macro used at index, or
// 0 when the listing shows none there (a use inside a false conditional is
// listed but not expanded). An expansion is the macro's body and endm, with
// nested expansions inside, then "# End of macro".
size_t expansionEnd(const std::vector<std::string>& lines, size_t index, size_t bodyLength,
                    const MacroLengths& macros, int depth) {
    if (depth > 16)
        return 0;
    size_t at = index + 1;
    for (size_t remaining = bodyLength; remaining > 0; --remaining) {
        if (at >= lines.size() || startsWith(lines[at], "#"))
            return 0;
        auto nested = macros.find(statementOf(listedSource(lines[at])).word);
        if (nested != macros.end()) {
            at = expansionEnd(lines, at, nested->second, macros, depth + 1);
            if (at == 0)
                return 0;
        } else {
            ++at;
        }
    }
    return at < lines.size() && startsWith(lines[at], "# End of macro") ? at + 1 : 0;
}

size_t countLines(const std::string& path) {
    std::string error;
    auto lines = readTextLines(path, error);
    return lines ? lines->size() : 0;
}

} // namespace

LoadResult loadSdasListing(const std::string& path, const SourceSearch& search, LineTable& into) {
    std::string error;
    auto lines = readTextLines(path, error);
    if (!lines)
        return LoadResult{Diagnostic{path, 0, error}, {}};
    LoadResult result;
    std::string base = path.substr(0, path.rfind('.'));
    std::string baseName = base.substr(base.rfind('/') + 1);
    // sdcc compiles NAME.c to NAME.asm; hand-written sdas sources (crt0)
    // are NAME.s. The file found wins; otherwise the listing tells which.
    const auto header = lines->begin() + std::ptrdiff_t(std::min<size_t>(lines->size(), 8));
    const bool compiled = std::any_of(lines->begin(), header, [](const std::string& line) {
        return line.find("; File Created by SDCC") != std::string::npos;
    });
    std::string mainFile = baseName + (compiled ? ".asm" : ".s");
    if (std::string asmFile = search.resolve(baseName + ".asm", path); fileExists(asmFile))
        mainFile = asmFile;
    else if (std::string sFile = search.resolve(baseName + ".s", path); fileExists(sFile))
        mainFile = sFile;

    // Included files restart the numbering at 1; when their length is known
    // the return to the including file is exact, otherwise a line number that
    // does not grow means the include has ended.
    struct Open {
        std::string file;
        int lastLine;
        size_t length; // 0 when unknown
    };
    std::vector<Open> open{{mainFile, 0, 0}};
    size_t codeLines = 0;
    int previousLine = 0;
    uint32_t continueAt = 0; // where a wrapped line's further bytes go
    for (size_t index = 0; index < lines->size(); ++index) {
        std::string text = (*lines)[index];
        if (trim(text).empty())
            continue;
        if (text.compare(0, 6, "      ") != 0) {
            // Page headers of long listings, and anything else.
            if (text.find("ASxxxx") == std::string::npos &&
                text.find("Hexadecimal") == std::string::npos)
                result.warnings.push_back({path, int(index) + 1, "not a listing line, skipped"});
            continue;
        }
        text.resize(std::max<size_t>(text.size(), 40), ' ');
        std::string_view view(text);
        // Columns: address 6-11, bytes 13-29, cycles 30-33, line number
        // right-aligned in 34-38, source from 40.
        std::string_view addressField = view.substr(6, 6);
        std::string_view numberField = trim(view.substr(34, 5));
        std::string_view source = view.substr(40);
        std::optional<long> lineNumber;
        if (!numberField.empty()) {
            lineNumber = parseDecimal(numberField);
            if (!lineNumber || *lineNumber <= 0) {
                result.warnings.push_back({path, int(index) + 1, "bad line number, skipped"});
                continue;
            }
            while (open.size() > 1 &&
                   (*lineNumber <= open.back().lastLine ||
                    (open.back().length && size_t(open.back().lastLine) >= open.back().length)))
                open.pop_back();
            open.back().lastLine = int(*lineNumber);
            previousLine = int(*lineNumber);
        }
        std::optional<std::string> include =
            lineNumber ? includedFile(source, ".include") : std::nullopt;
        // Up to seven bytes from column 13, three columns each; an
        // instruction's cycle count ("[10]") follows its at most four.
        size_t byteCount = 0;
        for (size_t column = 13; byteCount < 7; column += 3, ++byteCount)
            if (!isHexDigit(view[column]) || !isHexDigit(view[column + 1]) ||
                view[column + 2] != ' ')
                break;
        uint32_t start;
        if (include) {
            std::string file = search.resolve(*include, open.back().file);
            open.push_back({file, 0, countLines(file)});
            continue;
        }
        if (addressField == "      ") {
            if (lineNumber || previousLine == 0 || byteCount == 0)
                continue; // a line without code, or a symbol's value in the equate column
            start = continueAt;
        } else {
            auto address = parseHexDigits(addressField);
            if (!address || *address > 0xFFFF) {
                result.warnings.push_back({path, int(index) + 1, "bad address, skipped"});
                continue;
            }
            start = *address;
        }
        if (byteCount > 0 && start <= 0xFFFF) {
            into.addRange(open.back().file, previousLine, uint16_t(start), start + byteCount,
                          LineKind::Assembly);
            ++codeLines;
        }
        continueAt = start + byteCount;
    }
    if (codeLines == 0 && previousLine == 0)
        result.error = Diagnostic{path, 0, "not an sdasz80 listing (no numbered line)"};
    return result;
}

LoadResult loadZ80asmListing(const std::string& path, const SourceSearch& search, LineTable& into) {
    std::string error;
    auto lines = readTextLines(path, error);
    if (!lines)
        return LoadResult{Diagnostic{path, 0, error}, {}};
    LoadResult result;
    if (lines->empty() || !startsWith((*lines)[0], "# File "))
        return LoadResult{Diagnostic{path, 1, "not a z80asm listing (no '# File' line)"}, {}};

    struct Open {
        std::string file;
        int line;
    };
    std::vector<Open> open;
    // The macros defined so far with their body's length in listing lines
    // (endm included), and the source line each expansion being listed
    // stands for (expansions nest; "# End of macro" closes one).
    MacroLengths macros;
    std::string definingMacro;
    size_t definingLength = 0;
    std::vector<int> expansions;

    for (size_t index = 0; index < lines->size(); ++index) {
        const std::string& text = (*lines)[index];
        int listingLine = int(index) + 1;
        if (startsWith(text, "# File ")) {
            open.push_back({search.resolve(text.substr(7), path), 0});
            continue;
        }
        if (startsWith(text, "# End of file")) {
            if (!open.empty())
                open.pop_back();
            continue;
        }
        if (startsWith(text, "# End of macro")) {
            if (!expansions.empty())
                expansions.pop_back();
            continue;
        }
        if (open.empty())
            continue; // the final address after the last file
        size_t tab = text.find('\t');
        if (text.size() < 4 || !parseHexDigits(std::string_view(text).substr(0, 4)) ||
            (text.size() > 4 && text[4] != ' ' && text[4] != '\t')) {
            // Most likely a source line whose listing is damaged: it still
            // takes its place in the numbering.
            result.warnings.push_back({path, listingLine, "not a listing line, skipped"});
            if (expansions.empty())
                ++open.back().line;
            continue;
        }
        uint16_t address = uint16_t(*parseHexDigits(std::string_view(text).substr(0, 4)));
        std::string_view bytes = tab == std::string::npos
                                     ? std::string_view(text).substr(4)
                                     : std::string_view(text).substr(4, tab - 4);
        std::string_view source = listedSource(text);
        int line;
        if (!expansions.empty()) {
            line = expansions.back();
        } else {
            line = ++open.back().line;
        }
        // Count the bytes; "00..." stands for a long run (ds) that ends at
        // the next listed address.
        size_t byteCount = 0;
        bool longRun = false;
        for (std::string_view token : split(trim(bytes), ' ')) {
            if (token.size() == 2 && isHexDigit(token[0]) && isHexDigit(token[1]))
                ++byteCount;
            else if (token.size() > 2 && token.substr(2) == "...")
                longRun = true;
        }
        if (longRun) {
            uint32_t end = address + 1u;
            for (size_t next = index + 1; next < lines->size(); ++next) {
                const std::string& nextText = (*lines)[next];
                if (nextText.empty() || nextText[0] == '#')
                    continue;
                if (auto nextAddress = parseHexDigits(std::string_view(nextText).substr(0, 4)))
                    end = std::max(*nextAddress, end);
                break;
            }
            into.addRange(open.back().file, line, address, end, LineKind::Assembly);
        } else if (byteCount > 0) {
            into.addRange(open.back().file, line, address, address + byteCount, LineKind::Assembly);
        }

        // Macro definitions and uses, so that expanded lines map to the use.
        // z80asm marks the end of an included file but not its start.
        if (auto include = includedFile(source, "include");
            include && expansions.empty() && definingMacro.empty()) {
            open.push_back({search.resolve(*include, open.back().file), 0});
            continue;
        }
        Statement statement = statementOf(source);
        if (!definingMacro.empty()) {
            ++definingLength;
            if (statement.word == "endm" || statement.word == "ENDM") {
                macros[definingMacro] = definingLength;
                definingMacro.clear();
            }
            continue;
        }
        if (!statement.label.empty() && (statement.word == "macro" || statement.word == "MACRO")) {
            definingMacro = std::string(statement.label.substr(0, statement.label.size() - 1));
            definingLength = 0;
            continue;
        }
        if (auto macro = macros.find(statement.word);
            macro != macros.end() && expansions.size() < 16 &&
            expansionEnd(*lines, index, macro->second, macros, 0))
            expansions.push_back(line);
    }
    return result;
}

LoadResult loadPasmoLabelLines(const std::string& sourcePath, const SymbolTable& pasmoSymbols,
                               const SourceSearch& search, LineTable& into,
                               std::vector<std::string>* constants) {
    LoadResult result;
    std::vector<std::string> pending{sourcePath};
    std::vector<std::string> seen;
    size_t found = 0;
    while (!pending.empty()) {
        std::string file = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), file) != seen.end() || seen.size() > 256)
            continue;
        seen.push_back(file);
        std::string error;
        auto lines = readTextLines(file, error);
        if (!lines) {
            Diagnostic problem{file, 0, error};
            if (file == sourcePath)
                return LoadResult{problem, {}};
            result.warnings.push_back(problem);
            continue;
        }
        for (size_t index = 0; index < lines->size(); ++index) {
            std::string_view text = (*lines)[index];
            if (auto include = includedFile(text, "include")) {
                pending.push_back(search.resolve(*include, sourcePath));
                continue;
            }
            // A label starts in the first column; a colon may end it. EQU
            // lines define constants, not code.
            if (text.empty() || text[0] == ' ' || text[0] == '\t' || text[0] == ';')
                continue;
            size_t end = text.find_first_of(": \t;");
            std::string name(text.substr(0, end));
            std::string_view rest =
                end == std::string_view::npos ? std::string_view() : trim(text.substr(end + 1));
            std::string restWord(rest.substr(0, rest.find_first_of(" \t")));
            for (char& c : restWord)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            if (restWord == "EQU" || restWord == "DEFL" || restWord == "=") {
                if (constants)
                    constants->push_back(name);
                continue;
            }
            if (restWord == "MACRO")
                continue;
            auto address = pasmoSymbols.byName().find(name);
            if (address == pasmoSymbols.byName().end())
                continue;
            into.addStart(file, int(index) + 1, address->second, LineKind::Assembly);
            ++found;
        }
    }
    if (found == 0)
        result.warnings.push_back(
            {sourcePath, 0, "no label of the symbol file is defined in this source"});
    return result;
}

} // namespace corvel::debug
