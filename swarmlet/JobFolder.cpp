/*
 * Reads, writes, checks and locks the files of the job folder, which is the process's working
 * directory, so relative names resolve there. Writes go to a temporary file that is renamed over
 * the target, and reads accept only bounded regular files. A recursive walk rejects entries that
 * are neither folders nor single-link regular files. The lock combines flock on a named file with
 * a check that the name still leads to that file. On a stop, resume data requested from libtorrent
 * is stored through the same atomic write.
 */
#include "JobFolder.h"

#include "Failure.h"
#include "StopSignal.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <memory>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lt = libtorrent;

namespace quorvel::swarmlet {

namespace {

// Closes its descriptor at scope end, also when a failure is thrown. Setting fd to -1 hands
// ownership on; copying is forbidden because two owners would close the same number twice.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value) : fd(value) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

[[noreturn]] void fail_write(int error)
{
    fail_with_code(error == ENOSPC ? kDiskFull : kTorrentFailed);
}

void check_folder(int folder);

} // namespace

EntryKind examine_entry(int folder, const char* name)
{
    struct stat st {};
    // A symbolic link is examined itself rather than its target, so it fails the regular-file test
    // below.
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return EntryKind::gone;
        fail_with_code(kInvalidMetadata);
    }
    // Folders are decided first because their link count is often above one; the single-link rule
    // is for files.
    if (S_ISDIR(st.st_mode))
        return EntryKind::folder;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        fail_with_code(kInvalidMetadata);
    return EntryKind::file;
}

namespace {

// Takes ownership of the descriptor: fdopendir passes it to the stream, whose closedir closes it,
// and the failure branch closes it by hand. Each level of recursion keeps one descriptor open.
void check_folder(int folder)
{
    DIR* dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        throw WorkerFailure("job folder unreadable");
    }
    std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                throw WorkerFailure("job folder unreadable");
            return;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (examine_entry(::dirfd(dir), entry->d_name) != EntryKind::folder)
            continue;
        // Opened relative to the folder being read and without following links, so an entry
        // swapped for a link after it was examined makes the open fail.
        const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno == ENOENT)
                continue; // removed since it was looked at
            throw WorkerFailure("job folder unreadable");
        }
        check_folder(child);
    }
}

} // namespace

// The old content stays under the name until the rename. A failure can leave the ".new" file
// behind; the next call for that name removes it first.
void write_file_atomically(const std::string& name, std::string_view bytes)
{
    const std::string temporary = name + ".new";
    ::unlink(temporary.c_str());
    // Created exclusively and never through a link, so that nothing planted under the
    // temporary name can redirect the write.
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0)
        fail_write(errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(file.fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return sets no errno, so EIO stands in for it and ends as kTorrentFailed.
        if (n <= 0)
            fail_write(n == 0 ? EIO : errno);
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Data must reach the disk before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    if (::fsync(file.fd) != 0)
        fail_with_code(kTorrentFailed);
    // Ownership is given up before closing, so the destructor cannot close the number again.
    const int fd = file.fd;
    file.fd = -1;
    ::close(fd);
    if (::rename(temporary.c_str(), name.c_str()) != 0)
        fail_with_code(kTorrentFailed);
}

// An existing but empty file fails even with missingIsEmpty, which covers absence alone.
std::string read_small_file(const std::string& path, bool missingIsEmpty, std::size_t maxBytes)
{
    // O_NONBLOCK keeps a FIFO under this name from blocking the open.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.fd < 0) {
        if (missingIsEmpty && errno == ENOENT)
            return {};
        fail_with_code(kInvalidMetadata);
    }
    struct stat st {};
    // Checked on the open descriptor, so the file measured is the one read.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1
        || static_cast<std::uint64_t>(st.st_size) > maxBytes)
        fail_with_code(kInvalidMetadata);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the measured size means the file shrank, which is a failure; bytes
        // added after the measurement are not read.
        if (n <= 0)
            fail_with_code(kInvalidMetadata);
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

void check_job_folder()
{
    const int root = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        throw WorkerFailure("job folder unreadable");
    check_folder(root);
}

// Saving is asynchronous, so the loop waits for the matching alert and discards unrelated ones. A
// reported save failure ends the wait at once, and so does a failed write.
void save_resume_on_stop(lt::session& session, const lt::torrent_handle& handle)
{
    handle.pause();
    handle.save_resume_data(lt::torrent_handle::flush_disk_cache | lt::torrent_handle::save_info_dict);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < deadline) {
        session.wait_for_alert(std::chrono::milliseconds(100));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        for (lt::alert* alert : alerts) {
            if (const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                const std::vector<char> bytes = lt::write_resume_data_buf(saved->params);
                write_file_atomically("resume.dat", std::string_view(bytes.data(), bytes.size()));
                return;
            }
            if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert))
                fail_with_code(kTorrentFailed);
        }
    }
    fail_with_code(kTorrentFailed);
}

namespace {
constexpr const char* lockName = "worker.lock";
}

// The name is removed while the lock is still held. Closing first would let another worker take
// the lock and then lose its file to this unlink.
JobFolderLock::~JobFolderLock()
{
    // The folder is left as the run found it; a worker waiting on the removed file sees that
    // the name no longer leads to it and starts over.
    if (m_fd >= 0) {
        ::unlink(lockName);
        ::close(m_fd);
    }
}

// Each round opens the name afresh. Say B waits on a file that A removes and releases: B gets the
// lock, finds the name missing or on another inode, closes its file and tries again.
bool JobFolderLock::acquire()
{
    const char* name = lockName;
    for (;;) {
        FileDescriptor file(::open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (file.fd < 0)
            fail_with_code(errno == ENOSPC ? kDiskFull : errno == ELOOP ? kInvalidMetadata : kTorrentFailed);
        struct stat opened {};
        if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink > 1)
            fail_with_code(kInvalidMetadata);
        if (opened.st_nlink == 0)
            continue; // removed by the worker that just released it
        // Another worker on this folder (one whose application was killed, say) is waited
        // for; the kernel drops its lock when it ends, however it ends.
        while (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                fail_with_code(kTorrentFailed);
            // m_fd is still -1 here, so the destructor leaves the other worker's lock file alone.
            if (stop_requested)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The lock counts only on the file the name still leads to: one removed or replaced
        // while we waited would let the next worker lock another file.
        struct stat current {};
        if (::lstat(name, &current) == 0 && current.st_dev == opened.st_dev && current.st_ino == opened.st_ino) {
            // Moves the descriptor into the object; had the local owner closed it, the lock would
            // be dropped.
            m_fd = file.fd;
            file.fd = -1;
            return true;
        }
    }
}

std::string working_directory()
{
    std::vector<char> buffer(4096);
    // getcwd reports ERANGE when the path does not fit, and the buffer then doubles: 4096, 8192
    // and so on.
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            throw WorkerFailure("working directory unknown");
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

} // namespace quorvel::swarmlet
