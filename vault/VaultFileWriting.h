#pragma once
// The one writing pass behind VaultFile's writers (module-internal).

#include "vault/VaultFile.h"

#include <functional>

namespace quorvel::VaultFile {

inline bool isUsablePath(const QString& path)
{
    return !path.isEmpty() && path.startsWith(u'/');
}

// Fills `buffer` with `n` plain bytes from `offset`; throws on a short source. Called from
// several threads at once.
using PlainSource = std::function<void(quint64 offset, unsigned char* buffer, size_t n)>;

// Writes a vault file of `length` plain bytes from `source` to `destination` (created
// exclusively), syncs it and reads it back completely; removes it on any failure.
//
// Stages, each on threads of the call's own: helpers ("vault-seal") read and seal chunks, the
// calling thread writes them in order, and "vault-writeback" hands every 8 MiB written to the
// disk (calls that wait while the disk is busy); helpers ("vault-open") read each chunk back as
// soon as it is in the file and open it, and "vault-readback" hashes them in order. The file is
// at its final size from the start, so readers open it before its chunks are written, and it is
// opened once more as a whole after the sync. The first failure of any stage stops all of them.
ReadBack writeFile(quint64 length, const QString& destination, const VaultKey& wrappingKey, const QUuid& identifier,
                   const std::function<bool()>& cancelled, const PlainSource& source, bool fingerprint);

} // namespace quorvel::VaultFile
