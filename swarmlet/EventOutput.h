#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quorvel::swarmlet {

// Writes one compact JSON object and a line feed to standard output and flushes it.
void emit_event(const nlohmann::json& object);

// A byte string as a JSON text; bytes that are not valid UTF-8 fail with kInvalidMetadata.
nlohmann::json to_json_text(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

} // namespace quorvel::swarmlet
