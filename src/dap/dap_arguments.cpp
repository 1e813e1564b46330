#include "dap/dap_arguments.h"

namespace corvel::debug {

// Fields of a request's arguments, read without throwing.
const Json* field(const Json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}
std::optional<std::string> stringField(const Json& object, const char* name) {
    const Json* value = field(object, name);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}
std::optional<int64_t> integerField(const Json& object, const char* name) {
    const Json* value = field(object, name);
    if (value && value->is_number_integer())
        return value->get<int64_t>();
    return std::nullopt;
}
bool boolField(const Json& object, const char* name) {
    const Json* value = field(object, name);
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace corvel::debug
