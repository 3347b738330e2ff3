#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quorvel::swarmlet {

enum class Outcome {
    finished, // the final line ("metadata" or "completed") was written
    stopped,  // a stop request ended the run quietly
};

// Turns a magnet link or a ".torrent" file into "metadata.torrent" and a "metadata" line.
Outcome run_inspect(const std::string& source);

// Downloads the selected files of the torrent in "metadata.torrent".
Outcome run_download(const nlohmann::json& request);

} // namespace quorvel::swarmlet
