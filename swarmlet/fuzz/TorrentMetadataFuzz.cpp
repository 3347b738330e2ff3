// Torrent metadata from outside: the bencode and structure checks, libtorrent's own loading and
// the layout checks, as the worker runs them before it uses a torrent, then the event it reports. Refusals are WorkerFailure.
#include "Failure.h"
#include "TorrentLoading.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

using namespace quorvel::swarmlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto params = load_checked_torrent(std::string_view(reinterpret_cast<const char*>(data), size));
        metadata_event(*params.ti).dump(); // what inspect then reports
    } catch (const WorkerFailure&) {
    }
    return 0;
}
