/*
 * Downloads the selected files of one torrent into a job folder and reports progress as events.
 * run_download() builds the add parameters from the metadata, the request's selection and any
 * earlier resume data, then starts a session and loops over alerts, preview and progress until the
 * selected bytes are complete. Paths such as "payload" and "resume.dat" are relative, so the
 * working directory must be the job folder. A stop request is polled between steps and ends the
 * run with saved resume data; bad input and torrent errors end it through fail_with_code().
 */
#include "EventOutput.h"
#include "Failure.h"
#include "JobFolder.h"
#include "MetadataChecks.h"
#include "Operations.h"
#include "PreviewState.h"
#include "Request.h"
#include "SessionSettings.h"
#include "StopSignal.h"
#include "TorrentLoading.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace lt = libtorrent;

namespace quorvel::swarmlet {

namespace {

constexpr std::size_t kMaxSelection = 10000;
// "resume.dat" holds the info dictionary (the metadata file is at most 16 MiB) besides the
// resume fields (piece lists of up to 2,000,000 pieces, peers, the hash trees' bitfields).
constexpr std::size_t kMaxResumeBytes = 2 * 16777216;
constexpr std::size_t kMaxResumePeers = 200;

// Turns the request's file indexes into SelectedFile records, ordered by index whatever the
// request's order, and sets params.file_priorities so that only these files are wanted. total
// becomes the sum of their sizes, which the download loop compares with the bytes it has. One bad
// entry fails the whole request; none is skipped.
std::vector<SelectedFile> read_selection(const nlohmann::json& request, const lt::torrent_info& info,
                                         lt::add_torrent_params& params, std::int64_t& total)
{
    const auto it = request.find("selected");
    if (it == request.end() || !it->is_array() || it->empty() || it->size() > kMaxSelection)
        fail_with_code(kInvalidMetadata);
    const lt::file_storage& files = info.files();
    // Starting with every file unwanted also serves to find duplicates: an index whose priority
    // has already changed was selected before.
    params.file_priorities.assign(static_cast<std::size_t>(files.num_files()), lt::dont_download);
    std::vector<SelectedFile> selection;
    total = 0;
    for (const nlohmann::json& entry : *it) {
        const auto value = integer_value(entry);
        // Checked before the value is cast to int and used as an index: with 5 files, 0 to 4 pass.
        if (!value || *value < 0 || *value >= files.num_files())
            fail_with_code(kInvalidMetadata);
        const lt::file_index_t index(static_cast<int>(*value));
        auto& priority = params.file_priorities[static_cast<std::size_t>(*value)];
        if (priority != lt::dont_download)
            fail_with_code(kInvalidMetadata); // selected twice
        const std::string path = files.file_path(index);
        // Pad files only fill the space between real files, and an empty file has nothing to
        // download.
        if (!is_video_path(path) || files.file_size(index) <= 0
            || (files.file_flags(index) & lt::file_storage::flag_pad_file))
            fail_with_code(kInvalidMetadata);
        priority = lt::default_priority;
        SelectedFile file;
        file.index = static_cast<int>(*value);
        file.size = files.file_size(index);
        file.offset = files.file_offset(index);
        file.extension = storage_extension(path);
        // Must equal the name given in renamed_files by run_download(), because the completion
        // check looks for the file under this path.
        file.payloadPath = "payload/" + std::to_string(file.index) + "." + file.extension;
        selection.push_back(std::move(file));
        total += files.file_size(index);
    }
    std::sort(selection.begin(), selection.end(),
              [](const SelectedFile& a, const SelectedFile& b) { return a.index < b.index; });
    return selection;
}

// Takes over only the finished pieces, the unfinished pieces and the peers of an earlier run.
// Anything else the resume data carries, such as priorities, rate limits or a save path, is
// dropped, so the request and run_download() decide those. Empty content leaves params as they
// are, which means a fresh start.
void apply_resume_data(lt::add_torrent_params& params, const lt::torrent_info& info)
{
    // Every "resume.dat" this worker wrote must be read back, whatever the metadata's size.
    const std::string bytes = read_small_file("resume.dat", true, kMaxResumeBytes);
    if (bytes.empty())
        return;
    lt::load_torrent_limits limits;
    // The same bound as for reading the file, so data accepted there is not refused here for its
    // size.
    limits.max_buffer_size = static_cast<int>(kMaxResumeBytes);
    limits.max_pieces = 2097152;
    limits.max_decode_depth = 100;
    limits.max_decode_tokens = 3000000;
    lt::error_code ec;
    lt::add_torrent_params resume;
    try {
        resume = lt::read_resume_data({bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())}, ec, limits);
    } catch (const std::exception&) {
        fail_with_code(kInvalidMetadata);
    }
    if (ec)
        fail_with_code(kInvalidMetadata);
    const lt::info_hash_t expected = info.info_hashes();
    // Piece lists are indexed by piece number and mean something only for the torrent they were
    // made from.
    if (resume.info_hashes.v1 != expected.v1 || resume.info_hashes.v2 != expected.v2)
        fail_with_code(kInvalidMetadata);
    params.have_pieces = std::move(resume.have_pieces);
    params.unfinished_pieces = std::move(resume.unfinished_pieces);
    params.peers = std::move(resume.peers);
    // Too many peers are cut to the first 200 instead of failing the run: they only help to
    // reconnect.
    if (params.peers.size() > kMaxResumePeers)
        params.peers.resize(kMaxResumePeers);
}

// libtorrent 2.0.8 stops a hybrid torrent with "inconsistent hashes" when piece hashes asked of
// a peer arrive while a piece that passed its v1 check is still being written: it looks for the
// piece among those it has, which it joins only when the write ends. A recheck of the files,
// which compares both hashes of every piece present once they are known, tells that apart from
// data that the two hash versions really describe differently. So an inconsistency while
// downloading starts a recheck; one found while a recheck runs fails the run.
enum class AlertOutcome { carry_on, recheck };

// Drains the session's alert queue. A fatal alert throws even when an earlier one in the same
// batch asked for a recheck, since the outcome is returned only after the whole batch has been
// read. The alert pointers belong to libtorrent and are valid until the next pop_alerts().
AlertOutcome handle_alerts(lt::session& session, bool rechecking)
{
    AlertOutcome outcome = AlertOutcome::carry_on;
    std::vector<lt::alert*> alerts;
    session.pop_alerts(&alerts);
    for (lt::alert* alert : alerts) {
        if (const auto* fileError = lt::alert_cast<lt::file_error_alert>(alert))
            fail_with_code(fileError->error.value() == ENOSPC ? kDiskFull : kTorrentFailed);
        if (const auto* torrentError = lt::alert_cast<lt::torrent_error_alert>(alert)) {
            if (rechecking || torrentError->error != lt::errors::torrent_inconsistent_hashes)
                fail_with_code(kTorrentFailed);
            outcome = AlertOutcome::recheck;
        }
    }
    return outcome;
}

bool is_checking(lt::torrent_status::state_t state)
{
    return state == lt::torrent_status::checking_files || state == lt::torrent_status::checking_resume_data;
}

} // namespace

// Returns finished only after every selected file has been found on disk at its full size, and
// stopped when a stop request came first. Failures leave as exceptions, and the local session is
// destroyed on the way out.
Outcome run_download(const nlohmann::json& request, const SessionSetup& setup)
{
    // Preparation, before any session exists.
    check_job_folder();
    lt::add_torrent_params params = load_checked_torrent(read_small_file("metadata.torrent", false));
    // Shares ownership of the metadata, because params is moved into add_torrent() while info is
    // used until the loop ends.
    const std::shared_ptr<const lt::torrent_info> info = params.ti;
    std::int64_t total = 0;
    const std::vector<SelectedFile> selection = read_selection(request, *info, params, total);

    if (::mkdir("payload", 0700) != 0) {
        struct stat st {};
        // A folder left by an earlier run is fine, but it must be a real directory: lstat() does
        // not follow links, so a link to a directory fails. errno is read first, before lstat()
        // can change it.
        if (errno != EEXIST || ::lstat("payload", &st) != 0 || !S_ISDIR(st.st_mode))
            throw WorkerFailure("payload folder not created");
    }
    const lt::file_storage& files = info->files();
    // All files are renamed, not only the selected ones, so none is stored under the path the
    // torrent gives it. File 3 with the extension "mkv" becomes "payload/3.mkv".
    for (const lt::file_index_t index : files.file_range()) {
        params.renamed_files[index] = "payload/" + std::to_string(static_cast<int>(index)) + "."
                                      + storage_extension(files.file_path(index));
    }
    apply_resume_data(params, *info);
    params.save_path = working_directory();
    params.upload_limit = static_cast<int>(read_limit_option(request, "uploadLimit", 131072));
    params.download_limit = static_cast<int>(read_limit_option(request, "downloadLimit", 0));
    // Added paused, so no transfer begins before resume() below. auto_managed is cleared because
    // libtorrent's queue could otherwise start the torrent by itself; seed_mode and
    // no_verify_files are cleared because they would take files as complete without checking them.
    params.flags |= lt::torrent_flags::paused | lt::torrent_flags::default_dont_download;
    params.flags &= ~(lt::torrent_flags::seed_mode | lt::torrent_flags::auto_managed
                      | lt::torrent_flags::no_verify_files);

    // Start. Declared in acquisition order so that a failure releases them in reverse.
    std::optional<lt::session> session;
    lt::session_params sessionParams(make_session_settings());
    if (setup)
        setup(sessionParams);
    session.emplace(std::move(sessionParams));
    lt::error_code ec;
    const lt::torrent_handle handle = session->add_torrent(std::move(params), ec);
    if (ec)
        fail_with_code(kTorrentFailed);

    const auto start = std::chrono::steady_clock::now();
    if (!stop_requested) {
        // Looks every 20 ms, for 30 s at most. A stop only leaves the loop; the block below then
        // saves the resume data.
        for (;;) {
            if (handle.status().state != lt::torrent_status::checking_resume_data)
                break;
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
                fail_with_code(kTorrentFailed);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (stop_requested)
                break;
        }
    }
    if (stop_requested) {
        save_resume_on_stop(*session, handle);
        return Outcome::stopped;
    }

    PreviewState preview;
    preview.open_preview(info->num_pieces());
    // Hashes what is on disk again, so pieces listed in "resume.dat" count only if the files bear
    // them out.
    handle.force_recheck();
    handle.resume();
    for (const SelectedFile& file : selection) {
        // Asks first for the piece in which the file begins. With 4 MiB pieces, a file at offset
        // 10 MiB begins in piece 2, which may also hold the end of the file before it.
        if (is_preview_extension(file.extension))
            handle.piece_priority(lt::piece_index_t(static_cast<int>(file.offset / info->piece_length())),
                                  lt::top_priority);
    }
    if (stop_requested) {
        save_resume_on_stop(*session, handle);
        return Outcome::stopped;
    }

    std::vector<std::int64_t> progress;
    bool rechecking = false;
    // The stop for the inconsistency drops every connection, and libtorrent waits a minute
    // before it calls a dropped peer again: the recheck reconnects to the last ones directly.
    const bool hybrid = info->info_hashes().has_v1() && info->info_hashes().has_v2();
    std::vector<lt::peer_info> peers;
    std::vector<lt::tcp::endpoint> lastPeers;
    for (;;) {
        session->wait_for_alert(std::chrono::milliseconds(250));
        if (handle_alerts(*session, rechecking) == AlertOutcome::recheck) {
            handle.clear_error();
            handle.force_recheck();
            // The const handle is copied because clear_peers() changes the handle's torrent; the
            // copy refers to the same torrent. Clearing comes before connect_peer(), or the peers
            // just added would be dropped as well.
            lt::torrent_handle(handle).clear_peers();
            for (const lt::tcp::endpoint& peer : lastPeers)
                handle.connect_peer(peer);
            handle.resume();
            rechecking = true;
        }
        preview.update_preview(handle, *info, selection);

        const lt::torrent_status status = handle.status();
        // The recheck is over once the state has left checking without an error. Until then
        // another inconsistency is fatal in handle_alerts(); afterwards it starts a new recheck.
        if (rechecking && !is_checking(status.state) && !status.errc)
            rechecking = false;
        // Only a hybrid torrent has two hash versions that can disagree. The list is left alone
        // while no peer is connected; otherwise the stop that drops all connections would empty it
        // just before it is needed.
        if (hybrid && status.num_peers > 0) {
            handle.get_peer_info(peers);
            lastPeers.clear();
            for (const lt::peer_info& peer : peers) {
                // Peers that called in know where to call again.
                if (peer.flags & lt::peer_info::local_connection)
                    lastPeers.push_back(peer.ip);
            }
        }
        // Counts only pieces that passed their hash check, so the figure grows by whole pieces and
        // reaching total means that all selected data was verified.
        handle.file_progress(progress, lt::torrent_handle::piece_granularity);
        std::int64_t downloaded = 0;
        for (const SelectedFile& file : selection) {
            if (static_cast<std::size_t>(file.index) < progress.size())
                downloaded += progress[static_cast<std::size_t>(file.index)];
        }
        emit_event({{"event", "progress"},
                    {"downloaded", downloaded},
                    {"total", total},
                    {"downloadRate", status.download_payload_rate},
                    {"uploadRate", status.upload_payload_rate},
                    {"peers", status.num_peers}});
        // Tested after the event is sent, so the last progress event before completion shows
        // downloaded equal to total.
        if (status.is_finished && !is_checking(status.state) && downloaded == total)
            break;
        // wait_for_alert() returns at once when alerts are pending, so this sleep is what limits
        // the loop to about four rounds a second. A stop request is seen once per round.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (stop_requested) {
            save_resume_on_stop(*session, handle);
            return Outcome::stopped;
        }
    }

    // Completion.
    preview.final_refresh(handle);
    // Resume data is saved after a complete download too, not only on a stop.
    save_resume_on_stop(*session, handle);
    check_job_folder();
    nlohmann::json finished = nlohmann::json::array();
    for (const SelectedFile& file : selection) {
        struct stat st {};
        // The result is judged by what is on disk: a regular file, not a link, with exactly the
        // size the metadata gives. One mismatch fails the run before any "completed" event.
        if (::lstat(file.payloadPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != file.size)
            fail_with_code(kTorrentFailed);
        finished.push_back({{"index", file.index}, {"path", to_json_text(file.payloadPath)}, {"size", st.st_size}});
    }
    emit_event({{"event", "completed"}, {"files", std::move(finished)}});
    preview.close_preview();
    // Destroying the session can block while libtorrent shuts down, so the event has already gone
    // out by now.
    session.reset();
    return Outcome::finished;
}

} // namespace quorvel::swarmlet
