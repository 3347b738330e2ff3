// The worker's request line: parsed as the worker reads it, then its common fields read the way
// the operations read them. Refusals are WorkerFailure; nothing else may come out.
#include "Failure.h"
#include "Request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

using namespace quorvel::swarmlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The worker reads at most 65536 bytes up to the first line feed.
    std::string_view line(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 65536));
    line = line.substr(0, line.find('\n'));
    try {
        const nlohmann::json request = parse_request(line);
        const auto source = request.find("source");
        if (source != request.end() && source->is_string()) {
            utf16_length(source->get_ref<const std::string&>());
        }
        read_limit_option(request, "uploadLimit", 131072);
        read_limit_option(request, "downloadLimit", 0);
        const auto files = request.find("files");
        if (files != request.end() && files->is_array()) {
            for (const nlohmann::json& index : *files) {
                integer_value(index);
            }
        }
    } catch (const WorkerFailure&) {
    }
    return 0;
}
