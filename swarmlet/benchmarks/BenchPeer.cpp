// swarmlet_bench_peer seed <file> <torrent-out>
//   makes a torrent of <file>, seeds it over TCP on 127.0.0.1 (DHT, LSD, UPnP, NAT-PMP off),
//   prints a magnet link that names this seeder on one line and seeds until standard
//   input closes.
// swarmlet_bench_peer fetch <torrent> <save-dir> <port> [upload-limit]
//   downloads the torrent from 127.0.0.1:<port> and exits when it is complete; prints the
//   seconds from the first payload byte to the end, both seen by polling every 250 ms as
//   the worker's progress loop does. Without an upload limit the session has the library's
//   default settings; with one, the worker's session settings and that torrent upload limit,
//   so that only the worker's own work differs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include "SessionSettings.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <string>
#include <thread>

namespace lt = libtorrent;
using namespace std::chrono_literals;

namespace {

int seed(const std::string& file, const std::string& torrentOut)
{
    lt::file_storage storage;
    const std::string parent = file.substr(0, file.rfind('/'));
    const std::string name = file.substr(file.rfind('/') + 1);
    lt::add_files(storage, file);
    lt::create_torrent creator(storage);
    lt::set_piece_hashes(creator, parent);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    std::ofstream(torrentOut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // uTP over loopback runs at a few MiB/s whoever the client is; taking TCP only makes
    // both clients fall back to TCP, which measures them rather than uTP's pacing.
    if (!std::getenv("BENCH_SEEDER_UTP")) {
        pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
        pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    }
    lt::session session{lt::session_params(pack)};
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    params.save_path = parent;
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    const lt::torrent_info info = *params.ti;
    // Checked once up front, so that serving pieces costs no hashing.
    const lt::torrent_handle handle = session.add_torrent(std::move(params));
    while (!handle.status().is_seeding)
        std::this_thread::sleep_for(10ms);
    while (session.listen_port() == 0)
        std::this_thread::sleep_for(10ms);
    std::printf("%s&x.pe=127.0.0.1:%d\n", lt::make_magnet_uri(info).c_str(), session.listen_port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line))
        ;
    return 0;
}

int fetch(const std::string& torrent, const std::string& saveDir, int port, std::optional<int> uploadLimit)
{
    lt::session session(uploadLimit ? lt::session_params(quorvel::swarmlet::make_session_settings())
                                    : lt::session_params());
    lt::add_torrent_params params;
    if (uploadLimit)
        params.upload_limit = *uploadLimit;
    params.ti = std::make_shared<lt::torrent_info>(torrent);
    params.save_path = saveDir;
    params.peers.emplace_back(lt::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    const lt::torrent_handle handle = session.add_torrent(std::move(params));
    std::optional<std::chrono::steady_clock::time_point> first;
    for (;;) {
        const lt::torrent_status status = handle.status();
        if (!first && status.total_payload_download > 0)
            first = std::chrono::steady_clock::now();
        if (status.is_finished)
            break;
        std::this_thread::sleep_for(250ms);
    }
    const auto end = std::chrono::steady_clock::now();
    std::printf("%.3f\n", std::chrono::duration<double>(end - first.value_or(end)).count());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seed" && argc == 4)
        return seed(argv[2], argv[3]);
    if (mode == "fetch" && (argc == 5 || argc == 6))
        return fetch(argv[2], argv[3], std::stoi(argv[4]), argc == 6 ? std::optional<int>(std::stoi(argv[5])) : std::nullopt);
    std::fprintf(stderr, "usage: swarmlet_bench_peer seed <file> <torrent-out> | fetch <torrent> <save-dir> <port> [upload-limit]\n");
    return 2;
}
