#pragma once
// One pass over the chunks of a vault file, spread over helper threads of its own: chunks are
// produced in parallel (read and sealed, or read back and opened) and consumed in order on the
// calling thread (written, or hashed), with at most `window` chunks between the two. The
// helpers live only for the pass: it returns after every one of them has ended.

#include <QtGlobal>

#include <cstddef>
#include <functional>

namespace quorvel::vaultio {

namespace ChunkPipeline {

// Produces chunk `index` into the caller's buffer `slot` (index % window).
using Producer = std::function<void(quint64 index, size_t slot)>;
// Called once on each helper thread (with its own cipher, reader...), so producers share nothing.
using ProducerFactory = std::function<Producer()>;
// Takes chunk `index` out of buffer `slot`; the slot is free again once it returns.
using Consumer = std::function<void(quint64 index, size_t slot)>;

// The number of helper threads a pass uses, and the window that fits them.
int helperCount();
size_t window();

// Runs chunks 0 ..< count; the helper threads carry `name` (at most 15 bytes). The first
// failure of any step stops the others (a helper finishes the chunk in hand and starts no
// other) and is rethrown here once all helpers have ended. A pass of one chunk or none runs on
// the calling thread alone.
void run(const char* name, quint64 count, const ProducerFactory& makeProducer, const Consumer& consume);

} // namespace ChunkPipeline

} // namespace quorvel::vaultio
