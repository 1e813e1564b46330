#pragma once

// A request's arguments as the handlers read them.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvel::debug {

using Json = nlohmann::json;

// A request fault: its message goes back in the error response.
struct RequestError {
    std::string message;
};

// Fields of a request's arguments, read without throwing.
const Json* field(const Json& object, const char* name);
std::optional<std::string> stringField(const Json& object, const char* name);
std::optional<int64_t> integerField(const Json& object, const char* name);
bool boolField(const Json& object, const char* name);

} // namespace corvel::debug
