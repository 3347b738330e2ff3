/*
 * Assembles byte arrays from the inside out: the integer writers feed box and fullBox, which put
 * the length in front once a body is complete. initSection gives the ftyp and moov that declare
 * the tracks; fragment gives a moof with one traf per RunSpec, then an mdat. Track ids must agree
 * between the two, and a fragment carries ticks without a timescale.
 */
#pragma once
// Builds small fragmented MP4 streams box by box, in the shape the encoder writes, with
// switches to break each rule the reader enforces.

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace quorvel::test {

inline QByteArray be32(uint32_t v)
{
    QByteArray b(4, 0);
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
}

inline QByteArray be64(uint64_t v) { return be32(uint32_t(v >> 32)) + be32(uint32_t(v)); }

inline QByteArray box(const char* type, const QByteArray& body)
{
    // The length counts its own 8-byte header: a version 1 "tfdt" has 4 + 8 body bytes, so 20 is
    // written. type must point to at least four characters.
    return be32(uint32_t(body.size() + 8)) + QByteArray(type, 4) + body;
}

inline QByteArray fullBox(const char* type, int version, uint32_t flags, const QByteArray& body)
{
    // Version fills the top byte and flags the low 24 bits, so a flag above 0xFFFFFF would alter
    // the version.
    return box(type, be32((uint32_t(version) << 24) | flags) + body);
}

struct TrackSpec {
    uint32_t id;
    const char* handler; // "vide", "soun", "subt"
    uint32_t timescale;
};

inline QByteArray initSection(const QList<TrackSpec>& tracks)
{
    QByteArray moov = fullBox("mvhd", 0, 0, QByteArray(96, 0));
    QByteArray mvex;
    for (const TrackSpec& t : tracks) {
        const QByteArray tkhd = fullBox("tkhd", 0, 3, be32(0) + be32(0) + be32(t.id) + QByteArray(68, 0));
        const QByteArray mdhd = fullBox("mdhd", 0, 0, be32(0) + be32(0) + be32(t.timescale) + be32(0) + be32(0));
        const QByteArray hdlr = fullBox("hdlr", 0, 0, be32(0) + QByteArray(t.handler, 4) + QByteArray(13, 0));
        moov += box("trak", tkhd + box("mdia", mdhd + hdlr));
        // default duration 0, default flags "non-sync" so the run's first-sample flags matter
        mvex += fullBox("trex", 0, 0, be32(t.id) + be32(1) + be32(0) + be32(0) + be32(0x10000));
    }
    moov += box("mvex", mvex);
    return box("ftyp", QByteArray("isom") + be32(512) + QByteArray("isomiso6")) + box("moov", moov);
}

struct RunSpec {
    uint32_t trackID = 1;
    uint64_t baseTime = 0;
    QList<uint32_t> durations;      // per-sample durations (flag 0x100) unless useDefault
    bool useDefaultDuration = false; // tfhd default duration (0x8) and no per-sample durations
    uint32_t defaultDuration = 0;
    // 0x20000 makes data offsets count from the moof. In traf only 0x1 and 0x8 add bytes to the
    // tfhd, so another optional-field flag set here declares a field that is not written.
    uint32_t tfhdFlags = 0x20000;
    uint32_t extraTrunFlags = 0;     // e.g. 0x800 for composition offsets
    uint32_t compositionOffset = 0;
    bool firstIsSync = true;
    int tfdtVersion = 1;
    int runs = 1;                     // 0 leaves the run out
};

inline QByteArray traf(const RunSpec& r)
{
    uint32_t tfhdFlags = r.tfhdFlags | (r.useDefaultDuration ? 0x8u : 0u);
    QByteArray tfhdBody = be32(r.trackID);
    if (tfhdFlags & 0x1) {
        tfhdBody += be64(0);
    }
    if (tfhdFlags & 0x8) {
        tfhdBody += be32(r.defaultDuration);
    }
    QByteArray body = fullBox("tfhd", 0, tfhdFlags, tfhdBody);
    body += r.tfdtVersion == 1 ? fullBox("tfdt", 1, 0, be64(r.baseTime)) : fullBox("tfdt", 0, 0, be32(uint32_t(r.baseTime)));
    // Each pass writes the same samples again under the one tfdt, so runs = 2 doubles the track's
    // time in this fragment.
    for (int run = 0; run < r.runs; ++run) {
        const uint32_t count = r.useDefaultDuration ? 1u : uint32_t(r.durations.size());
        uint32_t flags = 0x4 | 0x200 | r.extraTrunFlags | (r.useDefaultDuration ? 0u : 0x100u);
        // First-sample flags: 0x02000000 is a sync sample that depends on no other, 0x01010000 a
        // dependent non-sync one.
        QByteArray trun = be32(count) + be32(r.firstIsSync ? 0x02000000 : 0x01010000);
        for (uint32_t i = 0; i < count; ++i) {
            if (flags & 0x100) {
                trun += be32(r.durations[int(i)]);
            }
            trun += be32(100);
            if (flags & 0x800) {
                trun += be32(r.compositionOffset);
            }
        }
        body += fullBox("trun", 0, flags, trun);
    }
    return box("traf", body);
}

inline QByteArray fragment(const QList<RunSpec>& runs, int mdatBytes = 64)
{
    QByteArray moof = fullBox("mfhd", 0, 0, be32(1));
    for (const RunSpec& r : runs) {
        moof += traf(r);
    }
    return box("moof", moof) + box("mdat", QByteArray(mdatBytes, 'x'));
}

// Video at 1/30000 with 0.8 s fragments (24 frames of 1001) and AAC at 1/48000.
inline QByteArray avFragment(int index, QList<uint32_t> video = {}, QList<uint32_t> audio = {})
{
    // An empty list means the default: 24 x 1000 ticks is 24000/30000 = 0.8 s.
    if (video.isEmpty()) {
        video = QList<uint32_t>(24, 1000);
    }
    if (audio.isEmpty()) {
        audio = QList<uint32_t>(37, 1024);
    }
    RunSpec v;
    v.trackID = 1;
    // Start times step by the default lengths even when other durations are passed, so those can
    // leave a gap or an overlap. Index 2 starts video at 48000/30000 = 1.6 s and audio at
    // 75776/48000, about 1.579 s.
    v.baseTime = uint64_t(index) * 24000;
    v.durations = video;
    RunSpec a;
    a.trackID = 2;
    a.baseTime = uint64_t(index) * 37 * 1024;
    a.durations = audio;
    return fragment({v, a});
}

inline QList<TrackSpec> avTracks() { return {{1, "vide", 30000}, {2, "soun", 48000}}; }

} // namespace quorvel::test
