// The fragmented MP4 reader on any stream, fed in pieces whose sizes the input chooses: it never
// crashes, keeps its buffer bounded, and a failure is final.
#include "engine/pip/ProbeMP4Fragments.h"

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    // First byte: bit 0 allows video only, the rest sets the size of the pieces.
    ProbeMP4Fragments reader;
    reader.setAllowsVideoOnly(data[0] & 1);
    const qsizetype piece = qsizetype(data[0] >> 1) * 97 + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        const bool failedBefore = !reader.failure().isEmpty();
        const QList<ProbeMP4Segment> segments = reader.appendData(stream.mid(at, piece));
        if (failedBefore && (!segments.isEmpty() || reader.failure().isEmpty())) {
            std::abort();
        }
        if (reader.bufferedBytes() > quint64(ProbeMP4Fragments::kMaxBuffer)) {
            std::abort();
        }
        for (const ProbeMP4Segment& segment : segments) {
            if (segment.data.isEmpty()) {
                std::abort();
            }
        }
    }
    reader.finish();
    if (!reader.finish().isEmpty() || !reader.appendData(stream.left(piece)).isEmpty()) {
        std::abort(); // nothing after the end
    }
    return 0;
}
