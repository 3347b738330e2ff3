// The portable library snapshot decoder on any bytes: it refuses with its own errors only, and
// a snapshot it accepts encodes to bytes it accepts again.
#include "data/JsonDecodingError.h"
#include "data/PortableLibrarySnapshot.h"
#include "platform/PersistedJson.h"

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    PortableLibrarySnapshot snapshot;
    try {
        snapshot = PortableLibrarySnapshot::decode(bytes);
    } catch (const PortableLibrarySnapshot::ValidationError&) {
        return 0;
    } catch (const JsonDecodingError&) {
        return 0;
    }
    try {
        const PortableLibrarySnapshot again = PortableLibrarySnapshot::decode(PersistedJson::toBytes(snapshot.toJson()));
        if (again.media.size() != snapshot.media.size() || again.groups != snapshot.groups
            || again.assignments != snapshot.assignments || again.tombstones != snapshot.tombstones) {
            std::abort();
        }
    } catch (...) {
        std::abort(); // what we accepted and wrote must read back
    }
    return 0;
}
