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

// Removes what an `atomicReplace` of `path` cut short by a kill left beside it: regular files
// named exactly ".<name>.tmp-" and the six letters or digits mkstemp picks. Nothing else goes,
// whatever its name. Call it where the file's only writer opens, before its first write: a
// replace under way would lose its temporary file. Failures leave the files for the next open.
void removeReplaceLeftovers(const QString& path);

// Writes all `size` bytes to `fd`, retrying after interruptions and short writes.
std::error_code writeAll(int fd, const char* data, std::size_t size);

// Moves `from` to `to` only if `to` does not exist (std::errc::file_exists otherwise),
// atomically. Both must be on one file system.
std::error_code moveNoReplace(const QString& from, const QString& to);

} // namespace quorvel
