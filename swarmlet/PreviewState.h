#pragma once

#include <cstdint>
#include <libtorrent/fwd.hpp>
#include <set>
#include <string>
#include <vector>

namespace quorvel::swarmlet {

// One selected file as the download run and the preview see it.
struct SelectedFile {
    int index = 0;
    std::int64_t size = 0;
    std::int64_t offset = 0; // byte offset inside the torrent's data
    std::string extension;   // storage extension
    std::string payloadPath; // "payload/<index>.<extension>"
};

// "preview.bits", the "preview" announcements and the piece deadlines that follow
// "preview-demand.json". A failure to write the bitmap turns preview off for the run.
class PreviewState {
public:
    PreviewState() = default;
    ~PreviewState();
    PreviewState(const PreviewState&) = delete;
    PreviewState& operator=(const PreviewState&) = delete;

    void open_preview(int pieceCount);
    void update_preview(const libtorrent::torrent_handle& handle, const libtorrent::torrent_info& info,
                        const std::vector<SelectedFile>& selection);
    void close_preview();

private:
    // Brings the bitmap up to the status's piece list; false when writing it failed.
    bool refresh_bitmap(const libtorrent::torrent_handle& handle, const libtorrent::torrent_status& status);
    std::set<int> wanted_pieces(const libtorrent::torrent_info& info, const std::vector<SelectedFile>& selection) const;

    int m_fd = -1;
    std::vector<std::uint8_t> m_bitmap;
    std::set<int> m_announced;
    std::set<int> m_deadlines;
};

} // namespace quorvel::swarmlet
