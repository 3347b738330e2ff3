// A hybrid torrent whose piece hashes arrive from the peer while a piece that passed its v1
// check is still being written. libtorrent 2.0.8 stops the torrent with "inconsistent hashes"
// then; the download must recover and finish with the right bytes. The race is made certain:
// the worker's disk layer holds back every write completion until the torrent stops, and a
// relay between worker and seeder holds back the seeder's "hashes" messages until a piece has
// been hashed.

#include "Operations.h"
#include "StopSignal.h"
#include "SwarmletHarness.h"

#include <arpa/inet.h>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/storage_defs.hpp>
#include <libtorrent/torrent_info.hpp>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel::swarmlet;
using namespace quorvel::swarmlet::test;
namespace lt = libtorrent;

namespace {

// What the test learns from the worker's disk layer.
struct DiskProbe {
    // Both counters are atomic because the disk layer raises them on the session's network thread
    // while the test thread polls them. They only ever go up, so they can still be checked after
    // the download has ended.
    std::atomic<int> heldWrites{0};
    // Pieces hashed while their writes were held: passed, but not yet among the pieces had.
    std::atomic<int> hashedWhileHeld{0};
};

// The default disk layer, except that write completions wait until the torrent stops.
class HoldingDiskIo final : public lt::disk_interface {
public:
    // Takes ownership of the real disk layer, which does all the work. The context is kept so that
    // held completions can later be posted to it, and the probe is shared because the test body
    // reads it after the session has gone.
    HoldingDiskIo(lt::io_context& context, std::unique_ptr<lt::disk_interface> inner, std::shared_ptr<DiskProbe> probe)
        : m_context(context), m_inner(std::move(inner)), m_probe(std::move(probe))
    {
    }

    // The storage index comes from the inner layer and is handed out unchanged, so every later
    // call can pass its index straight through without a mapping.
    lt::storage_holder new_torrent(const lt::storage_params& p, const std::shared_ptr<void>& torrent) override
    {
        return m_inner->new_torrent(p, torrent);
    }
    void remove_torrent(lt::storage_index_t storage) override { m_inner->remove_torrent(storage); }

    void async_read(lt::storage_index_t storage, const lt::peer_request& r,
                    std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                    lt::disk_job_flags_t flags) override
    {
        m_inner->async_read(storage, r, std::move(handler), flags);
    }

    // The observer and the return value are the inner layer's own, so its signalling of a full
    // write queue reaches the session as it would without this wrapper. Only the completion
    // handler is replaced.
    bool async_write(lt::storage_index_t storage, const lt::peer_request& r, const char* buffer,
                     std::shared_ptr<lt::disk_observer> observer, std::function<void(const lt::storage_error&)> handler,
                     lt::disk_job_flags_t flags) override
    {
        // The data is written at once; only the news of it is held.
        return m_inner->async_write(
            storage, r, buffer, std::move(observer),
            [this, handler = std::move(handler)](const lt::storage_error& error) mutable {
                // Checked when the write completes, not when it is issued: a write begun before
                // the stop but completed after it is reported directly.
                if (!m_holding)
                    return handler(error);
                // The error is copied into the pair, since the reference is only good for the
                // length of this call. Moving the handler out is what makes the lambda mutable,
                // and it is fine because a completion runs once.
                m_held.emplace_back(std::move(handler), error);
                ++m_probe->heldWrites;
            },
            flags);
    }

    void async_hash(lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                    lt::disk_job_flags_t flags,
                    std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)> handler) override
    {
        m_inner->async_hash(storage, piece, v2, flags,
                            [this, handler = std::move(handler)](lt::piece_index_t p, const lt::sha1_hash& hash,
                                                                 const lt::storage_error& error) {
                                // The torrent handles the hash before the counter moves. A test
                                // that sees the counter above zero therefore knows that the
                                // torrent has already dealt with that result.
                                handler(p, hash, error);
                                // Any held completion counts, not just one of piece p. A hash that
                                // failed with a disk error is left out, because no piece can have
                                // passed on it.
                                if (m_holding && !m_held.empty() && !error)
                                    ++m_probe->hashedWhileHeld;
                            });
    }

    void async_hash2(lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
                     std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)> handler) override
    {
        m_inner->async_hash2(storage, piece, offset, flags, std::move(handler));
    }

    void async_move_storage(lt::storage_index_t storage, std::string path, lt::move_flags_t flags,
                            std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler) override
    {
        m_inner->async_move_storage(storage, std::move(path), flags, std::move(handler));
    }

    void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override
    {
        m_inner->async_release_files(storage, std::move(handler));
    }

    void async_check_files(lt::storage_index_t storage, const lt::add_torrent_params* resume,
                           lt::aux::vector<std::string, lt::file_index_t> links,
                           std::function<void(lt::status_t, const lt::storage_error&)> handler) override
    {
        m_inner->async_check_files(storage, resume, std::move(links), std::move(handler));
    }

    void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override
    {
        // The held completions reach the torrent before the stop does; from here on nothing waits.
        m_holding = false;
        // Posting instead of calling keeps the handlers from running inside the torrent's own call
        // to stop. Each lambda owns its handler and a copy of the error, so the list can be
        // cleared straight away.
        for (auto& [held, error] : m_held)
            boost::asio::post(m_context, [held = std::move(held), error] { held(error); });
        m_held.clear();
        m_inner->async_stop_torrent(storage, std::move(handler));
    }

    void async_rename_file(lt::storage_index_t storage, lt::file_index_t index, std::string name,
                           std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler) override
    {
        m_inner->async_rename_file(storage, index, std::move(name), std::move(handler));
    }

    void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                            std::function<void(const lt::storage_error&)> handler) override
    {
        m_inner->async_delete_files(storage, options, std::move(handler));
    }

    void async_set_file_priority(
        lt::storage_index_t storage, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
        std::function<void(const lt::storage_error&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler) override
    {
        m_inner->async_set_file_priority(storage, std::move(priorities), std::move(handler));
    }

    void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                           std::function<void(lt::piece_index_t)> handler) override
    {
        m_inner->async_clear_piece(storage, index, std::move(handler));
    }

    void update_stats_counters(lt::counters& c) const override { m_inner->update_stats_counters(c); }
    std::vector<lt::open_file_state> get_status(lt::storage_index_t storage) const override
    {
        return m_inner->get_status(storage);
    }
    void abort(bool wait) override
    {
        // Cleared first, so that a write completing during the inner abort is passed on and not
        // added to a list that nobody will empty again.
        m_holding = false;
        // Unlike a stop, an abort drops the held handlers without calling them; destroying them
        // releases whatever they captured.
        m_held.clear();
        m_inner->abort(wait);
    }
    void submit_jobs() override { m_inner->submit_jobs(); }
    void settings_updated() override { m_inner->settings_updated(); }

private:
    // Touched only on the session's network thread.
    lt::io_context& m_context;
    std::unique_ptr<lt::disk_interface> m_inner;
    std::shared_ptr<DiskProbe> m_probe;
    // Goes from true to false once and never back, and it covers the whole disk layer, not one
    // storage. After the first stop, writes made by a restarted torrent are therefore reported
    // without delay.
    bool m_holding = true;
    // Kept in order of arrival, which is also the order in which a stop posts them.
    std::vector<std::pair<std::function<void(const lt::storage_error&)>, lt::storage_error>> m_held;
};

// Counts the "inconsistent hashes" errors the session reports.
class InconsistencyWatch final : public lt::plugin {
public:
    explicit InconsistencyWatch(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) {}
    // libtorrent calls on_alert only for plugins that announce this feature; without it the count
    // would stay at zero.
    lt::feature_flags_t implemented_features() override { return alert_feature; }
    void on_alert(const lt::alert* alert) override
    {
        // The cast gives null for alerts of other types, so the pointer is tested before the error
        // code is compared. Other torrent errors are not counted.
        const auto* error = lt::alert_cast<lt::torrent_error_alert>(alert);
        if (error && error->error == lt::errors::torrent_inconsistent_hashes)
            ++*m_count;
    }

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

// Relays BitTorrent connections on 127.0.0.1 to the seeder, holding back the seeder's
// "hashes" messages until release().
class HashHoldingRelay {
public:
    explicit HashHoldingRelay(int seederPort) : m_seederPort(seederPort)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the system pick a free port, so parallel test runs do not collide.
        // getsockname below reads back the port that was chosen.
        sockaddr_in address = loopback(0);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listen, 16) != 0)
            throw std::runtime_error("relay: listen failed");
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, when the socket is listening and the port is known. A connection made
        // before the first poll simply waits in the backlog.
        m_thread = std::thread([this] { run(); });
    }

    ~HashHoldingRelay()
    {
        // The relay thread sees the flag after its current round, within about 20 ms when idle. It
        // must be joined before the sockets are closed, because it polls and reads them without a
        // lock.
        m_stop = true;
        m_thread.join();
        for (const Link& link : m_links) {
            ::close(link.worker);
            ::close(link.seeder);
        }
        ::close(m_listen);
    }

    int port() const { return m_port; }
    // The total of messages ever held back. It does not drop when they are released, so it is not
    // the current length of the queue.
    int held() const { return m_heldCount; }
    // Only leaves a request. The relay thread does the sending itself, so the test thread never
    // touches the links or the queue.
    void release() { m_releaseRequested = true; }

private:
    // One connection of the worker paired with one to the seeder. A finished link stays in the
    // list with `open` false and its descriptors unclosed until the destructor, so the descriptor
    // numbers stored in m_held can't be reused by a later link.
    struct Link {
        int worker = -1;
        int seeder = -1;
        std::string fromSeeder; // not yet passed on
        bool handshakeSeen = false;
        // When set, bytes from the seeder are passed on without being split into messages. It
        // never goes back to false for a link.
        bool raw = false;
        bool open = true;
    };

    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }

    static bool sendAll(int fd, const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed connection into an error return, where SIGPIPE would otherwise end the
            // whole test process.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Passes on every complete message from the seeder but the held ones. Connections made after
    // the release, and encrypted ones, which cannot be read, are passed on as they come.
    void forwardFromSeeder(Link& link)
    {
        // Everything that may go out is gathered here and sent in one call at the end.
        std::string out;
        if (!link.handshakeSeen) {
            // The length byte 0x13 is 19, the size of the text after it. The literal is split in
            // two because "B" is a hexadecimal digit and would otherwise be read as part of the
            // escape.
            static const std::string kPlainHandshake = "\x13" "BitTorrent protocol";
            if (link.fromSeeder.size() < 68 && kPlainHandshake.starts_with(link.fromSeeder))
                return;
            // A connection that opens with anything else is taken as encrypted and stays raw for
            // the rest of its life.
            if (!link.fromSeeder.starts_with(kPlainHandshake))
                link.raw = true;
            link.handshakeSeen = true;
            const std::size_t handshake = link.raw ? link.fromSeeder.size() : 68;
            out = link.fromSeeder.substr(0, handshake);
            link.fromSeeder.erase(0, handshake);
        }
        if (link.raw) {
            out += link.fromSeeder;
            link.fromSeeder.clear();
        }
        // Each message is a four-byte big-endian length followed by that many bytes. An incomplete
        // one stays in `fromSeeder` until more data arrives. A keep-alive has length 0 and is
        // passed on as its four bytes.
        while (link.fromSeeder.size() >= 4) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(link.fromSeeder.data());
            // For example, the prefix 00 00 40 09 gives 0x40 * 256 + 9 = 16393, so the whole
            // message takes 16397 bytes. Reading through unsigned char keeps bytes from 0x80
            // upwards from turning negative.
            const std::size_t length = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16)
                                       | (std::size_t(bytes[2]) << 8) | bytes[3];
            if (link.fromSeeder.size() < 4 + length)
                break;
            const std::string message = link.fromSeeder.substr(0, 4 + length);
            link.fromSeeder.erase(0, 4 + length);
            constexpr unsigned char kHashes = 22;
            if (!m_released && length > 0 && bytes[4] == kHashes) {
                m_held.emplace_back(link.worker, message);
                ++m_heldCount;
            } else {
                out += message;
            }
        }
        if (!out.empty() && !sendAll(link.worker, out))
            link.open = false;
    }

    void run()
    {
        while (!m_stop) {
            // Runs at the start of a round, on the thread that does all other sending to the
            // worker. The queued messages thus go out whole, between other messages and before
            // anything read later in this round.
            if (m_releaseRequested && !m_released) {
                m_released = true;
                for (const auto& [fd, message] : m_held)
                    sendAll(fd, message);
                m_held.clear();
            }
            // Slot 0 is the listener, and link k has its worker in slot 1 + 2k and its seeder in
            // slot 2 + 2k. The list is rebuilt each round because links are added and closed.
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const Link& link : m_links) {
                // poll skips negative descriptors and reports no events for them, so a closed link
                // keeps its two slots and the index arithmetic below stays right.
                fds.push_back({link.open ? link.worker : -1, POLLIN, 0});
                fds.push_back({link.open ? link.seeder : -1, POLLIN, 0});
            }
            // The timeout of 20 ms bounds how long a stop or release request goes unnoticed while
            // no data flows.
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            // May append to m_links, which can move its elements. That is why references to links
            // are taken only afterwards; the new link has no slots yet and is first polled in the
            // next round.
            if (fds[0].revents & POLLIN)
                accept();
            char buffer[65536];
            // With two links there are five slots: i = 0 serves link 0, i = 2 serves link 1, and i
            // = 4 ends the loop because 4 + 1 is not below 5.
            for (std::size_t i = 0; i + 1 < fds.size(); i += 2) {
                Link& link = m_links[i / 2];
                // `open` is tested again before the second side, since handling the worker's side
                // may just have closed the link.
                for (int side = 0; side < 2 && link.open; ++side) {
                    const pollfd& p = fds[1 + i + static_cast<std::size_t>(side)];
                    // poll reports hang-ups and errors even though only POLLIN was asked for. They
                    // are let through so that recv returns 0 or -1 and the link gets closed.
                    if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
                    // End of stream on one side ends both: the shutdown tells the other end, while
                    // the descriptors stay allocated until the destructor.
                    if (n <= 0) {
                        link.open = false;
                        ::shutdown(link.worker, SHUT_RDWR);
                        ::shutdown(link.seeder, SHUT_RDWR);
                    } else if (side == 0) {
                        // The worker's bytes go to the seeder as they come, without being parsed
                        // or held.
                        link.open = sendAll(link.seeder, std::string(buffer, static_cast<std::size_t>(n)));
                    } else {
                        link.fromSeeder.append(buffer, static_cast<std::size_t>(n));
                        forwardFromSeeder(link);
                    }
                }
            }
        }
    }

    void accept()
    {
        const int worker = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (worker < 0)
            return;
        const int seeder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(m_seederPort);
        // If the seeder cannot be reached, the worker's connection is closed at once and no link
        // is made, so the worker sees a dropped peer.
        if (seeder < 0 || ::connect(seeder, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(worker);
            if (seeder >= 0)
                ::close(seeder);
            return;
        }
        Link link;
        link.worker = worker;
        link.seeder = seeder;
        link.raw = m_released;
        m_links.push_back(std::move(link));
    }

    int m_seederPort;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_releaseRequested{false};
    // Mirrors additions to m_held for the test thread, which must not look at the vector itself.
    std::atomic<int> m_heldCount{0};
    bool m_released = false; // relay thread only, like the rest below
    std::vector<Link> m_links;
    // The worker's descriptor with the whole message, length prefix included, ready to be sent as
    // it is.
    std::vector<std::pair<int, std::string>> m_held;
    std::thread m_thread;
};

// The torrent as a magnet inspect stores it: without piece layers, so the worker asks its
// peer for the piece hashes.
std::string withoutPieceLayers(const std::string& torrent)
{
    lt::entry top(lt::bdecode(lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size()))));
    // The layers sit beside the info dictionary, not inside it, so removing them leaves the
    // info-hash alone and the worker still joins the seeder's swarm.
    top.dict().erase("piece layers");
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), top);
    return bytes;
}

// Runs the download operation on a thread of this process, in the job folder, with its event
// lines caught from standard output.
class InProcessDownload {
public:
    InProcessDownload(const fs::path& job, nlohmann::json request, SessionSetup setup)
        : m_previous(fs::current_path())
    {
        int fds[2];
        // Text still buffered from before must go to the real standard output, not into the pipe.
        std::fflush(stdout);
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // The copy is what the destructor restores. After the pipe's write end has taken the place
        // of standard output, the extra descriptor is closed, so that restoring standard output
        // later closes the last write end.
        m_savedStdout = ::dup(STDOUT_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        // Drains the pipe while the download runs; otherwise the worker would block on output once
        // the pipe was full. The loop ends when the last write end is closed.
        m_reader = std::thread([this, in = fds[0]] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
                const std::lock_guard lock(m_mutex);
                m_output.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(in);
        });
        // The working directory belongs to the whole process, so it is set before the download
        // thread starts and put back only after that thread has been joined.
        fs::current_path(job);
        m_thread = std::thread([this, request = std::move(request), setup = std::move(setup)] {
            // An exception leaving a thread function would terminate the test process, so a
            // failure is turned into text that wait() can return.
            try {
                m_outcome = run_download(request, setup) == Outcome::finished ? "finished" : "stopped";
            } catch (const std::exception& failure) {
                m_outcome = std::string("failed: ") + failure.what();
            }
            // Set after m_outcome is written. The atomic flag publishes the string, which wait()
            // reads only once the flag is true.
            m_done = true;
        });
    }

    ~InProcessDownload()
    {
        // Lets a download that is still running end early when the test gives up, so that the join
        // does not have to wait for completion.
        stop_requested = true;
        m_thread.join();
        // The flag is shared by the process; left set, it would also stop the next download
        // started here.
        stop_requested = false;
        fs::current_path(m_previous);
        // Flushes the worker's last buffered output into the pipe before standard output is
        // switched back. The switch closes the last write end, which gives the reader its end of
        // file.
        std::fflush(stdout);
        ::dup2(m_savedStdout, STDOUT_FILENO);
        ::close(m_savedStdout);
        // Must come after standard output is restored, or the reader would wait forever. Once it
        // is joined, m_output can be read without the lock.
        m_reader.join();
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "worker output:\n%s\n", m_output.c_str());
    }

    // "finished", "stopped", "failed: <code>", or "running" when the deadline passed.
    std::string wait(std::chrono::milliseconds deadline)
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!m_done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return m_done ? m_outcome : "running";
    }

    // Whether a "progress" line counted a peer: the worker has then noted whom it called.
    bool reportedAPeer()
    {
        const std::lock_guard lock(m_mutex);
        std::size_t start = 0;
        // Scans the whole output again on each call and looks only at lines that already end in a
        // newline. A half-received line is left for a later call.
        for (std::size_t end; (end = m_output.find('\n', start)) != std::string::npos; start = end + 1) {
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // not an object and so is skipped.
            const auto event = nlohmann::json::parse(m_output.substr(start, end - start), nullptr, false);
            if (event.is_object() && event.value("event", "") == "progress" && event.value("peers", 0) > 0)
                return true;
        }
        return false;
    }

private:
    fs::path m_previous;
    int m_savedStdout = -1;
    // Guards m_output, which the reader thread appends to while the test thread searches it.
    std::mutex m_mutex;
    std::string m_output;
    std::thread m_reader;
    std::atomic<bool> m_done{false};
    std::string m_outcome;
    std::thread m_thread;
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // deadline of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(HashRaceTest, PieceHashesArrivingWhileAPassedPieceIsBeingWrittenDoNotStopTheDownload)
{
    // The tracker names the relay as the only peer, so the worker reaches the seeder through it
    // alone. The order of these locals matters: `download` is declared last and destroyed first,
    // so its thread has ended and the working directory is restored before the job folder, relay
    // and seeder go.
    TestSeeder seeder;
    HashHoldingRelay relay(seeder.port());
    LoopbackTracker tracker(relay.port());
    TempDir content;
    TempDir job;
    // 16 pieces of two blocks: one hashed piece cannot be checked against the file's root alone.
    const MadeTorrent made = makeTorrent(content.path(), "clip.mp4", {{"clip.mp4", patternBytes(16 * 32768, 61)}},
                                         TorrentVersion::hybrid, 32768, {tracker.announceUrl()});
    // The seeder gets the full torrent with its piece layers, so it can answer the worker's hash
    // requests.
    seeder.seed(made);
    writeFile(job / "metadata.torrent", withoutPieceLayers(made.bytes));

    const auto probe = std::make_shared<DiskProbe>();
    const auto inconsistencies = std::make_shared<std::atomic<int>>(0);
    // About four seconds for the whole file, so that the worker sees its peer while pieces arrive.
    nlohmann::json request = downloadRequest({0});
    request["downloadLimit"] = 131072;
    InProcessDownload download(job.path(), request, [&](lt::session_params& params) {
        // The probe is captured by value, so the constructor function keeps it alive for as long
        // as the session parameters hold that function.
        params.disk_io_constructor = [probe](lt::io_context& context, const lt::settings_interface& settings,
                                             lt::counters& counters) {
            return std::make_unique<HoldingDiskIo>(context, lt::default_disk_io_constructor(context, settings, counters),
                                                   probe);
        };
        params.extensions.push_back(std::make_shared<InconsistencyWatch>(inconsistencies));
        // Nothing but the relay: no DHT, and TCP only, which is all the relay speaks.
        params.settings.set_bool(lt::settings_pack::enable_dht, false);
        params.settings.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    });

    // Released once a piece has passed its v1 check with its writes pending, and once the worker
    // has seen its peer connected, as it has in the middle of a download.
    ASSERT_TRUE(waitFor([&] { return relay.held() > 0 && probe->hashedWhileHeld > 0 && download.reportedAPeer(); }, 20s))
        << "hashes held: " << relay.held() << ", pieces hashed while written: " << probe->hashedWhileHeld;
    relay.release();

    EXPECT_EQ(download.wait(30s), "finished");
    // Exactly one shows two things: the race did happen, and the download did not run into it
    // again after recovering, when writes and hashes were no longer held.
    EXPECT_EQ(*inconsistencies, 1);
    EXPECT_GT(probe->heldWrites, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 524288 bytes
    // each.
    EXPECT_TRUE(readFile(job / "payload/0.mp4") == made.contentOf(0));
}

} // namespace

