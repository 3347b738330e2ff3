#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::swarmlet {

// Reads the one request line from standard input (at most 65536 bytes) and parses it
// into a JSON object; anything else fails with kInvalidSource.
nlohmann::json read_request();
// The request line (without its line feed) as a JSON object; anything else fails with kInvalidSource.
nlohmann::json parse_request(std::string_view line);

// The value of a JSON number that is not a boolean and holds an integer (its floating
// value equals its 64-bit integer value); nullopt for anything else.
std::optional<std::int64_t> integer_value(const nlohmann::json& value);

// A rate limit of the request: missing gives the default, else 0..2147483647.
std::int64_t read_limit_option(const nlohmann::json& request, const char* key, std::int64_t fallback);

// Length of a UTF-8 string in UTF-16 code units.
std::size_t utf16_length(std::string_view utf8);

} // namespace quorvel::swarmlet
