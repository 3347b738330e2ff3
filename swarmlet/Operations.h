#pragma once

#include <functional>
#include <libtorrent/fwd.hpp>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quorvel::swarmlet {

enum class Outcome {
    finished, // the final line ("metadata" or "completed") was written
    stopped,  // a stop request ended the run quietly
};

// Turns a magnet link or a ".torrent" file into "metadata.torrent" and a "metadata" line.
Outcome run_inspect(const std::string& source);

// Changes the download session's parameters before the session starts. The worker itself
// passes none; tests put in a disk layer or a plugin of their own.
using SessionSetup = std::function<void(libtorrent::session_params&)>;

// Downloads the selected files of the torrent in "metadata.torrent".
Outcome run_download(const nlohmann::json& request, const SessionSetup& setup = {});

} // namespace quorvel::swarmlet
