#pragma once
// Crash-safe file writes: a reader sees either the old or the new content, never a mix.

#include <cstddef>
#include <system_error>

class QByteArray;
class QString;

namespace quorvel {

// Writes `bytes` to a temporary file in the folder of `path`, syncs it, renames it over
// `path` and syncs the folder. The folder must exist. On failure the target is untouched
// and no temporary file remains. The new file gets `permissions` (default rw-r--r--).
std::error_code atomicReplace(const QString& path, const QByteArray& bytes, unsigned permissions = 0644);

// Writes all `size` bytes to `fd`, retrying after interruptions and short writes.
std::error_code writeAll(int fd, const char* data, std::size_t size);

// Moves `from` to `to` only if `to` does not exist (std::errc::file_exists otherwise),
// atomically. Both must be on one file system.
std::error_code moveNoReplace(const QString& from, const QString& to);

} // namespace quorvel
