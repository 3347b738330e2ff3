#pragma once

#include <cstdint>
#include <ctime>
#include <libtorrent/bitfield.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/units.hpp>
#include <set>
#include <string>
#include <utility>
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

// What a look at "preview-demand.json" found: whether it is a regular file, its size and its
// modification time in whole seconds.
struct DemandFileStatus {
    bool regular = false;
    std::int64_t size = 0;
    std::time_t modified = 0;
};

// The demand counts when it is a regular file of 1 to 4095 bytes modified at most 4 s before `now`.
bool demand_counts(const DemandFileStatus& file, std::time_t now);

// The pieces that the demand's text asks for: 8 MiB from each usable position of the named
// file, at most 256 pieces a position. Anything broken in the text gives no pieces.
std::set<int> demanded_pieces(const std::string& demandText, const std::vector<SelectedFile>& selection,
                              std::int64_t pieceLength);

// From the pieces that carry a deadline to the wanted ones: the deadlines to reset, and the new
// ones (piece, milliseconds: 1000 + 50 k in ascending piece order); kept pieces keep theirs.
struct DeadlineChanges {
    std::vector<int> reset;
    std::vector<std::pair<int, int>> set;
};
DeadlineChanges reconcile_deadlines(const std::set<int>& current, const std::set<int>& wanted);

// Brings the bitmap (bit i % 8 of byte i / 8 for piece i) to the status's piece list; true when
// a bit changed.
bool refresh_bits(std::vector<std::uint8_t>& bitmap, const libtorrent::typed_bitfield<libtorrent::piece_index_t>& pieces);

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
    // Writes the bitmap from the final piece list, so that it says what is on disk when the
    // download completes (pieces may finish after the last cycle's look).
    void final_refresh(const libtorrent::torrent_handle& handle);
    void close_preview();

private:
    // Brings the bitmap up to the status's piece list; false when writing it failed.
    bool refresh_bitmap(const libtorrent::torrent_status& status);
    std::set<int> wanted_pieces(const libtorrent::torrent_info& info, const std::vector<SelectedFile>& selection) const;

    int m_fd = -1;
    std::vector<std::uint8_t> m_bitmap;
    std::set<int> m_announced;
    std::set<int> m_deadlines;
};

} // namespace quorvel::swarmlet
