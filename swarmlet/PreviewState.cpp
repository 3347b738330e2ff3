/*
 * Keeps a piece bitmap on disk in step with a running download, announces files whose first piece
 * has arrived, and gives deadlines to the pieces a demand file asks for. open_preview has to
 * succeed first: while m_fd is -1, before that or after a failed bitmap write, the update methods
 * return at once. A full cycle of update_preview takes one status, refreshes the bitmap, announces
 * files from that bitmap, then turns the demand into a set of pieces and moves the deadlines to
 * it. The functions declared outside the class make the decisions on plain values, without
 * touching files or the session.
 */
#include "PreviewState.h"

#include "EventOutput.h"
#include "JobFolder.h"
#include "MetadataChecks.h"
#include "Request.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace lt = libtorrent;

namespace quorvel::swarmlet {

namespace {

constexpr const char* kBitsFile = "preview.bits";
constexpr const char* kDemandFile = "preview-demand.json";
constexpr std::int64_t kDemandWindow = 8388608; // bytes ahead of each position
constexpr int kMaxPiecesPerPosition = 256;

// pwrite may take fewer bytes than asked, so the loop goes on from done. A result of 0 counts as
// failure, because retrying it might loop forever.
bool write_all_at_zero(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool demand_counts(const DemandFileStatus& file, std::time_t now)
{
    return file.regular && file.size >= 1 && file.size <= 4095 && now - file.modified <= 4;
}

std::set<int> demanded_pieces(const std::string& demandText, const std::vector<SelectedFile>& selection,
                              std::int64_t pieceLength)
{
    std::set<int> wanted;
    // With exceptions turned off, broken text gives a discarded value instead of a throw.
    const nlohmann::json demand = nlohmann::json::parse(demandText, nullptr, false);
    if (demand.is_discarded() || !demand.is_object() || pieceLength <= 0)
        return {};
    const auto index = demand.find("index");
    const auto positions = demand.find("positions");
    if (index == demand.end() || positions == demand.end())
        return {};
    const auto value = integer_value(*index);
    if (!value)
        return {};
    const auto file = std::find_if(selection.begin(), selection.end(),
                                   [&](const SelectedFile& f) { return f.index == *value; });
    if (file == selection.end() || !is_preview_extension(file->extension))
        return {};
    if (!positions->is_array() || positions->size() > 6)
        return {};
    for (const nlohmann::json& element : *positions) {
        const auto p = integer_value(element);
        // A bad position is skipped and the others still count, whereas more than six positions
        // void the whole demand.
        if (!p || *p < 0 || *p >= file->size)
            continue;
        // Pieces are numbered over the whole torrent, so the file's offset is added before
        // dividing. With 1 MiB pieces, a file that starts at 1.5 MiB and position 0, the 8 MiB
        // window runs from piece 1 to piece 9.
        const std::int64_t first = (file->offset + *p) / pieceLength;
        const std::int64_t end = std::min(*p + kDemandWindow, file->size);
        const std::int64_t last = (file->offset + end - 1) / pieceLength;
        // Small pieces make the window long: at 16 KiB a piece, an aligned 8 MiB covers 512
        // pieces, and the cap keeps the 256 nearest the position.
        const std::int64_t stop = std::min(last, first + kMaxPiecesPerPosition - 1);
        for (std::int64_t piece = first; piece <= stop; ++piece)
            wanted.insert(static_cast<int>(piece));
    }
    return wanted;
}

DeadlineChanges reconcile_deadlines(const std::set<int>& current, const std::set<int>& wanted)
{
    DeadlineChanges changes;
    for (int piece : current) {
        if (!wanted.count(piece))
            changes.reset.push_back(piece);
    }
    // k counts only the new pieces. From {4, 5} to {5, 6, 7}, piece 4 is reset, 5 is left alone, 6
    // gets 1000 ms and 7 gets 1050 ms.
    int k = 0;
    for (int piece : wanted) {
        if (current.count(piece))
            continue;
        changes.set.emplace_back(piece, 1000 + 50 * k);
        ++k;
    }
    return changes;
}

bool refresh_bits(std::vector<std::uint8_t>& bitmap, const lt::typed_bitfield<lt::piece_index_t>& pieces)
{
    bool changed = false;
    // The bitmap is padded to whole bytes and the list may be shorter, so the smaller count bounds
    // both accesses. An empty list changes nothing.
    const int count = std::min(pieces.size(), static_cast<int>(bitmap.size() * 8));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << (i % 8));
        std::uint8_t& byte = bitmap[static_cast<std::size_t>(i / 8)];
        const bool bit = (byte & mask) != 0;
        // A difference flips the bit either way, so a piece that is no longer in the list is
        // cleared too. Piece 10 is mask 4 in byte 1.
        if (pieces[lt::piece_index_t(i)] != bit) {
            byte ^= mask;
            changed = true;
        }
    }
    return changed;
}

PreviewState::~PreviewState()
{
    close_preview();
}

void PreviewState::open_preview(int pieceCount)
{
    m_fd = -1;
    // Rounds up to whole bytes: 10 pieces need 2.
    m_bitmap.assign(pieceCount > 0 ? static_cast<std::size_t>((pieceCount + 7) / 8) : 0, 0);
    m_announced.clear();
    m_deadlines.clear();
    ::unlink(kBitsFile);
    ::unlink(kDemandFile);
    // Never through a link planted under the name.
    const int fd = ::open(kBitsFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // m_fd is set only once the zeroed bitmap is written at full length, so later writes replace
    // bytes in place and the file keeps its size.
    if (!write_all_at_zero(fd, m_bitmap)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

// Leaves both files on disk; the next open_preview removes them. A second call does nothing, since
// m_fd is already -1.
void PreviewState::close_preview()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_bitmap.clear();
    m_announced.clear();
    m_deadlines.clear();
}

// The status's piece list is the torrent's own record of verified pieces, read once a cycle;
// asking have_piece for each of them cost a round trip to the session thread per piece.
bool PreviewState::refresh_bitmap(const lt::torrent_status& status)
{
    // An unchanged bitmap is not written again and counts as success.
    return !refresh_bits(m_bitmap, status.pieces) || write_all_at_zero(m_fd, m_bitmap);
}

std::set<int> PreviewState::wanted_pieces(const lt::torrent_info& info,
                                          const std::vector<SelectedFile>& selection) const
{
    struct stat st {};
    DemandFileStatus file;
    if (::lstat(kDemandFile, &st) == 0) {
        file.regular = S_ISREG(st.st_mode);
        file.size = st.st_size;
        file.modified = st.st_mtim.tv_sec;
    }
    // When lstat fails, the status keeps its defaults, and regular being false rejects it here.
    if (!demand_counts(file, std::time(nullptr)))
        return {};
    // The file can vanish or change after lstat. A failed read counts as no demand, which resets
    // the current deadlines instead of ending the run.
    try {
        return demanded_pieces(read_small_file(kDemandFile, false), selection, info.piece_length());
    } catch (const std::exception&) {
        return {};
    }
}

// Unlike update_preview, this does not look at the torrent's state, announces nothing and leaves
// the deadlines alone.
void PreviewState::final_refresh(const lt::torrent_handle& handle)
{
    if (m_fd < 0)
        return;
    if (!refresh_bitmap(handle.status(lt::torrent_handle::query_pieces))) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void PreviewState::update_preview(const lt::torrent_handle& handle, const lt::torrent_info& info,
                                  const std::vector<SelectedFile>& selection)
{
    if (m_fd < 0)
        return;
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_pieces);
    // While existing data is being checked the piece list is still being built, so bitmap,
    // announcements and deadlines wait for a later cycle.
    if (status.state == lt::torrent_status::checking_files || status.state == lt::torrent_status::checking_resume_data)
        return;

    if (!refresh_bitmap(status)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }

    const int pieceLength = info.piece_length();
    for (const SelectedFile& file : selection) {
        if (!is_preview_extension(file.extension) || m_announced.count(file.index))
            continue;
        const std::int64_t firstPiece = file.offset / pieceLength;
        // The range test comes first because it guards the index into m_bitmap.
        if (firstPiece >= static_cast<std::int64_t>(m_bitmap.size()) * 8
            || !(m_bitmap[static_cast<std::size_t>(firstPiece / 8)] & (1u << (firstPiece % 8))))
            continue;
        struct stat st {};
        // A set bit is not taken as proof that the payload file has data. The file stays
        // unannounced here, so the next cycle tries it again.
        if (::lstat(file.payloadPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            continue;
        m_announced.insert(file.index);
        emit_event({{"event", "preview"},
                    {"preview",
                     {{"index", file.index},
                      {"file", to_json_text(file.payloadPath)},
                      {"length", file.size},
                      {"offset", file.offset},
                      {"pieceLength", pieceLength},
                      {"pieceCount", info.num_pieces()}}}});
    }

    const std::set<int> wanted = wanted_pieces(info, selection);
    const DeadlineChanges changes = reconcile_deadlines(m_deadlines, wanted);
    for (int piece : changes.reset)
        handle.reset_piece_deadline(lt::piece_index_t(piece));
    for (const auto& [piece, deadline] : changes.set)
        handle.set_piece_deadline(lt::piece_index_t(piece), deadline);
    // The next cycle compares against this set, so a piece that stays wanted is not given a fresh
    // deadline every time.
    m_deadlines = wanted;
}

} // namespace quorvel::swarmlet
