/*
 * Translates between the paths a client sends and the file names the line table stores, and
 * answers breakpoint and step questions through that table. tableFile records each client path
 * under its bare file name as a side effect, and clientPath reads that record back, so clientPath
 * can only return a client's path for a name that tableFile has already seen. breakpointPlace
 * resolves the file through tableFile and then asks addressesFor for the line.
 */
#include "debuginfo/source_view.h"

#include <filesystem>

namespace corvel::debug {

namespace {

std::string fileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

std::optional<std::string> SourceView::tableFile(const std::string& clientPath) {
    const std::string name = fileNameOf(clientPath);
    clientPathsByName_[name] = clientPath;
    std::optional<std::string> byName;
    int namesake = 0;
    for (const std::string& file : info_.lines.files()) {
        if (sameFile(file, clientPath))
            return file;
        if (fileNameOf(file) == name) {
            byName = file;
            ++namesake;
        }
    }
    // Two table files with the same bare name, such as a/main.c and b/main.c, leave namesake at 2,
    // so neither is picked.
    if (namesake == 1)
        return byName;
    return std::nullopt; // unknown, or a name two folders share
}

std::string SourceView::clientPath(const std::string& tableFile) const {
    std::error_code error;
    if (std::filesystem::path(tableFile).is_absolute() &&
        std::filesystem::is_regular_file(tableFile, error))
        return tableFile;
    auto known = clientPathsByName_.find(fileNameOf(tableFile));
    return known != clientPathsByName_.end() ? known->second : tableFile;
}

std::optional<LineAddresses> SourceView::breakpointPlace(const std::string& clientPath, int line) {
    std::optional<std::string> file = tableFile(clientPath);
    if (!file)
        return std::nullopt;
    return info_.lines.addressesFor(*file, line);
}

bool SourceView::endsLineStep(const std::optional<LineRange>& from, uint16_t pc) const {
    std::optional<LineRange> here = info_.lines.rangeAt(pc);
    // An address in the middle of a line's code never ends a step; only the first address of a
    // line's range can.
    if (!here || here->start != pc)
        return false;
    if (!from)
        return true;
    // Jumping back to the start of the step's own line from outside its range, as a loop does,
    // still ends the step; only staying inside the range does not.
    const bool sameLine = here->file == from->file && here->line == from->line;
    const bool insideFrom = pc >= from->start && pc < from->end;
    return !(sameLine && insideFrom);
}

} // namespace corvel::debug
