/*
 * Works out which toolchain wrote a debug file, from its contents and sometimes its extension, and
 * loads it into a DebugInfo's symbols, line table and C program info. loadDebugFile reads one
 * file, runs the reader for its format, and records the path in loadedFiles only when the load
 * succeeded. loadDebugFilesBeside tries each file that shares the program's base name and skips
 * any file already loaded under another name. When it finds a map, it appends the modules' .rst
 * listings to the same list it is walking. After a .cdb, C functions are added as names of their
 * start addresses, and port variables are kept from naming addresses.
 */
#include "debuginfo/debug_info.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <sys/stat.h>

namespace corvel::debug {

// A value outside the enum gives "?".
const char* formatName(DebugFileFormat format) {
    switch (format) {
    case DebugFileFormat::PasmoSymbols:
        return "pasmo symbol file";
    case DebugFileFormat::Z80asmLabels:
        return "z80asm label file";
    case DebugFileFormat::SdccNoi:
        return "sdcc NoICE symbol file";
    case DebugFileFormat::SdccMap:
        return "sdcc map file";
    case DebugFileFormat::SdccCdb:
        return "sdcc debug file";
    case DebugFileFormat::SdasListing:
        return "sdasz80 relocated listing";
    case DebugFileFormat::Z80asmListing:
        return "z80asm listing";
    }
    return "?";
}

namespace {

std::string extensionOf(const std::string& path) {
    // An extension counts only if the last dot comes after the last slash. "dir.v2/rom" gives "",
    // and "ROM.RST" gives ".rst" because the result is lowercased.
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool looksLikeCdb(const std::vector<std::string>& lines) {
    // Only the first non-empty line decides. It must start with a record letter from MFSTL
    // followed by a colon, as in "M:main".
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        return line.size() > 2 && line[1] == ':' &&
               std::string("MFSTL").find(line[0]) != std::string::npos;
    }
    return false;
}

// sdas listings: source line numbers right-aligned up to column 38.
bool looksLikeSdasListing(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        // As with the .cdb check, only the first non-empty line is looked at: six leading spaces,
        // a digit at index 38 and a space after it.
        return line.size() > 39 && line.compare(0, 6, "      ") == 0 && line[38] >= '0' &&
               line[38] <= '9' && line[39] == ' ';
    }
    return false;
}

// C functions name their code, static ones too (the linker's files list
// only globals); sdcc's __sfr variables are ports, which name no code.
void nameCFunctions(DebugInfo& into) {
    // A function whose start and end are both 0 is not added as a name.
    for (const CFunction& function : into.program.functions())
        if (function.end != 0 || function.start != 0)
            into.symbols.add(function.name, function.start);
    for (const CVariable& variable : into.program.variables())
        if (variable.location.kind == CLocation::Kind::Port) {
            // Both the C name and its underscore-prefixed form (sdcc's assembler spelling) stop
            // naming addresses.
            into.symbols.stopNaming("_" + variable.name);
            into.symbols.stopNaming(variable.name);
        }
}

} // namespace

std::optional<DebugFileFormat> detectDebugFileFormat(const std::string& path,
                                                     const std::vector<std::string>& lines) {
    // The order of the checks matters: the z80asm header first, then .cdb records, then sdas
    // listings, and the symbol formats last.
    if (!lines.empty() && startsWith(lines[0], "# File "))
        return DebugFileFormat::Z80asmListing;
    if (looksLikeCdb(lines))
        return DebugFileFormat::SdccCdb;
    if (looksLikeSdasListing(lines))
        return extensionOf(path) == ".rst" ? std::optional(DebugFileFormat::SdasListing)
                                           : std::nullopt;
    if (auto symbols = detectSymbolFormat(lines)) {
        switch (*symbols) {
        case SymbolFileFormat::PasmoSymbols:
            return DebugFileFormat::PasmoSymbols;
        case SymbolFileFormat::Z80asmLabels:
            return DebugFileFormat::Z80asmLabels;
        case SymbolFileFormat::SdccNoi:
            return DebugFileFormat::SdccNoi;
        case SymbolFileFormat::SdccMap:
            return DebugFileFormat::SdccMap;
        }
    }
    return std::nullopt;
}

LoadResult loadDebugFile(const std::string& path, DebugInfo& into) {
    std::string error;
    auto lines = readTextLines(path, error);
    if (!lines)
        return LoadResult{Diagnostic{path, 0, error}, {}};
    auto format = detectDebugFileFormat(path, *lines);
    if (!format) {
        std::string why = "not a symbol, listing or debug file this program reads";
        if (looksLikeSdasListing(*lines))
            why = "an sdasz80 listing before linking (.lst): its addresses are not final; link "
                  "with -u "
                  "(sdcc -Wl-u) and use the .rst";
        return LoadResult{Diagnostic{path, 0, why}, {}};
    }
    LoadResult result;
    switch (*format) {
    case DebugFileFormat::PasmoSymbols: {
        SymbolTable fileSymbols;
        // The pasmo file is parsed twice: once into a fresh table that loadPasmoLabelLines uses to
        // find the label lines, and once into the shared symbols. result keeps the first parse's
        // error and takes the second parse's warnings.
        result = parseSymbolLines(path, *lines, SymbolFileFormat::PasmoSymbols, fileSymbols);
        LoadResult merged =
            parseSymbolLines(path, *lines, SymbolFileFormat::PasmoSymbols, into.symbols);
        result.warnings = merged.warnings;
        // pasmo writes no lines; the labels' own lines in the source stand in.
        std::string baseName = withoutExtension(path).substr(withoutExtension(path).rfind('/') + 1);
        std::string source = into.sourceSearch.resolve(baseName + ".asm", path);
        // A missing source is no error; the file then only brings its symbols.
        if (result.ok() && fileExists(source)) {
            // Constants are no names of code: BORDER EQU 42h must not name 0042.
            std::vector<std::string> constants;
            LoadResult labelLines =
                loadPasmoLabelLines(source, fileSymbols, into.sourceSearch, into.lines, &constants);
            for (const std::string& constant : constants)
                into.symbols.stopNaming(constant);
            result.warnings.insert(result.warnings.end(), labelLines.warnings.begin(),
                                   labelLines.warnings.end());
        }
        break;
    }
    case DebugFileFormat::Z80asmLabels:
        result = parseSymbolLines(path, *lines, SymbolFileFormat::Z80asmLabels, into.symbols);
        break;
    case DebugFileFormat::SdccNoi:
        result = parseSymbolLines(path, *lines, SymbolFileFormat::SdccNoi, into.symbols);
        break;
    case DebugFileFormat::SdccMap:
        result = parseSymbolLines(path, *lines, SymbolFileFormat::SdccMap, into.symbols);
        break;
    case DebugFileFormat::SdccCdb:
        result = loadCdb(path, into.sourceSearch, into.program, into.lines);
        // The C functions are named after the .cdb is read.
        nameCFunctions(into);
        break;
    case DebugFileFormat::SdasListing:
        result = loadSdasListing(path, into.sourceSearch, into.lines);
        break;
    case DebugFileFormat::Z80asmListing:
        result = loadZ80asmListing(path, into.sourceSearch, into.lines);
        break;
    }
    // Only a successful load is recorded.
    if (result.ok())
        into.loadedFiles.push_back(path);
    return result;
}

BesideResult loadDebugFilesBeside(const std::string& programPath, DebugInfo& into) {
    BesideResult result;
    std::string base = withoutExtension(programPath);
    std::vector<std::string> candidates;
    // The order of the candidates is fixed; listings found in a map are appended after .lst.
    for (const char* extension : {".sym", ".lbl", ".label", ".noi", ".map", ".cdb", ".rst", ".lst"})
        candidates.push_back(base + extension);
    // listed keeps a listing that the map names twice, or that is already a candidate, from being
    // added again.
    std::set<std::string> listed(candidates.begin(), candidates.end());
    // Files are the same when their device and inode are: a set of those
    // keeps a map naming many modules from costing a comparison with each.
    std::set<std::pair<dev_t, ino_t>> loadedFiles;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // Taken by value because push_back below may reallocate candidates.
        std::string path = candidates[i]; // a copy: the list grows below
        struct stat identity {};
        // Skips a missing file, the program itself, a file stat cannot read, and a file already
        // loaded under another name (a link, for instance).
        if (!fileExists(path) || sameFile(path, programPath) || stat(path.c_str(), &identity) != 0 ||
            loadedFiles.count({identity.st_dev, identity.st_ino}))
            continue;
        std::string error;
        auto lines = readTextLines(path, error);
        if (!lines) {
            result.errors.push_back({path, 0, error});
            continue;
        }
        auto format = detectDebugFileFormat(path, *lines);
        if (!format) {
            // sdas writes NAME.sym and NAME.lst of its own, with addresses
            // before linking: beside a program they are expected, not errors.
            result.warnings.push_back({path, 0, "not a format this program reads; skipped"});
            continue;
        }
        if (*format == DebugFileFormat::SdccMap) {
            // The modules' relocated listings, NAME.rst beside each NAME.rel.
            // "Files Linked" lists "path.rel" first on a line (the module
            // name in brackets follows, on the same line or the next).
            for (const std::string& line : *lines) {
                std::string_view first = line;
                // Only the first token counts: "build/main.rel [main]" gives "build/main.rel".
                // That becomes build/main.rst, joined to the map's own directory unless the token
                // is absolute.
                first = first.substr(0, first.find_first_of(" \t"));
                if (first.size() <= 4 || first.substr(first.size() - 4) != ".rel")
                    continue;
                std::string listing = joinPath(
                    directoryOf(path), std::string(first.substr(0, first.size() - 4)) + ".rst");
                if (listed.insert(listing).second)
                    candidates.push_back(listing);
            }
        }
        // The file is read again here; the lines above served only for detection and the map scan.
        LoadResult loaded = loadDebugFile(path, into);
        if (loaded.error) {
            result.errors.push_back(*loaded.error);
        } else {
            result.loaded.push_back(path);
            // Only a file that loaded is remembered, so the same file under another name is still
            // tried after a failure.
            loadedFiles.insert({identity.st_dev, identity.st_ino});
        }
        // Warnings are kept whether or not the load failed.
        result.warnings.insert(result.warnings.end(), loaded.warnings.begin(),
                               loaded.warnings.end());
    }
    return result;
}

} // namespace corvel::debug
