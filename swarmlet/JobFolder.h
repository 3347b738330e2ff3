#pragma once

#include <cstddef>
#include <libtorrent/fwd.hpp>
#include <string>
#include <string_view>

namespace quorvel::swarmlet {

// Files of the job folder (the working directory) as the worker reads and writes them.

// Replaces `name` with exactly `bytes` through "<name>.new" and a rename.
void write_file_atomically(const std::string& name, std::string_view bytes);

inline constexpr std::size_t kMaxSmallFileBytes = 16777216;

// The whole content of a regular file of 1 byte to `maxBytes` (16 MiB); with missingIsEmpty a
// missing file gives an empty string. Failures are kInvalidMetadata.
std::string read_small_file(const std::string& path, bool missingIsEmpty, std::size_t maxBytes = kMaxSmallFileBytes);

// Passes when the folder holds, at any depth, only folders and single-link regular files.
void check_job_folder();

// One entry of a job folder being checked: gone (removed or renamed since the listing, as a
// preview demand written through a temporary file is), a folder to descend into, or a
// single-link regular file. Anything else fails with kInvalidMetadata.
enum class EntryKind { gone, folder, file };
EntryKind examine_entry(int folder, const char* name);

// Pauses the torrent and rewrites "resume.dat" from fresh resume data within 8 seconds.
void save_resume_on_stop(libtorrent::session& session, const libtorrent::torrent_handle& handle);

// An exclusive lock on the job folder ("worker.lock" in it, removed again when released), held
// until destroyed: no job folder is worked by two workers at once.
class JobFolderLock {
public:
    JobFolderLock() = default;
    ~JobFolderLock();
    JobFolderLock(const JobFolderLock&) = delete;
    JobFolderLock& operator=(const JobFolderLock&) = delete;

    // Takes the lock, waiting as long as another worker holds it. False when a stop was
    // requested first. Fails with kInvalidMetadata when the name is not a single-link regular
    // file, with kDiskFull or kTorrentFailed when it cannot be made.
    bool acquire();

private:
    int m_fd = -1;
};

// The working directory's absolute path.
std::string working_directory();

} // namespace quorvel::swarmlet
