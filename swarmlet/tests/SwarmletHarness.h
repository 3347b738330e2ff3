#pragma once

// Test fixtures of the torrent worker: the worker as a real child process, torrents made
// on the fly, a libtorrent seeder and a tracker on 127.0.0.1.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <libtorrent/fwd.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::swarmlet::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder below the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);
// Deterministic bytes that differ between seeds.
std::string patternBytes(std::size_t size, unsigned seed);

// The worker started with one request line in `jobDir`, with a private HOME.
class WorkerProcess {
public:
    WorkerProcess(const fs::path& jobDir, const std::string& requestLine);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The next complete line on standard output, or nullopt at end of output / deadline.
    std::optional<std::string> nextLine(std::chrono::milliseconds deadline = 60s);
    // Reads lines until one satisfies `match`; that line, or nullopt.
    std::optional<nlohmann::json> waitForEvent(const std::function<bool(const nlohmann::json&)>& match,
                                               std::chrono::milliseconds deadline = 60s);
    void signal(int number);
    // Reads the rest of the output and waits for the exit status (-1 on deadline).
    int finish(std::chrono::milliseconds deadline = 60s);

    const std::vector<std::string>& lines() const { return m_lines; }
    std::vector<nlohmann::json> events() const;
    const std::string& rawOutput() const { return m_raw; }
    const std::string& errorOutput() const { return m_stderr; }

private:
    bool pump(std::chrono::steady_clock::time_point until);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_outClosed = false;
    bool m_errClosed = false;
    std::string m_raw;
    std::string m_pending;
    std::string m_stderr;
    std::vector<std::string> m_lines;
    std::size_t m_consumed = 0;
    int m_status = -1;
    bool m_exited = false;
    TempDir m_home;
};

struct RunResult {
    int status = -1;
    std::vector<nlohmann::json> events;
    std::string raw;
    std::string stderrText;
    nlohmann::json last() const { return events.empty() ? nlohmann::json() : events.back(); }
    std::string errorCode() const;
};

RunResult runWorker(const fs::path& jobDir, const std::string& requestLine);
RunResult runWorker(const fs::path& jobDir, const nlohmann::json& request);

nlohmann::json inspectRequest(const std::string& source);
nlohmann::json downloadRequest(const std::vector<int>& selected);

enum class TorrentVersion { v1, v2, hybrid };

struct FileSpec {
    std::string path; // inside the torrent's root folder
    std::string content;
};

struct MadeTorrent {
    std::string bytes;                                  // the .torrent file
    std::shared_ptr<const libtorrent::torrent_info> info;
    fs::path contentParent;                             // save path that holds the content
    std::vector<FileSpec> files;
    std::string contentOf(int index) const;             // by file index of the torrent
};

// Writes the files under `parent`/`name` and makes a torrent of them.
MadeTorrent makeTorrent(const fs::path& parent, const std::string& name, const std::vector<FileSpec>& files,
                        TorrentVersion version, int pieceLength = 16384,
                        const std::vector<std::string>& trackers = {});

// Seeds torrents on 127.0.0.1 with DHT, LSD, UPnP and NAT-PMP off.
class TestSeeder {
public:
    // `checkPieces` false serves whatever is on disk, even data its torrent does not describe.
    explicit TestSeeder(bool checkPieces = true);
    ~TestSeeder();
    int port() const;
    void seed(const MadeTorrent& torrent);
    // A magnet link of the torrent that names this seeder as its peer.
    std::string magnet(const MadeTorrent& torrent) const;

private:
    std::unique_ptr<libtorrent::session> m_session;
};

// Answers every GET /announce with one peer, the seeder.
class LoopbackTracker {
public:
    explicit LoopbackTracker(int peerPort);
    ~LoopbackTracker();
    std::string announceUrl() const;

private:
    void serve();
    int m_listen = -1;
    int m_port = 0;
    int m_peerPort;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A bare TCP listener on 127.0.0.1 that accepts connections and never answers.
class SilentPeer {
public:
    SilentPeer();
    ~SilentPeer();
    int port() const { return m_port; }
    // Waits until a connection arrived.
    bool waitForConnection(std::chrono::milliseconds deadline);

private:
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_accepted;
};

fs::path workerPath();

// Moves this process into a network namespace with only loopback, where permitted.
void enterLoopbackOnlyNetwork();

} // namespace quorvel::swarmlet::test

namespace quorvel::swarmlet::test {
// The index of the torrent file whose path ends with `suffix`.
int fileIndex(const libtorrent::torrent_info& info, const std::string& suffix);
// The indices of the torrent's padding files.
std::vector<int> padIndices(const libtorrent::torrent_info& info);
} // namespace quorvel::swarmlet::test
