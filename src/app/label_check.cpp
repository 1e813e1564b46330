/*
 * Warns when an assembler's label file beside the loaded program has no label inside the loaded
 * address range. labelFileBeside tries three extensions in turn and keeps only files that the
 * symbol-format detector calls pasmo or z80asm output. It parses the first such file and returns
 * its label addresses sorted. checkLabelsBesideProgram tests each address against lowest to
 * highest+1 of the image, and passes a message to the loader's warning reporter only when none
 * falls in.
 */
#include "app/label_check.h"

#include "debuginfo/debug_text.h"
#include "debuginfo/symbol_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace corvel {

namespace {

// Built by the loop below with one address per name in the symbol table, then sorted ascending, so
// front() and back() are the smallest and largest label.
struct LabelFile {
    std::string path;
    std::vector<uint16_t> addresses; // in address order
};

// The first of NAME.sym, .lbl, .label that is an assembler's label file.
std::optional<LabelFile> labelFileBeside(const std::string& programPath) {
    const std::string base = debug::withoutExtension(programPath);
    for (const char* extension : {".sym", ".lbl", ".label"}) {
        const std::string path = base + extension;
        // Skips the program itself, which happens when the program is named NAME.sym, and skips a
        // candidate that is absent.
        if (path == programPath || !debug::fileExists(path))
            continue;
        std::string error;
        const auto lines = debug::readTextLines(path, error);
        // An unreadable file moves on to the next extension, and its error text is dropped.
        if (!lines)
            continue;
        const auto format = debug::detectSymbolFormat(*lines);
        if (format != debug::SymbolFileFormat::PasmoSymbols &&
            format != debug::SymbolFileFormat::Z80asmLabels)
            continue; // sdas's own .sym before linking, or sdcc's files
        debug::SymbolTable table;
        // A parse failure or a table with no labels also moves on, so a returned LabelFile always
        // has at least one address for front() and back().
        if (!debug::parseSymbolLines(path, *lines, *format, table).ok() || table.empty())
            continue;
        LabelFile file{path, {}};
        for (const auto& [name, address] : table.byName())
            file.addresses.push_back(address);
        std::sort(file.addresses.begin(), file.addresses.end());
        return file;
    }
    return std::nullopt;
}

} // namespace

void checkLabelsBesideProgram(const LoadedImage& image) {
    // An image with no bytes has no range to test against.
    if (image.bytes <= 0)
        return;
    const std::optional<LabelFile> file = labelFileBeside(image.path);
    if (!file)
        return;
    // A label right after the last byte (an "end:" marker) meets it too.
    for (uint16_t address : file->addresses)
        if (address >= image.lowest && uint32_t(address) <= uint32_t(image.highest) + 1)
            return;
    // Reached only when no address lay in lowest..highest+1. That upper bound is widened to 32
    // bits, so a highest of $FFFF gives $10000 instead of wrapping to 0. snprintf cuts a long path
    // to fit the 600 bytes.
    char text[600];
    std::snprintf(text, sizeof text,
                  "none of the labels of '%s' ($%04X-$%04X) lies in the loaded bytes "
                  "$%04X-$%04X: was it assembled for another address (ORG)?",
                  file->path.c_str(), unsigned(file->addresses.front()),
                  unsigned(file->addresses.back()), unsigned(image.lowest), unsigned(image.highest));
    reportLoaderWarning(image.path, text);
}

} // namespace corvel
