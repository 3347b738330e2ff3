/*
 * Cuts a fragmented MP4 byte stream into an initialization part and timed media segments.
 * appendData() collects chunks and takes off each complete top-level box: "ftyp" and "moov" form
 * the initialization and fill _tracks through readMovie(), then each "moof" is checked and timed
 * by readFragment() and joined with its "mdat". A segment whose last video duration had to be
 * inferred is held in _terminal until finish() confirms the stream ended there. Parsing helpers
 * throw MP4Error, which appendData() turns into a lasting failure.
 */
#include "engine/pip/ProbeMP4Fragments.h"

#include <cmath>
#include <set>
#include <vector>

namespace quorvel {

namespace {

const QString kMalformed = QStringLiteral("unsupported_or_malformed_fragment");

// Carries no detail; appendData() catches it and records kMalformed for whatever check failed.
struct MP4Error {};

[[noreturn]] void malformed() { throw MP4Error{}; }

void require(bool condition)
{
    if (!condition) {
        malformed();
    }
}

// Reads a big-endian value and throws when the four bytes aren't all inside the body, so callers
// also use it as a bounds check.
uint32_t u32(const QByteArray& body, qsizetype offset)
{
    require(offset >= 0 && offset + 4 <= body.size());
    const auto* p = reinterpret_cast<const unsigned char*>(body.constData()) + offset;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t u64(const QByteArray& body, qsizetype offset)
{
    return (uint64_t(u32(body, offset)) << 32) | u32(body, offset + 4);
}

// The offset is that of the box header within the parent's body; the child's own body starts 8
// bytes later. readFragment() relies on this to find a field again.
struct Child {
    qsizetype offset;
    QByteArray type;
    QByteArray body;
};

std::vector<Child> children(const QByteArray& body)
{
    std::vector<Child> result;
    qsizetype offset = 0;
    while (offset < body.size()) {
        require(body.size() - offset >= 8);
        const uint32_t size = u32(body, offset);
        // A size below 8 can't cover the header. This also refuses the special sizes 0 (to the
        // end) and 1 (64-bit size follows), and guarantees that the loop advances.
        require(size >= 8 && qsizetype(size) <= body.size() - offset);
        result.push_back({offset, body.mid(offset + 4, 4), body.mid(offset + 8, size - 8)});
        offset += size;
    }
    return result;
}

// Throws unless the type occurs exactly once. The result points into the list, so the list must
// outlive it.
const Child& only(const std::vector<Child>& list, const char* type)
{
    const Child* found = nullptr;
    for (const Child& child : list) {
        if (child.type == type) {
            require(found == nullptr);
            found = &child;
        }
    }
    require(found != nullptr);
    return *found;
}

// The top byte of a full box's first word is its version, the other 24 bits are flags. Versions 0
// and 1 differ in the width of their time fields.
int version(const QByteArray& body)
{
    const uint32_t word = u32(body, 0);
    const int v = int(word >> 24);
    require(v == 0 || v == 1);
    return v;
}

} // namespace

// The finished initialization isn't counted, nor are segments already handed out.
quint64 ProbeMP4Fragments::bufferedBytes() const
{
    quint64 total = quint64(_buffer.size()) + quint64(_init.size());
    if (_moof) {
        total += quint64(_moof->size());
    }
    if (_terminal) {
        total += quint64(_terminal->data.size());
    }
    return total;
}

// A non-empty _failure makes later appendData() and finish() calls return nothing. The
// initialization, if complete, stays readable.
void ProbeMP4Fragments::fail(const QString& reason)
{
    _failure = reason;
    _buffer.clear();
    _moof.reset();
    _timing.reset();
    _terminal.reset();
    _normalizedBody.reset();
}

QList<ProbeMP4Segment> ProbeMP4Fragments::appendData(const QByteArray& chunk)
{
    if (!_failure.isEmpty()) {
        return {};
    }
    QList<ProbeMP4Segment> result;
    try {
        require(!_finished);
        require(chunk.size() <= kMaxBox);
        // What is left from earlier calls is shorter than one box, so one more chunk of at most
        // kMaxBox fits.
        require(_buffer.size() + chunk.size() <= kMaxBuffer);
        _buffer.append(chunk);
        qsizetype consumed = 0;
        while (_buffer.size() - consumed >= 8) {
            const uint32_t size = u32(_buffer, consumed);
            require(size >= 8 && size <= uint32_t(kMaxBox));
            // The box is incomplete; its bytes wait in the buffer for the next chunk.
            if (_buffer.size() - consumed < qsizetype(size)) {
                break;
            }
            const QByteArray box = _buffer.mid(consumed, size);
            const QByteArray type = box.mid(4, 4);
            if (type == "ftyp") {
                require(_init.isEmpty() && !_initialization);
                _init.append(box);
            } else if (type == "moov") {
                require(!_init.isEmpty() && !_initialization);
                readMovie(box.mid(8));
                _init.append(box);
                require(_init.size() <= kMaxBox);
                _initialization = _init;
                _init.clear();
            } else if (type == "moof") {
                // Refuses a second "moof" before its "mdat", and any fragment after one with an
                // inferred duration, since that one must be the last.
                require(_initialization && !_moof && !_terminal);
                _timing = readFragment(box.mid(8));
                if (_normalizedBody) {
                    // The patch overwrites bytes in place, so the body keeps its length and the
                    // original 8-byte header with its size still fits.
                    _moof = box.left(8) + *_normalizedBody;
                    _normalizedBody.reset();
                } else {
                    _moof = box;
                }
            } else if (type == "mdat") {
                require(_moof.has_value() && _moof->size() + box.size() <= kMaxBox);
                ProbeMP4Segment segment;
                // _timing is set whenever _moof is, as both are assigned and reset together.
                segment.start = _timing->start;
                segment.duration = _timing->duration;
                segment.audioStart = _timing->audioStart;
                segment.audioDuration = _timing->audioDuration;
                segment.audioSamples = _timing->audioSamples;
                segment.inferredFinalVideoDuration = _timing->inferred;
                segment.data = *_moof + box;
                // Held back because inference is acceptable for the final segment alone; finish()
                // releases it.
                if (segment.inferredFinalVideoDuration == 1) {
                    _terminal = std::move(segment);
                } else {
                    result.append(std::move(segment));
                }
                _moof.reset();
                _timing.reset();
            } else if (type == "free" || type == "mfra") {
                // skipped
            } else {
                malformed();
            }
            consumed += size;
        }
        _buffer.remove(0, consumed);
    } catch (const MP4Error&) {
        // Segments completed earlier in this same chunk are dropped too.
        fail(kMalformed);
        return {};
    }
    return result;
}

QList<ProbeMP4Segment> ProbeMP4Fragments::finish()
{
    if (!_failure.isEmpty() || _finished) {
        return {};
    }
    _finished = true;
    QList<ProbeMP4Segment> result;
    // A clean end needs a complete initialization and no partial box or unpaired "moof". Otherwise
    // the held segment is discarded as well.
    if (!_buffer.isEmpty() || _moof || !_init.isEmpty() || !_initialization) {
        _failure = QStringLiteral("incomplete_fragment_eof");
    } else if (_terminal) {
        result.append(std::move(*_terminal));
    }
    _terminal.reset();
    return result;
}

void ProbeMP4Fragments::readMovie(const QByteArray& body)
{
    std::map<uint32_t, Track> tracks;
    const auto list = children(body);
    for (const Child& child : list) {
        if (child.type != "trak") {
            continue;
        }
        const auto trak = children(child.body);
        const QByteArray& tkhd = only(trak, "tkhd").body;
        // Version 0 has two 4-byte times after the version word, so the ID is at 4 + 4 + 4 = 12;
        // version 1 has 8-byte times, giving 4 + 8 + 8 = 20. The time scale in "mdhd" follows the
        // same layout.
        const uint32_t trackID = u32(tkhd, version(tkhd) == 0 ? 12 : 20);
        const auto mdia = children(only(trak, "mdia").body);
        const QByteArray& mdhd = only(mdia, "mdhd").body;
        const uint32_t scale = u32(mdhd, version(mdhd) == 0 ? 12 : 20);
        require(scale != 0);
        const QByteArray& hdlr = only(mdia, "hdlr").body;
        // Called for its bounds check: mid() would quietly return fewer than four bytes.
        u32(hdlr, 8);
        const QByteArray handler = hdlr.mid(8, 4);
        require(handler == "vide" || handler == "soun");
        require(tracks.count(trackID) == 0);
        Track track;
        track.scale = scale;
        track.video = handler == "vide";
        tracks[trackID] = track;
    }
    int video = 0;
    int audio = 0;
    for (const auto& [id, track] : tracks) {
        (track.video ? video : audio) += 1;
    }
    require(video == 1 && (audio == 1 || (audio == 0 && _allowsVideoOnly)));
    const auto mvex = children(only(list, "mvex").body);
    for (const Child& child : mvex) {
        if (child.type != "trex") {
            continue;
        }
        // "trex" supplies the defaults that a fragment uses when it states no duration or flags of
        // its own. It must name a known track.
        auto it = tracks.find(u32(child.body, 4));
        require(it != tracks.end());
        it->second.duration = u32(child.body, 12);
        it->second.flags = u32(child.body, 20);
    }
    _tracks = std::move(tracks);
}

ProbeMP4Fragments::Timing ProbeMP4Fragments::readFragment(const QByteArray& body)
{
    _normalizedBody.reset();
    Timing timing;
    std::set<uint32_t> seen;
    bool patched = false;
    const auto list = children(body);
    for (const Child& traf : list) {
        if (traf.type != "traf") {
            continue;
        }
        const auto trafChildren = children(traf.body);
        const Child& tfhdChild = only(trafChildren, "tfhd");
        const QByteArray& tfhd = tfhdChild.body;
        const uint32_t tfhdFlags = u32(tfhd, 0) & 0xFFFFFF;
        // Requires data offsets relative to the "moof" and no absolute base offset, so a segment
        // remains valid when cut out of the stream.
        require((tfhdFlags & 0x20000) != 0 && (tfhdFlags & 0x000001) == 0);
        const uint32_t trackID = u32(tfhd, 4);
        auto trackIt = _tracks.find(trackID);
        require(trackIt != _tracks.end() && seen.insert(trackID).second);
        Track& track = trackIt->second;
        uint32_t defaultDuration = track.duration;
        uint32_t defaultFlags = track.flags;
        // Optional fields follow the version word and track ID in flag order. With flags 0x2 and
        // 0x8 set, the default duration lies at 8 + 4 = 12.
        qsizetype pos = 8;
        qsizetype durationField = -1;
        if (tfhdFlags & 0x000002) {
            pos += 4;
        }
        if (tfhdFlags & 0x000008) {
            defaultDuration = u32(tfhd, pos);
            durationField = pos;
            pos += 4;
        }
        if (tfhdFlags & 0x000010) {
            pos += 4;
        }
        if (tfhdFlags & 0x000020) {
            defaultFlags = u32(tfhd, pos);
            pos += 4;
        }
        require(tfhd.size() >= pos);

        const QByteArray& tfdt = only(trafChildren, "tfdt").body;
        const uint64_t baseTime = version(tfdt) == 0 ? u32(tfdt, 4) : u64(tfdt, 4);

        uint64_t ticks = 0;
        uint64_t samples = 0;
        int runIndex = 0;
        for (const Child& run : trafChildren) {
            if (run.type != "trun") {
                continue;
            }
            const QByteArray& trun = run.body;
            const uint32_t flags = u32(trun, 0) & 0xFFFFFF;
            const uint32_t count = u32(trun, 4);
            require(count >= 1 && count <= 100000);
            qsizetype at = 8;
            if (flags & 0x000001) {
                at += 4;
            }
            bool hasFirstFlags = false;
            uint32_t firstFlags = 0;
            if (flags & 0x000004) {
                firstFlags = u32(trun, at);
                hasFirstFlags = true;
                at += 4;
            }
            require(trun.size() >= at);
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t duration = defaultDuration;
                uint32_t sampleFlags = (i == 0 && hasFirstFlags) ? firstFlags : defaultFlags;
                if (flags & 0x000100) {
                    duration = u32(trun, at);
                    at += 4;
                }
                if (flags & 0x000200) {
                    at += 4;
                }
                if (flags & 0x000400) {
                    sampleFlags = u32(trun, at);
                    at += 4;
                }
                if (flags & 0x000800) {
                    // Composition offsets must be zero, so samples are shown in decoding order.
                    require(u32(trun, at) == 0);
                    at += 4;
                }
                require(trun.size() >= at);
                if (duration == 0) {
                    // A zero duration is filled in only for a lone video sample whose zero came
                    // from the "tfhd" default, and only when an earlier sample supplies a length
                    // to repeat.
                    const bool inferable = count == 1 && (flags & 0x000100) == 0 && durationField >= 0
                        && runIndex == 0 && track.video && track.lastDuration != 0 && !patched;
                    require(inferable);
                    duration = track.lastDuration;
                    QByteArray copy = body;
                    // Adds both box headers to reach the field within the "moof" body: a "traf" at
                    // 16 with "tfhd" at 0 and the field at 8 gives 16 + 8 + 0 + 8 + 8 = 40.
                    const qsizetype field = traf.offset + 8 + tfhdChild.offset + 8 + durationField;
                    require(field + 4 <= copy.size());
                    copy[field] = char((duration >> 24) & 0xFF);
                    copy[field + 1] = char((duration >> 16) & 0xFF);
                    copy[field + 2] = char((duration >> 8) & 0xFF);
                    copy[field + 3] = char(duration & 0xFF);
                    _normalizedBody = std::move(copy);
                    patched = true;
                }
                if (track.video) {
                    track.lastDuration = duration;
                    if (runIndex == 0 && i == 0) {
                        // Bit 0x10000 marks a non-sync sample; the first video sample must be a
                        // sync sample so that decoding can begin with this segment.
                        require((sampleFlags & 0x10000) == 0);
                    }
                }
                ticks += duration;
                samples += 1;
            }
            runIndex += 1;
        }
        if (patched && track.video) {
            // The patched default would also apply to further runs, so no other sample may share
            // it.
            require(samples == 1);
        }
        require(samples >= 1);
        const double start = double(baseTime) / double(track.scale);
        const double duration = double(ticks) / double(track.scale);
        require(std::isfinite(start));
        // With a scale of 90000, 60 samples of 3000 ticks make 180000 / 90000 = 2.0 seconds, which
        // is within the limit.
        require(std::isfinite(duration) && duration > 0 && duration <= 2.1);
        if (track.video) {
            timing.start = start;
            timing.duration = duration;
        } else {
            timing.audioStart = start;
            timing.audioDuration = duration;
            timing.audioSamples = samples;
        }
    }
    // Each track must appear in every fragment; the insert into the set has already refused
    // duplicates.
    require(seen.size() == _tracks.size());
    require(timing.start >= 0);
    require((_allowsVideoOnly && _tracks.size() == 1) || (timing.audioStart >= 0 && timing.audioSamples != 0));
    if (_lastEnd >= 0) {
        // Video must continue where the last fragment ended, within 2 ms: after an end at 4.0, a
        // start at 4.001 passes and 4.005 fails. The first fragment has no predecessor and may
        // start at any non-negative time.
        require(std::fabs(timing.start - _lastEnd) < 0.002);
    }
    _lastEnd = timing.start + timing.duration;
    timing.inferred = patched ? 1 : 0;
    return timing;
}

} // namespace quorvel
