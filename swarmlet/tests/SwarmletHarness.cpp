#include "SwarmletHarness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lt = libtorrent;

namespace quorvel::swarmlet::test {

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so the buffer must be writable and holds the
    // real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "swarmlet-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

// A file that is missing or cannot be opened reads as an empty string, so tests that need the file
// must check for content.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces earlier content, so a test can write "payload/0.mp4"
// into an empty job folder in one call.
void writeFile(const fs::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on every run. Different seeds keep files distinguishable when contents are compared.
std::string patternBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

fs::path workerPath()
{
    return SWARMLET_PATH;
}

void enterLoopbackOnlyNetwork()
{
    // The worker keeps the DHT on, which looks up and contacts bootstrap nodes. Where we
    // may (root, as in CI), the test process and every worker it starts move into a
    // network namespace of their own whose only interface is loopback, so nothing leaves
    // the machine. Must run before any thread exists: threads keep their namespace.
    static std::once_flag once;
    // An exception leaves the flag unset, so a later caller runs this again; a refused unshare
    // returns normally and is not retried.
    std::call_once(once, [] {
        if (::unshare(CLONE_NEWNET) != 0)
            return; // not permitted: the tests still only use 127.0.0.1 themselves
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        // The zeroed struct and the limit of IFNAMSIZ - 1 keep the name terminated.
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
            throw std::runtime_error("loopback interface not found");
        // Loopback starts out down in a new network namespace. The flags are read first so that
        // only IFF_UP changes.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            throw std::runtime_error("loopback interface not brought up");
        ::close(fd);
    });
}

// ---------------------------------------------------------------------------------------

WorkerProcess::WorkerProcess(const fs::path& jobDir, const std::string& requestLine)
{
    enterLoopbackOnlyNetwork();
    // Close-on-exec keeps these ends out of other children. A second worker that inherited the
    // write end of in would keep the first from seeing the end of its input.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    const std::string home = m_home.path().string();
    const std::string tmp = jobDir.string();
    const std::string program = workerPath().string();
    // This list is the worker's whole environment; nothing else is inherited. The home and XDG
    // folders lie in a temporary folder of this object, so runs do not touch the user's own files
    // or each other's.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + home, "TMPDIR=" + tmp, "LANG=en_US.UTF-8",
                                 "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config",
                                 "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home + "/run"};
#ifdef QUORVEL_SANITIZE
    // As the application does in this build: the run's own options, made to halt on any report.
    const auto options = [](const char* name, const std::string& forced) {
        // Sanitizers let a later option override an earlier one, so the forced part goes last:
        // "detect_leaks=0" becomes "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1".
        const char* own = std::getenv(name);
        return std::string(name) + "=" + (own && *own ? std::string(own) + ":" + forced : forced);
    };
    env.push_back(options("ASAN_OPTIONS", "halt_on_error=1"));
    env.push_back(options("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1"));
    if (const char* leaks = std::getenv("LSAN_OPTIONS"))
        env.push_back(std::string("LSAN_OPTIONS=") + leaks);
#endif
    // These pointers refer into the strings of env, which must not change from here on. The list
    // is built before the fork because a child forked from a process with threads, such as the
    // seeder's, should not allocate memory.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    // In the child, dup2 clears close-on-exec on the copies, so just descriptors 0, 1 and 2 of
    // these pipes survive execve. A failed chdir or execve shows up as exit status 127; _exit
    // skips the parent's exit handlers and buffered output.
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(tmp.c_str()) != 0)
            ::_exit(127);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_out = out[0];
    m_err = err[0];
    std::size_t done = 0;
    // A pipe may take only part of the line at a time, so this continues from what was accepted.
    // Closing the pipe afterwards gives the worker end of input.
    while (done < requestLine.size()) {
        const ssize_t n = ::write(in[1], requestLine.data() + done, requestLine.size() - done);
        if (n <= 0)
            break; // the worker may stop reading early (an over-long line)
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
}

WorkerProcess::~WorkerProcess()
{
    // Kills only a child that finish() has not reaped: once reaped, its pid may belong to another
    // process. The waitpid keeps a zombie from staying behind.
    if (!m_exited && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        ::close(m_out);
    if (m_err >= 0)
        ::close(m_err);
}

// Both streams are read together, so the worker cannot block on a full stderr pipe while a test
// waits for stdout.
bool WorkerProcess::pump(std::chrono::steady_clock::time_point until)
{
    // One round of reading whatever is available; false when nothing is left to read.
    if (m_outClosed && m_errClosed)
        return false;
    pollfd fds[2];
    int count = 0;
    if (!m_outClosed)
        fds[count++] = {m_out, POLLIN, 0};
    if (!m_errClosed)
        fds[count++] = {m_err, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Clamped to 0-200 ms: with 30 s left it waits 200 ms and returns to the caller, and a
    // deadline already past gives 0, as poll would take a negative value as waiting without end.
    const int timeout = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 200)));
    if (::poll(fds, static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR)
        return false;
    char buffer[65536];
    for (int i = 0; i < count; ++i) {
        // An interrupted poll leaves revents at zero, so the round reads nothing and still counts
        // as alive. POLLHUP is included because a closed pipe may report that alone, and the read
        // must then see the end of the stream.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        // Compared by descriptor, not by position: once stdout has closed, stderr sits in slot 0.
        const bool isOut = fds[i].fd == m_out;
        if (n <= 0) {
            (isOut ? m_outClosed : m_errClosed) = true;
            continue;
        }
        if (isOut) {
            m_raw.append(buffer, static_cast<std::size_t>(n));
            m_pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t newline;
            // One read may hold several lines or part of one. After {"a":1}, a line feed and {"b",
            // the first goes to m_lines and {"b" waits in m_pending for the rest. A last line
            // without a line feed appears only in m_raw.
            while ((newline = m_pending.find('\n')) != std::string::npos) {
                m_lines.push_back(m_pending.substr(0, newline));
                m_pending.erase(0, newline + 1);
            }
        } else {
            m_stderr.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

// Hands out each line once, in order. The time is checked before pumping, so a deadline of 0 ms
// returns only a line that an earlier call has already read. A null result means either that time
// ran out or that output ended.
std::optional<std::string> WorkerProcess::nextLine(std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (m_consumed >= m_lines.size()) {
        if (std::chrono::steady_clock::now() >= until || !pump(until))
            return std::nullopt;
    }
    return m_lines[m_consumed++];
}

// Lines that do not match, or are not valid JSON, are used up here and nextLine will not return
// them again; events() still lists them. The deadline covers the whole search, not each line.
std::optional<nlohmann::json> WorkerProcess::waitForEvent(const std::function<bool(const nlohmann::json&)>& match,
                                                          std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const auto line = nextLine(left);
        if (!line)
            return std::nullopt;
        const nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
        if (!event.is_discarded() && match(event))
            return event;
    }
}

// Call this before finish() has reaped the process, after which the pid may be reused.
void WorkerProcess::signal(int number)
{
    ::kill(m_pid, number);
}

// Reads until both streams have ended and only then reaps, so events() and errorOutput() hold the
// full output afterwards. It returns -1 if the deadline passes; the worker then keeps running
// until the destructor kills it or finish() is called again.
int WorkerProcess::finish(std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (pump(until)) {
        if (std::chrono::steady_clock::now() >= until)
            return -1;
    }
    while (!m_exited) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exited = true;
            // A death by signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
            // It therefore cannot be mistaken for the worker's own 0 or 1.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(5ms);
    }
    return m_status;
}

// Covers all complete lines read so far, whether or not nextLine returned them. A line that is not
// JSON becomes a discarded value instead of throwing, so positions still match the output.
std::vector<nlohmann::json> WorkerProcess::events() const
{
    std::vector<nlohmann::json> result;
    for (const std::string& line : m_lines)
        result.push_back(nlohmann::json::parse(line, nullptr, false));
    return result;
}

// Without a final error event this returns a description of the last line, so a failed comparison
// shows what the worker said instead.
std::string RunResult::errorCode() const
{
    const nlohmann::json e = last();
    if (e.is_object() && e.value("event", "") == "error")
        return e.value("code", "");
    return "(no error line: " + e.dump() + ")";
}

// The line is sent unchanged, so a test can pass malformed requests and must supply the line feed
// itself. A worker still running after 90 s gives status -1 and is killed when worker is
// destroyed.
RunResult runWorker(const fs::path& jobDir, const std::string& requestLine)
{
    WorkerProcess worker(jobDir, requestLine);
    RunResult result;
    result.status = worker.finish(90s);
    result.events = worker.events();
    result.raw = worker.rawOutput();
    result.stderrText = worker.errorOutput();
    return result;
}

RunResult runWorker(const fs::path& jobDir, const nlohmann::json& request)
{
    // dump() escapes line feeds inside strings, so the one added here is the only one and ends the
    // request.
    return runWorker(jobDir, request.dump() + "\n");
}

nlohmann::json inspectRequest(const std::string& source)
{
    return {{"operation", "inspect"}, {"source", source}};
}

// The source is the fixed name that dispatch in main.cpp demands for a download. Tests that need a
// slow download overwrite downloadLimit in the result.
nlohmann::json downloadRequest(const std::vector<int>& selected)
{
    return {{"operation", "download"}, {"source", "metadata.torrent"}, {"selected", selected},
            {"uploadLimit", 0}, {"downloadLimit", 0}};
}

// ---------------------------------------------------------------------------------------

std::string MadeTorrent::contentOf(int index) const
{
    const std::string path = info->files().file_path(lt::file_index_t(index));
    for (const FileSpec& file : files) {
        if (path == file.path || path.ends_with("/" + file.path))
            return file.content;
    }
    throw std::runtime_error("no content for " + path);
}

MadeTorrent makeTorrent(const fs::path& parent, const std::string& name, const std::vector<FileSpec>& files,
                        TorrentVersion version, int pieceLength, const std::vector<std::string>& trackers)
{
    MadeTorrent made;
    made.contentParent = parent;
    made.files = files;
    lt::file_storage storage;
    // A lone file named like the torrent lies directly in parent; otherwise the files go in a
    // folder of that name. The disk layout and the paths in storage must agree, since
    // set_piece_hashes looks for the content under parent.
    const bool single = files.size() == 1 && files.front().path == name;
    for (const FileSpec& file : files) {
        const fs::path onDisk = single ? parent / name : parent / name / file.path;
        writeFile(onDisk, file.content);
        storage.add_file(single ? name : name + "/" + file.path, static_cast<std::int64_t>(file.content.size()));
    }
    // With neither flag set, libtorrent creates a hybrid torrent carrying both v1 and v2 hashes.
    lt::create_flags_t flags{};
    if (version == TorrentVersion::v1)
        flags = lt::create_torrent::v1_only;
    else if (version == TorrentVersion::v2)
        flags = lt::create_torrent::v2_only;
    lt::create_torrent creator(storage, pieceLength, flags);
    for (const std::string& tracker : trackers)
        creator.add_tracker(tracker);
    lt::set_piece_hashes(creator, parent.string());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    made.bytes.assign(bytes.begin(), bytes.end());
    // Parsed back from the encoded bytes, so its file indices and pad files are those the worker
    // will see.
    made.info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    return made;
}

// ---------------------------------------------------------------------------------------

TestSeeder::TestSeeder(bool checkPieces)
{
    enterLoopbackOnlyNetwork();
    lt::settings_pack pack;
    // Port 0 lets the system choose a free port, so tests can run side by side.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    pack.set_bool(lt::settings_pack::disable_hash_checks, !checkPieces);
    m_session = std::make_unique<lt::session>(lt::session_params(pack));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The session opens its socket on another thread, and port() is of no use to a tracker before
    // that.
    while (m_session->listen_port() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
}

TestSeeder::~TestSeeder() = default;

int TestSeeder::port() const
{
    return m_session->listen_port();
}

void TestSeeder::seed(const MadeTorrent& torrent)
{
    lt::add_torrent_params params;
    // A copy, so the session does not share the test's own torrent_info object.
    params.ti = std::make_shared<lt::torrent_info>(*torrent.info);
    params.save_path = torrent.contentParent.string();
    // Seed mode takes the files as complete without checking them first. Clearing the two flags
    // below starts the torrent at once instead of leaving it to libtorrent's queue.
    params.flags |= lt::torrent_flags::seed_mode;
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    const lt::torrent_handle handle = m_session->add_torrent(std::move(params));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!handle.status().is_seeding && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
}

std::string TestSeeder::magnet(const MadeTorrent& torrent) const
{
    // The x.pe parameter names the seeder as a peer, so a client can reach it without a tracker or
    // the DHT.
    return lt::make_magnet_uri(*torrent.info) + "&x.pe=127.0.0.1:" + std::to_string(port());
}

// ---------------------------------------------------------------------------------------

namespace {

int listenLoopback(int& port)
{
    // Must precede socket(), because a socket stays in the network namespace it was created in.
    enterLoopbackOnlyNetwork();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
        throw std::runtime_error("listen failed");
    // The address was bound with port 0, so the number the system chose has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

LoopbackTracker::LoopbackTracker(int peerPort) : m_peerPort(peerPort)
{
    // The socket must be ready before the thread starts, because serve() uses it at once.
    m_listen = listenLoopback(m_port);
    m_thread = std::thread([this] { serve(); });
}

LoopbackTracker::~LoopbackTracker()
{
    // Set before the shutdown, so that a thread woken by it finds the loop condition false.
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    // The join comes before the close; otherwise the thread could still be using a descriptor
    // number that has been given to something else.
    m_thread.join();
    ::close(m_listen);
}

std::string LoopbackTracker::announceUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/announce";
}

void LoopbackTracker::serve()
{
    while (!m_stop) {
        pollfd pfd{m_listen, POLLIN, 0};
        // Wakes at least every 100 ms to look at m_stop.
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string request;
        char buffer[4096];
        // Reads to the blank line that ends the HTTP headers. Clients are served one at a time, so
        // a silent one is given up after 2 s instead of holding up the rest.
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd cfd{client, POLLIN, 0};
            if (::poll(&cfd, 1, 2000) <= 0)
                break;
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string body;
        if (request.rfind("GET /announce", 0) == 0) {
            // The compact peer form is four address bytes and two port bytes, both in network
            // order: port 6881 (0x1AE1) becomes 1A E1. That makes the six bytes announced by "6:"
            // in the body.
            std::string peer(6, '\0');
            const std::uint32_t ip = htonl(INADDR_LOOPBACK);
            const std::uint16_t port = htons(static_cast<std::uint16_t>(m_peerPort));
            std::memcpy(peer.data(), &ip, 4);
            std::memcpy(peer.data() + 4, &port, 2);
            body = "d8:intervali1800e5:peers6:" + peer + "e";
        }
        const std::string response = std::string(body.empty() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK")
                                     + "\r\nContent-Type: text/plain\r\nContent-Length: "
                                     + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] const ssize_t ignored = ::write(client, response.data(), response.size());
        ::close(client);
    }
}

// ---------------------------------------------------------------------------------------

SilentPeer::SilentPeer()
{
    m_listen = listenLoopback(m_port);
}

SilentPeer::~SilentPeer()
{
    for (int fd : m_accepted)
        ::close(fd);
    ::close(m_listen);
}

bool SilentPeer::waitForConnection(std::chrono::milliseconds deadline)
{
    pollfd pfd{m_listen, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(deadline.count())) <= 0)
        return false;
    const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return false;
    // Kept open until the destructor, so the client sees silence and not a disconnect.
    m_accepted.push_back(client);
    return true;
}

} // namespace quorvel::swarmlet::test

namespace quorvel::swarmlet::test {

// Finds a file by the end of its path, since its index depends on how libtorrent ordered the
// files. It throws for an unknown name, so a mistyped one cannot pass as an index.
int fileIndex(const lt::torrent_info& info, const std::string& suffix)
{
    const lt::file_storage& files = info.files();
    for (const lt::file_index_t index : files.file_range()) {
        const std::string path = files.file_path(index);
        if (path == suffix || path.ends_with("/" + suffix))
            return static_cast<int>(index);
    }
    throw std::runtime_error("no file " + suffix);
}

// Pad files are fillers that align the next file to a piece boundary; they take up indices like
// real files. The result is empty if the torrent has none.
std::vector<int> padIndices(const lt::torrent_info& info)
{
    std::vector<int> result;
    const lt::file_storage& files = info.files();
    for (const lt::file_index_t index : files.file_range()) {
        if (files.file_flags(index) & lt::file_storage::flag_pad_file)
            result.push_back(static_cast<int>(index));
    }
    return result;
}

} // namespace quorvel::swarmlet::test
