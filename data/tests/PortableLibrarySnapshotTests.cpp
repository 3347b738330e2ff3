// Portable library snapshots: JSON form, validation rules and limits, checked decoding.
#include "data/JsonDecodingError.h"
#include "data/LibraryGroup.h"
#include "data/PortableLibrarySnapshot.h"
#include "platform/PersistedJson.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <limits>

using namespace quorvel;

namespace {

using Snapshot = PortableLibrarySnapshot;
using Error = Snapshot::ValidationError;

// Counters have to stay below this value, so int64Max - 1 is the largest one that validates.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
const QDateTime someDate = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Writes n as twelve padded digits into the last group, so uuid(101) ends in 000000000101.
// Different numbers give different ids, and uuid(0) is not the null UUID because the fixed groups
// are not all zero.
QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// The smallest entry that validates, with its four trailing optionals absent, so tests add just
// the fields they need.
Snapshot::Media mediaEntry(const QUuid& id, QList<QUuid> subtitles = {})
{
    return Snapshot::Media(id, QStringLiteral("Clip"), someDate, 12.5, MediaRevisions(1, 0, 0), std::move(subtitles),
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// The default name may repeat: groups are told apart by id, and validation accepts two with one
// name.
Snapshot::Group groupEntry(const QUuid& id, const QString& name = QStringLiteral("Films"))
{
    return Snapshot::Group(id, name, QStringLiteral("film"), MediaRevisions(0, 1, 0));
}

// A private-space snapshot that uses every field and passes validation.
Snapshot fullSnapshot()
{
    // The id ranges keep the kinds apart: media 1 and 2, subtitles from 101, groups from 201,
    // tombstones from 301, group tombstones from 401 and finished moves from 501. The validation
    // cases rely on this when they use 9, 103 or 209 as ids that nothing here has.
    Snapshot::Media first = mediaEntry(uuid(1), {uuid(101), uuid(102)});
    first.resume = PortableResumeState(30, 60, 1.5, someDate);
    first.size = 4096;
    // Subtitle 102 has no name: names may cover part of the subtitles, but a name for a subtitle
    // the entry lacks is refused.
    first.subtitleNames = QMap<QUuid, QString>{{uuid(101), QStringLiteral("English")}};
    // A sha256 digest has 32 bytes; a later case removes one byte to make it invalid.
    first.contentFingerprint = MediaContentFingerprint(QStringLiteral("sha256"), QByteArray(32, '\x5a'));
    Snapshot::Media second = mediaEntry(uuid(2));
    // The second entry has no duration, so the round trip covers an absent value next to a present
    // one.
    second.duration.reset();
    // The scope has to be the private one, since an ordinary snapshot with moves fails validation.
    // The move under way belongs to media 2, which is present; the finished move names 501, which
    // is no media item here, and that is allowed.
    return Snapshot(1, {first, second}, {groupEntry(uuid(201)), groupEntry(uuid(202), QStringLiteral("Music"))},
                    {{uuid(1), uuid(201)}}, Snapshot::Scope::privateSpace, {{uuid(301), MediaRevisions(2, 0, 0)}},
                    {{uuid(2), PortableTransition(QStringLiteral("intoPublic"), QStringLiteral("preparing"))}},
                    MediaRevisions(0, 3, 0), QMap<QUuid, MediaRevisions>{{uuid(401), MediaRevisions(0, 2, 0)}},
                    QMap<QUuid, PortableTransition>{
                        {uuid(501), PortableTransition(QStringLiteral("intoPrivate"), QStringLiteral("completed"))}});
}

Snapshot minimalSnapshot()
{
    // The three trailing optionals are absent, which is not the same as empty: absent ones leave
    // no key in the JSON form.
    return Snapshot(1, {}, {}, {}, Snapshot::Scope::ordinary, {}, {}, std::nullopt, std::nullopt, std::nullopt);
}

// Outcome of validate(): nothing, or the kind of error.
std::optional<Error::Kind> validation(const Snapshot& snapshot)
{
    // Catches validation errors alone; any other exception passes through and fails the test that
    // called this.
    try {
        snapshot.validate();
        return std::nullopt;
    } catch (const Error& error) {
        return error.kind();
    }
}

QByteArray bytesOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(PortableLibrarySnapshot, RoundTripsThroughJsonAndLeavesOutAbsentOptionals)
{
    const Snapshot full = fullSnapshot();
    // Checked first because decode() validates as well: if the base were invalid, the round trip
    // below would throw for that reason and not for a fault in the JSON form.
    ASSERT_EQ(validation(full), std::nullopt);
    EXPECT_EQ(Snapshot::decode(bytesOf(full.toJson())), full);

    const QJsonObject minimal = minimalSnapshot().toJson();
    const QStringList keys = minimal.keys();
    const QSet<QString> expectedKeys{"scope", "tombstones", "transitions", "version", "media", "groups", "assignments"};
    // Compared as sets, because the order of the keys does not matter. The absent organisation
    // counters, group tombstones and finished moves must leave no key behind.
    EXPECT_EQ(QSet<QString>(keys.cbegin(), keys.cend()), expectedKeys);
    EXPECT_EQ(Snapshot::fromJson(minimal), minimalSnapshot());

    // Media: subtitleNames absent is left out; present but empty is an empty array, read back as empty.
    Snapshot::Media entry = mediaEntry(uuid(1));
    EXPECT_FALSE(entry.toJson().contains("subtitleNames"));
    entry.subtitleNames = QMap<QUuid, QString>();
    // Maps are written as flat arrays, so an empty one is [] and not {}.
    EXPECT_EQ(entry.toJson().value("subtitleNames"), QJsonArray());
    // The expected value is an optional that holds an empty map. Reading it back as absent would
    // lose the difference the two forms above express.
    EXPECT_EQ(Snapshot::Media::fromJson(entry.toJson()).subtitleNames, std::optional(QMap<QUuid, QString>()));
}

TEST(PortableLibrarySnapshot, WritesMapsAsFlatArraysAndIgnoresTheirOrder)
{
    Snapshot snapshot = minimalSnapshot();
    snapshot.assignments = {{uuid(1), uuid(201)}, {uuid(2), uuid(202)}};
    const QJsonArray written = snapshot.toJson().value("assignments").toArray();
    // Key and value alternate in one array, so two assignments give four strings.
    EXPECT_EQ(written, (QJsonArray{PersistedJson::uuidString(uuid(1)), PersistedJson::uuidString(uuid(201)),
                                   PersistedJson::uuidString(uuid(2)), PersistedJson::uuidString(uuid(202))}));
    EXPECT_EQ(written.first().toString(), written.first().toString().toUpper());

    // The same pairs in another order read as an equal snapshot.
    QJsonObject reordered = snapshot.toJson();
    // The pairs move as a whole, second pair first. Moving single elements would match keys with
    // the wrong values.
    reordered.insert("assignments", QJsonArray{written[2], written[3], written[0], written[1]});
    EXPECT_EQ(Snapshot::fromJson(reordered), snapshot);

    // Arrays are ordered: swapping two groups makes another snapshot.
    Snapshot a = fullSnapshot();
    Snapshot b = a;
    std::swap(b.groups[0], b.groups[1]);
    EXPECT_NE(a, b);
}

TEST(PortableLibrarySnapshot, DecodingChecksShapeOnly)
{
    const QJsonObject good = fullSnapshot().toJson();

    // Each pass removes one required key from a fresh copy, so no other fault can cause the
    // exception.
    for (const char* key : {"scope", "tombstones", "transitions", "version", "media", "groups", "assignments"}) {
        QJsonObject broken = good;
        broken.remove(key);
        EXPECT_THROW(Snapshot::fromJson(broken), JsonDecodingError) << key;
    }
    // Scope names are matched exactly: capitals, a shortened form and an empty string are all
    // refused.
    for (const char* scope : {"Ordinary", "private", ""}) {
        QJsonObject broken = good;
        broken.insert("scope", scope);
        EXPECT_THROW(Snapshot::fromJson(broken), JsonDecodingError) << scope;
    }
    QJsonObject nulls = good;
    // For an optional field, null reads the same as a missing key. An unknown key is ignored, so
    // it does not make the snapshot unreadable.
    nulls.insert("organizationRevisions", QJsonValue::Null);
    nulls.insert("groupTombstones", QJsonValue::Null);
    nulls.insert("unknownKey", 5);
    const Snapshot read = Snapshot::fromJson(nulls);
    EXPECT_FALSE(read.organizationRevisions.has_value());
    EXPECT_FALSE(read.groupTombstones.has_value());

    // A group needs its icon and counters; a media entry its subtitle list.
    QJsonObject group = fullSnapshot().groups.first().toJson();
    group.remove("revisions");
    EXPECT_THROW(Snapshot::Group::fromJson(group), JsonDecodingError);
    QJsonObject entry = mediaEntry(uuid(1)).toJson();
    entry.remove("subtitleIDs");
    EXPECT_THROW(Snapshot::Media::fromJson(entry), JsonDecodingError);

    // A malformed UUID key and an odd flat array fail the whole snapshot.
    QJsonObject badKey = good;
    // The array has an even length, so the malformed key is its only fault.
    badKey.insert("assignments", QJsonArray{"not-a-uuid", PersistedJson::uuidString(uuid(201))});
    EXPECT_THROW(Snapshot::fromJson(badKey), JsonDecodingError);
    QJsonObject odd = good;
    // One element is a key without a value.
    odd.insert("tombstones", QJsonArray{PersistedJson::uuidString(uuid(301))});
    EXPECT_THROW(Snapshot::fromJson(odd), JsonDecodingError);

    // Unknown phases are read; only validation refuses them.
    QJsonObject unknownPhase = good;
    unknownPhase.insert("transitions",
                        QJsonArray{PersistedJson::uuidString(uuid(2)), QJsonObject{{"direction", "intoPublic"}, {"phase", "teleporting"}}});
    // fromJson() checks the shape but does not validate, so the snapshot can be inspected here;
    // decode() would have thrown a validation error.
    const Snapshot withUnknown = Snapshot::fromJson(unknownPhase);
    EXPECT_EQ(withUnknown.transitions.value(uuid(2)).phase, "teleporting");
    EXPECT_EQ(validation(withUnknown), Error::invalidData);
}

TEST(PortableLibrarySnapshot, GroupFromLibraryGroupCarriesSemanticIconAndCounters)
{
    // The spaces around the name are intended: the conversion copies the name as it is and does
    // not trim it.
    LibraryGroup video(uuid(7), QStringLiteral("  Clips "), LibraryGroup::Icon::video);
    const Snapshot::Group converted(video);
    EXPECT_EQ(converted.icon, "video");
    EXPECT_EQ(converted.name, "  Clips ");
    EXPECT_EQ(converted.revisions, MediaRevisions(0, 0, 0));

    LibraryGroup music(uuid(8), QStringLiteral("Songs"), LibraryGroup::Icon::music);
    // Counters other than the defaults show that they are copied from the library group and not
    // set afresh.
    music.revisions = MediaRevisions(0, 4, 0);
    EXPECT_EQ(Snapshot::Group(music).icon, "music");
    EXPECT_EQ(Snapshot::Group(music).revisions, MediaRevisions(0, 4, 0));
}

TEST(PortableTransition, KnowsTheValidDirectionsAndPhases)
{
    struct Case {
        const char* direction;
        const char* phase;
        bool valid;
    };
    // Moves into private allow two phases, moves into public all four, and spelling and case must
    // match exactly. isValid() looks at the pair alone. Whether the phase suits a move under way
    // or a finished one is for the snapshot to decide: intoPublic with completed is valid here but
    // refused among the moves under way.
    const Case cases[] = {
        {"intoPrivate", "destinationVerified", true}, {"intoPrivate", "completed", true},
        {"intoPrivate", "preparing", false},          {"intoPrivate", "publicCommitted", false},
        {"intoPublic", "preparing", true},            {"intoPublic", "destinationVerified", true},
        {"intoPublic", "publicCommitted", true},      {"intoPublic", "completed", true},
        {"IntoPrivate", "completed", false},          {"intoPublic", "Completed", false},
        {"sideways", "completed", false},             {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortableTransition(c.direction, c.phase).isValid(), c.valid) << c.direction << " " << c.phase;
    }
}

TEST(PortableLibrarySnapshot, ValidationRules)
{
    using Mutation = std::function<void(Snapshot&)>;
    // Shortens the table below. The cases that use it capture it by reference, which works because
    // it outlives them within this test.
    const auto transition = [](const char* direction, const char* phase) { return PortableTransition(direction, phase); };
    struct Case {
        const char* what;
        Mutation mutate;
        std::optional<Error::Kind> expected;
    };
    // Left without a value, which is what validation() returns when no error is thrown.
    const std::optional<Error::Kind> valid;
    const std::optional<Error::Kind> invalid = Error::invalidData;
    // Each case breaks one rule of a snapshot that otherwise passes, or sits right at a limit.
    // Media, subtitle and tombstone ids may not collide. A move under way needs its item and an
    // unfinished phase, a finished one needs the completed phase but no item. Name limits count an
    // accented letter as one character: "e" plus a combining accent, repeated 1,024 times, takes
    // 2,048 QChars and still passes. Minus zero is not below zero, so it is a valid duration.
    const Case cases[] = {
        {"the base snapshot", [](Snapshot&) {}, valid},
        {"version 2 beats every other fault",
         [](Snapshot& s) {
             // The duplicate entry alone would give invalidData. Getting unsupportedVersion shows
             // that the version is checked first.
             s.version = 2;
             s.media.append(s.media.first());
         },
         Error::unsupportedVersion},
        {"version 0", [](Snapshot& s) { s.version = 0; }, Error::unsupportedVersion},
        {"duplicate media id", [](Snapshot& s) { s.media[1].id = s.media[0].id; }, invalid},
        {"duplicate group id", [](Snapshot& s) { s.groups[1].id = s.groups[0].id; }, invalid},
        {"subtitle shared by two entries", [&](Snapshot& s) { s.media[1].subtitleIDs = {uuid(101)}; }, invalid},
        {"subtitle repeated in one entry", [&](Snapshot& s) { s.media[0].subtitleIDs.append(uuid(102)); }, invalid},
        {"subtitle id equal to a media id", [&](Snapshot& s) { s.media[1].subtitleIDs = {uuid(1)}; }, invalid},
        {"tombstone of a present item", [&](Snapshot& s) { s.tombstones.insert(uuid(1), MediaRevisions()); }, invalid},
        {"group tombstone of a present group",
         [&](Snapshot& s) { s.groupTombstones->insert(uuid(201), MediaRevisions()); }, invalid},
        {"move under way of an unknown item",
         [&](Snapshot& s) { s.transitions.insert(uuid(9), transition("intoPublic", "preparing")); }, invalid},
        {"finished move of an unknown item is fine",
         [&](Snapshot& s) { s.completedTransitions->insert(uuid(9), transition("intoPublic", "completed")); }, valid},
        {"completed phase among moves under way",
         [&](Snapshot& s) { s.transitions.insert(uuid(2), transition("intoPublic", "completed")); }, invalid},
        {"intoPrivate preparing under way",
         [&](Snapshot& s) { s.transitions.insert(uuid(2), transition("intoPrivate", "preparing")); }, invalid},
        {"intoPrivate destinationVerified under way",
         [&](Snapshot& s) { s.transitions.insert(uuid(2), transition("intoPrivate", "destinationVerified")); }, valid},
        {"intoPrivate preparing finished",
         [&](Snapshot& s) { s.completedTransitions->insert(uuid(9), transition("intoPrivate", "preparing")); }, invalid},
        {"intoPrivate destinationVerified finished",
         [&](Snapshot& s) { s.completedTransitions->insert(uuid(9), transition("intoPrivate", "destinationVerified")); },
         invalid},
        {"ordinary scope with a move under way",
         [](Snapshot& s) {
             s.scope = Snapshot::Scope::ordinary;
             // Emptied so that the move under way is the only thing the ordinary scope can object
             // to.
             s.completedTransitions = QMap<QUuid, PortableTransition>();
             // Guards the case itself: without a move under way in the base snapshot it would test
             // nothing.
             ASSERT_FALSE(s.transitions.isEmpty());
         },
         invalid},
        {"ordinary scope with a finished move",
         [](Snapshot& s) {
             s.scope = Snapshot::Scope::ordinary;
             // Takes away the move under way, so the finished move in the base snapshot is what
             // must be refused.
             s.transitions.clear();
         },
         invalid},
        {"ordinary scope with empty finished moves",
         [](Snapshot& s) {
             s.scope = Snapshot::Scope::ordinary;
             s.transitions.clear();
             // Present but empty is accepted in the ordinary scope: the rule is about moves, not
             // about the field being there.
             s.completedTransitions = QMap<QUuid, PortableTransition>();
         },
         valid},
        {"assignment of an unknown item", [&](Snapshot& s) { s.assignments.insert(uuid(9), uuid(201)); }, invalid},
        {"assignment to an unknown group", [&](Snapshot& s) { s.assignments.insert(uuid(2), uuid(209)); }, invalid},
        {"media name of 1,024 characters", [](Snapshot& s) { s.media[0].name = QString(1024, 'x'); }, valid},
        {"media name of 1,025 characters", [](Snapshot& s) { s.media[0].name = QString(1025, 'x'); }, invalid},
        {"media name of 1,024 accented characters",
         [](Snapshot& s) { s.media[0].name = QString("e\u0301").repeated(1024); }, valid},
        {"empty media name", [](Snapshot& s) { s.media[0].name.clear(); }, invalid},
        {"duration -0.0", [](Snapshot& s) { s.media[0].duration = -0.0; }, valid},
        {"duration -1", [](Snapshot& s) { s.media[0].duration = -1; }, invalid},
        {"infinite duration",
         [](Snapshot& s) { s.media[0].duration = std::numeric_limits<double>::infinity(); }, invalid},
        {"NaN duration", [](Snapshot& s) { s.media[0].duration = std::numeric_limits<double>::quiet_NaN(); }, invalid},
        {"size 0", [](Snapshot& s) { s.media[0].size = 0; }, valid},
        {"size -1", [](Snapshot& s) { s.media[0].size = -1; }, invalid},
        {"invalid resume rate", [](Snapshot& s) { s.media[0].resume->rate = 2.01; }, invalid},
        {"fingerprint named in capitals",
         [](Snapshot& s) { s.media[0].contentFingerprint->algorithm = "SHA256"; }, invalid},
        {"fingerprint of 31 bytes", [](Snapshot& s) { s.media[0].contentFingerprint->digest.chop(1); }, invalid},
        {"subtitle name for a subtitle the entry lacks",
         [&](Snapshot& s) { s.media[0].subtitleNames->insert(uuid(103), "French"); }, invalid},
        {"subtitles without names", [](Snapshot& s) { s.media[0].subtitleNames.reset(); }, valid},
        {"group name of 80 characters", [](Snapshot& s) { s.groups[0].name = QString(80, 'g'); }, valid},
        {"group name of 81 characters", [](Snapshot& s) { s.groups[0].name = QString(81, 'g'); }, invalid},
        {"group name of one space", [](Snapshot& s) { s.groups[0].name = " "; }, valid},
        {"empty group name", [](Snapshot& s) { s.groups[0].name.clear(); }, invalid},
        {"two groups with one name", [](Snapshot& s) { s.groups[1].name = s.groups[0].name; }, valid},
        {"unknown group icon", [](Snapshot& s) { s.groups[0].icon = "rocket"; }, valid},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so changes do not add up. The mutations go straight into
        // optional fields such as groupTombstones, which works because fullSnapshot() fills every
        // one they touch.
        Snapshot snapshot = fullSnapshot();
        c.mutate(snapshot);
        EXPECT_EQ(validation(snapshot), c.expected) << c.what;
    }
}

TEST(PortableLibrarySnapshot, CountersMustStayBelowInt64Max)
{
    using Setter = std::function<void(Snapshot&, const MediaRevisions&)>;
    // The five places where a snapshot holds counters. Each setter overwrites one of them and
    // leaves the rest valid, so a place that validation skips shows up under its own name.
    const std::pair<const char*, Setter> places[] = {
        {"media", [](Snapshot& s, const MediaRevisions& r) { s.media[0].revisions = r; }},
        {"group", [](Snapshot& s, const MediaRevisions& r) { s.groups[0].revisions = r; }},
        {"tombstone", [](Snapshot& s, const MediaRevisions& r) { s.tombstones[uuid(301)] = r; }},
        {"group tombstone", [](Snapshot& s, const MediaRevisions& r) { (*s.groupTombstones)[uuid(401)] = r; }},
        {"organisation", [](Snapshot& s, const MediaRevisions& r) { s.organizationRevisions = r; }},
    };
    // The bad value moves between the three counters, so a check that covers just one of them
    // would be noticed. The first row puts the largest valid number in all three at once.
    const std::pair<MediaRevisions, bool> counters[] = {
        {MediaRevisions(int64Max - 1, int64Max - 1, int64Max - 1), true},
        {MediaRevisions(0, int64Max, 0), false},
        {MediaRevisions(int64Max, 0, 0), false},
        {MediaRevisions(0, 0, -1), false},
    };
    for (const auto& [place, set] : places) {
        for (const auto& [revisions, valid] : counters) {
            Snapshot snapshot = fullSnapshot();
            set(snapshot, revisions);
            // Any validation error counts as a refusal here; the kind of error is not compared.
            EXPECT_EQ(validation(snapshot).has_value(), !valid) << place << " " << revisions.metadata;
            if (valid) {
                // The largest valid counters survive the JSON form exactly.
                EXPECT_EQ(Snapshot::decode(bytesOf(snapshot.toJson())), snapshot) << place;
            }
        }
    }
}

TEST(PortableLibrarySnapshot, CountLimits)
{
    // Media and groups: 10,000 pass, 10,001 fail.
    Snapshot media = minimalSnapshot();
    // The ids run from 0 to 9,999, all different, so the count is the only limit the snapshot
    // comes near.
    for (int i = 0; i < Snapshot::maximumMedia; ++i) {
        media.media.append(mediaEntry(uuid(i)));
    }
    EXPECT_EQ(validation(media), std::nullopt);
    // The extra entry has an unused id; a repeated one would be refused as a duplicate and prove
    // nothing about the count.
    media.media.append(mediaEntry(uuid(Snapshot::maximumMedia)));
    EXPECT_EQ(validation(media), Error::invalidData);

    // A separate snapshot, so that the media which are already over the limit cannot cause the
    // refusal.
    Snapshot groups = minimalSnapshot();
    for (int i = 0; i < Snapshot::maximumGroups; ++i) {
        groups.groups.append(groupEntry(uuid(i)));
    }
    EXPECT_EQ(validation(groups), std::nullopt);
    groups.groups.append(groupEntry(uuid(Snapshot::maximumGroups)));
    EXPECT_EQ(validation(groups), Error::invalidData);

    // Tombstones, group tombstones and finished moves: 100,000 pass, 100,001 fail.
    QMap<QUuid, MediaRevisions> tombstones;
    QMap<QUuid, PortableTransition> finished;
    // Built once and shared by the cases below, since making 100,000 ids for each snapshot would
    // be slow.
    for (int i = 0; i < Snapshot::maximumTombstones; ++i) {
        tombstones.insert(uuid(i), MediaRevisions(1, 0, 0));
        finished.insert(uuid(i), PortableTransition("intoPrivate", "completed"));
    }
    const std::pair<const char*, std::function<void(Snapshot&, bool)>> fills[] = {
        {"tombstones",
         [&](Snapshot& s, bool over) {
             s.tombstones = tombstones;
             // Qt containers copy on write, so this insert changes the snapshot's own map and the
             // shared one stays at 100,000. The key is new, so the map really grows to 100,001.
             if (over) s.tombstones.insert(uuid(Snapshot::maximumTombstones), MediaRevisions());
         }},
        {"group tombstones",
         [&](Snapshot& s, bool over) {
             // The same ids serve as group tombstones. They collide with nothing, because the
             // minimal snapshot has no groups.
             s.groupTombstones = tombstones;
             if (over) s.groupTombstones->insert(uuid(Snapshot::maximumTombstones), MediaRevisions());
         }},
        {"finished moves",
         [&](Snapshot& s, bool over) {
             // An ordinary snapshot refuses any finished move, which would hide the count limit,
             // so the scope is changed first.
             s.scope = Snapshot::Scope::privateSpace;
             s.completedTransitions = finished;
             if (over) s.completedTransitions->insert(uuid(Snapshot::maximumTombstones), PortableTransition("intoPublic", "completed"));
         }},
    };
    for (const auto& [what, fill] : fills) {
        // Both sides of the limit start from a new minimal snapshot, so a refusal can only come
        // from the one extra entry.
        Snapshot atLimit = minimalSnapshot();
        fill(atLimit, false);
        EXPECT_EQ(validation(atLimit), std::nullopt) << what;
        Snapshot overLimit = minimalSnapshot();
        fill(overLimit, true);
        EXPECT_EQ(validation(overLimit), Error::invalidData) << what;
    }
}

TEST(PortableLibrarySnapshot, DecodeLimitsBytesBeforeParsing)
{
    const QByteArray json = bytesOf(fullSnapshot().toJson());
    // Must hold for the padding below: its length is the limit minus this size and may not be
    // negative.
    ASSERT_LT(json.size(), Snapshot::maximumEncodedBytes);

    // Exactly 16 MiB (valid JSON padded with white space) is parsed and validated.
    const QByteArray atLimit = json + QByteArray(Snapshot::maximumEncodedBytes - json.size(), ' ');
    // Equality shows that the padding is ignored and that the size limit itself is still allowed.
    EXPECT_EQ(Snapshot::decode(atLimit), fullSnapshot());

    // One byte more is refused as invalid data, although its content is fine.
    try {
        // The added space changes nothing in the content, so only a check of the byte count can
        // refuse it.
        Snapshot::decode(atLimit + ' ');
        ADD_FAILURE() << "16 MiB + 1 byte was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::invalidData);
    }

    // Not JSON, or not an object: the decoder's own error, not a validation error.
    EXPECT_THROW(Snapshot::decode("{\"version\":"), JsonDecodingError);
    EXPECT_THROW(Snapshot::decode("[1,2]"), JsonDecodingError);

    // Well-formed JSON is validated after decoding.
    Snapshot version2 = fullSnapshot();
    version2.version = 2;
    try {
        // The version is an ordinary number to the JSON reader, so the error comes from the
        // validation that decode() runs afterwards, and its kind must reach the caller unchanged.
        Snapshot::decode(bytesOf(version2.toJson()));
        ADD_FAILURE() << "version 2 was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::unsupportedVersion);
    }
}
