/*
 * Turns a source string, either a magnet link or an absolute path to a .torrent file, into a
 * checked metadata.torrent in the working directory and one event on standard output. A file is
 * read, checked and stored byte for byte. A magnet needs a running libtorrent session until peers
 * deliver the metadata, and it also leaves a resume.dat. On both paths the event goes out last, so
 * whoever reads it finds the files already in place. Failures leave as exceptions; a requested
 * stop returns an outcome and emits nothing.
 */
#include "EventOutput.h"
#include "Failure.h"
#include "JobFolder.h"
#include "MetadataChecks.h"
#include "Operations.h"
#include "SessionSettings.h"
#include "StopSignal.h"
#include "TorrentLoading.h"

#include <chrono>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace lt = libtorrent;

namespace quorvel::swarmlet {

namespace {

bool is_torrent_file_path(const std::string& source)
{
    // A NUL would end the name that is opened before the extension that was checked.
    if (source.empty() || source.front() != '/' || source.find('\0') != std::string::npos)
        return false;
    // Taking the last component first keeps a dot in a folder name from counting: "/a/b.TORRENT"
    // passes, "/a.torrent/b" does not.
    const std::string name = source.substr(source.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return extension == "torrent";
}

Outcome inspect_torrent_file(const std::string& path)
{
    const std::string bytes = read_small_file(path, false);
    const lt::add_torrent_params params = load_checked_torrent(bytes);
    // Built before the write, so a failure here leaves metadata.torrent untouched.
    const nlohmann::json event = metadata_event(*params.ti);
    write_file_atomically("metadata.torrent", bytes);
    emit_event(event);
    return Outcome::finished;
}

// libtorrent 2.0.8 refuses to write a v2 or hybrid torrent whose parameters hold the
// partial merkle trees a magnet leaves; without them (and without piece layers, which
// peers hand out on demand) the file loads again and downloads.
std::vector<char> torrent_file_bytes(const lt::add_torrent_params& params)
{
    lt::add_torrent_params copy = params;
    copy.merkle_trees.clear();
    copy.merkle_tree_mask.clear();
    copy.verified_leaf_hashes.clear();
    return lt::write_torrent_file_buf(copy, lt::write_flags::allow_missing_piece_layer);
}

Outcome inspect_magnet(const std::string& source)
{
    lt::error_code ec;
    lt::add_torrent_params params = lt::parse_magnet_uri(source, ec);
    if (ec)
        fail_with_code(kInvalidSource);
    // One hash is enough: v1-only, v2-only and hybrid links all pass.
    if (params.info_hashes.v1.is_all_zeros() && params.info_hashes.v2.is_all_zeros())
        fail_with_code(kInvalidSource);
    params.save_path = working_directory();
    // These flags keep the torrent from requesting file data while peers can still send metadata.
    // Clearing paused and auto_managed below starts it at once instead of leaving it to the queue.
    params.flags |= lt::torrent_flags::upload_mode | lt::torrent_flags::default_dont_download;
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);

    std::optional<lt::session> session;
    session.emplace(lt::session_params(make_session_settings()));
    const lt::torrent_handle handle = session->add_torrent(params, ec);
    if (ec)
        fail_with_code(kTorrentFailed);

    const auto start = std::chrono::steady_clock::now();
    if (!stop_requested) {
        for (;;) {
            // Checked before the deadline, so metadata that arrives during the last sleep still
            // counts.
            if (handle.status().has_metadata)
                break;
            if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(120))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stop_requested)
                break;
        }
    }
    handle.pause();
    // A stop outranks metadata that has already arrived: nothing is written in that case.
    if (stop_requested) {
        session.reset();
        return Outcome::stopped;
    }
    if (!handle.status().has_metadata)
        fail_with_code(kMetadataTimeout);

    const std::shared_ptr<const lt::torrent_info> received = handle.torrent_file();
    if (!received)
        fail_with_code(kMetadataTimeout);
    // The handle gives out a const object, while params.ti needs a mutable one, hence the copy. It
    // also outlives the session.
    params.ti = std::make_shared<lt::torrent_info>(*received);
    validate_torrent_layout(*params.ti);

    // The request is asynchronous; its answer comes as an alert in the loop below, which makes up
    // to 80 waits of at most 100 ms, about eight seconds in total.
    handle.save_resume_data(lt::torrent_handle::save_info_dict);
    bool saved = false;
    for (int attempt = 0; attempt < 80 && !saved; ++attempt) {
        session->wait_for_alert(std::chrono::milliseconds(100));
        std::vector<lt::alert*> alerts;
        session->pop_alerts(&alerts);
        for (lt::alert* alert : alerts) {
            if (const auto* resume = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                // Copied out because libtorrent frees the alert at the next pop_alerts.
                params = resume->params;
                saved = true;
            }
        }
    }
    if (!saved)
        fail_with_code(kTorrentFailed);
    // The assignment from the alert replaced the whole structure, including the ti set earlier, so
    // it is put back if the resume data came without one.
    if (!params.ti)
        params.ti = std::make_shared<lt::torrent_info>(*received);

    const std::vector<char> resume = lt::write_resume_data_buf(params);
    write_file_atomically("resume.dat", std::string_view(resume.data(), resume.size()));

    const std::vector<char> torrent = torrent_file_bytes(params);
    const std::string_view torrentBytes(torrent.data(), torrent.size());
    // Until now only the parsed layout was checked. The rebuilt bytes must pass the raw checks too
    // before they become metadata.torrent.
    validate_torrent_bytes(torrentBytes);
    write_file_atomically("metadata.torrent", torrentBytes);

    const nlohmann::json event = metadata_event(*params.ti);
    session.reset();
    emit_event(event);
    return Outcome::finished;
}

} // namespace

// The prefix match is case-sensitive: "MAGNET:?..." goes on to the path test and fails there,
// having no leading slash.
Outcome run_inspect(const std::string& source)
{
    if (source.rfind("magnet:?", 0) == 0)
        return inspect_magnet(source);
    if (!is_torrent_file_path(source))
        fail_with_code(kInvalidSource);
    return inspect_torrent_file(source);
}

} // namespace quorvel::swarmlet
