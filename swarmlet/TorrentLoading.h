#pragma once

#include <libtorrent/fwd.hpp>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace quorvel::swarmlet {

// Checks the raw bytes, loads them with the worker's limits and checks the loaded layout.
libtorrent::add_torrent_params load_checked_torrent(std::string_view bytes);

// The "metadata" event of a loaded torrent.
nlohmann::json metadata_event(const libtorrent::torrent_info& info);

} // namespace quorvel::swarmlet
