// Both download journals as the coordinators read them at start-up; the input's first byte
// chooses "downloads.json" ('d') or "torrents.json" (anything else). Any bytes are refused with
// the decoder's or the journal's own error, never a crash or another error; a journal that is
// accepted and rewritten as a start rewrites it reads back the same and passes its checks again,
// so what one start wrote starts the next one the same way.
#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace quorvel;

namespace {

// The library knows no origins: every job passes the origin check.
std::optional<QUuid> noOrigin(const QString&) { return std::nullopt; }

void downloads(const QByteArray& bytes)
{
    using Journal = DownloadCoordinator::Journal;
    Journal journal;
    try {
        journal = Journal::decode(bytes);
    } catch (const JsonDecodingError&) {
        return;
    } catch (const LibraryFailure&) {
        return;
    }
    journal.interruptActiveJobs();
    const QByteArray written = journal.encode();
    const Journal again = Journal::decode(written);
    if (again.jobs != journal.jobs || again.origins != journal.origins || again.deleting != journal.deleting
        || again.localImport != journal.localImport || again.encode() != written) {
        std::abort();
    }
}

void torrents(const QByteArray& bytes)
{
    using Journal = TorrentCoordinator::Journal;
    Journal journal;
    try {
        journal = Journal::decode(bytes);
        journal.check(noOrigin);
    } catch (const JsonDecodingError&) {
        return;
    } catch (const LibraryFailure&) {
        return;
    }
    journal.interruptActiveJobs();
    const QByteArray written = journal.encode();
    const Journal again = Journal::decode(written);
    again.check(noOrigin);
    if (again.jobs != journal.jobs || again.encode() != written) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] == 'd') {
        downloads(bytes);
    } else {
        torrents(bytes);
    }
    return 0;
}
