// The sources the line tables name, and addresses by label or expression.

#include "dap/session.h"

#include "common/numbers.h"

namespace corvel::debug {

Json DapSession::Impl::sourceOf(const std::string& tableFile) const {
    const std::string path = sourceView_.clientPath(tableFile);
    const size_t slash = path.find_last_of('/');
    return {{"name", slash == std::string::npos ? path : path.substr(slash + 1)}, {"path", path}};
}

std::optional<RequestError> DapSession::Impl::loadedSources(const Json&, Json& body) {
    Json list = Json::array();
    for (const std::string& file : info_.lines.files())
        list.push_back(sourceOf(file));
    body = {{"sources", list}};
    return std::nullopt;
}

// An address from a number, a label or an expression over both (and
// the registers), plus an offset; the sum must be an address too.
std::optional<uint16_t> DapSession::Impl::resolveAddress(const std::string& text, int64_t offset) {
    std::string error;
    std::optional<int64_t> value = evaluateExpression(text, error);
    if (!value || *value < 0 || *value > 0xFFFF)
        return std::nullopt;
    std::optional<int64_t> address = sumWithin(*value, offset, 0, 0xFFFF);
    return address ? std::optional<uint16_t>(uint16_t(*address)) : std::nullopt;
}

// The address of the stack entry "SP+N" (N 0-0xFFFF; the stack wraps at the
// end of memory as the processor's does).
std::optional<uint16_t> DapSession::Impl::stackEntryAddress(const std::string& name) {
    std::optional<int64_t> offset = name.rfind("SP+", 0) == 0 ? parseNumber(name.substr(3)) : std::nullopt;
    if (!offset || !sumWithin(0, *offset, 0, 0xFFFF))
        return std::nullopt;
    return uint16_t(cpu.SP + *offset);
}

std::string DapSession::Impl::labelAt(uint16_t address) {
    std::vector<std::string> names = info_.symbols.labelsAt(address);
    return names.empty() ? std::string() : names.front();
}

// The routine a frame runs in: the label nearest below its address, or
// the address its call went to.
std::string DapSession::Impl::routineName(uint16_t address, const CallFrame* frame) {
    std::string name = info_.symbols.describe(address);
    if (!name.empty())
        return name;
    return frame ? hex16(frame->routine) : std::string();
}

} // namespace corvel::debug
