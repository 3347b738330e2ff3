/*
 * Turns raw torrent bytes into add_torrent_params and describes a loaded torrent as a JSON event.
 * load_checked_torrent runs the structural check, then the library's loader under fixed limits,
 * then the layout check, so bytes refused by one step do not reach the next. metadata_event makes
 * no such checks itself.
 */
#include "TorrentLoading.h"

#include "EventOutput.h"
#include "Failure.h"
#include "MetadataChecks.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/load_torrent.hpp>
#include <libtorrent/torrent_info.hpp>
#include <nlohmann/json.hpp>

namespace lt = libtorrent;

namespace quorvel::swarmlet {

namespace {
template <typename Hash>
std::string lower_hex(const Hash& hash)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : hash) {
        // char may be signed, and a negative value would shift to a negative index into digits.
        const auto b = static_cast<unsigned char>(byte);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
} // namespace

lt::add_torrent_params load_checked_torrent(std::string_view bytes)
{
    validate_torrent_bytes(bytes);
    lt::load_torrent_limits limits;
    limits.max_buffer_size = 16777216;
    limits.max_pieces = 2000000;
    limits.max_decode_depth = 80;
    limits.max_decode_tokens = 500000;
    lt::add_torrent_params params;
    try {
        params = lt::load_torrent_buffer({bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())}, limits);
    } catch (const std::exception&) {
        fail_with_code(kInvalidMetadata);
    }
    // The layout check dereferences ti, so a null one has to be refused first.
    if (!params.ti)
        fail_with_code(kInvalidMetadata);
    validate_torrent_layout(*params.ti);
    return params;
}

nlohmann::json metadata_event(const lt::torrent_info& info)
{
    const lt::info_hash_t hashes = info.info_hashes();
    // A torrent with only a version-2 hash has an all-zero v1 and gets 64 hex digits; a hybrid one
    // reports its 40-digit v1 hash.
    const std::string infoHash = hashes.v1.is_all_zeros() ? lower_hex(hashes.v2) : lower_hex(hashes.v1);
    const lt::file_storage& files = info.files();
    nlohmann::json list = nlohmann::json::array();
    for (const lt::file_index_t index : files.file_range()) {
        const std::string path = files.file_path(index);
        // Pad files stay in the list with their own index but are not marked as video, whatever
        // their extension.
        const bool pad = bool(files.file_flags(index) & lt::file_storage::flag_pad_file);
        list.push_back({{"index", static_cast<int>(index)},
                        {"path", to_json_text(path)},
                        {"size", files.file_size(index)},
                        {"isVideo", is_video_path(path) && files.file_size(index) > 0 && !pad}});
    }
    return {{"event", "metadata"},
            {"infoHash", infoHash},
            {"name", to_json_text(info.name())},
            {"files", std::move(list)},
            {"metadataFile", "metadata.torrent"}};
}

} // namespace quorvel::swarmlet
