#pragma once

#include <libtorrent/fwd.hpp>
#include <string>
#include <string_view>

namespace quorvel::swarmlet {

// Files of the job folder (the working directory) as the worker reads and writes them.

// Replaces `name` with exactly `bytes` through "<name>.new" and a rename.
void write_file_atomically(const std::string& name, std::string_view bytes);

// The whole content of a regular file of 1 byte to 16 MiB; with missingIsEmpty a
// missing file gives an empty string. Failures are kInvalidMetadata.
std::string read_small_file(const std::string& path, bool missingIsEmpty);

// Passes when the folder holds, at any depth, only folders and single-link regular files.
void check_job_folder();

// Pauses the torrent and rewrites "resume.dat" from fresh resume data within 8 seconds.
void save_resume_on_stop(libtorrent::session& session, const libtorrent::torrent_handle& handle);

// The working directory's absolute path.
std::string working_directory();

} // namespace quorvel::swarmlet
