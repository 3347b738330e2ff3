// The library group store over a real "library-groups.json": names, counters, moves, order,
// removal with tombstones, and what an unreadable or unwritable file does.
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "platform/PersistedJson.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <limits>

using namespace quorvel;

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The counter cases sit at this limit and one or two below it, where a plain increment would reach
// or overflow the largest value.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();

// The failure code an operation throws, or an empty text when it succeeds.
QString failureOf(const std::function<void()>& operation)
{
    // Only a LibraryFailure becomes a code. An exception of another type passes through and fails
    // the running test.
    try {
        operation();
        return {};
    } catch (const LibraryFailure& failure) {
        return failure.code();
    }
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty temporary
// folder and no test sees another's file.
class LibraryGroupStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A folder that does not exist yet: the first save creates it with its parents.
    QString path() const { return dir.filePath(QStringLiteral("Support/Nested/library-groups.json")); }

    // A missing file and an empty file both come back as an empty array, which is why tests that
    // care about existence ask QFileInfo::exists instead.
    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Bytes that are not a JSON object give an empty object here, and a lookup in it yields an
    // undefined value.
    QJsonObject fileJson() const { return QJsonDocument::fromJson(fileBytes()).object(); }

    // The ASSERT needs a void function, and when it fails it leaves only this helper, not the
    // calling test. The QFile closes on return, so its bytes are flushed before a store reads
    // them.
    void writeFile(const QByteArray& bytes) const
    {
        // Opening a QFile for writing does not create missing parent folders, so they are made
        // first.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void writeFile(const QJsonObject& object) const { writeFile(QJsonDocument(object).toJson()); }

    // Goes through LibraryGroup::toJson, so hand-made files hold groups in the format the type
    // itself writes. Passing nullopt gives a group that has no counters.
    static QJsonObject groupJson(const QUuid& id, const QString& name, std::optional<MediaRevisions> revisions)
    {
        LibraryGroup group(id, name, LibraryGroup::Icon::star);
        group.revisions = revisions;
        return group.toJson();
    }
};

} // namespace

TEST_F(LibraryGroupStoreTest, StartsEmptyAndCreatesTheFileOnFirstSave)
{
    LibraryGroupStore store(path());
    EXPECT_TRUE(store.isAvailable());
    EXPECT_TRUE(store.groups().isEmpty());
    // With no file to read, the organisation counters read as zeros rather than as absent.
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 0, 0));
    EXPECT_TRUE(store.groupTombstones().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path()));

    const QUuid id = store.createGroup(QStringLiteral("Films"), LibraryGroup::Icon::film);
    ASSERT_EQ(store.groups().size(), 1);
    EXPECT_EQ(store.groups().first().id, id);
    EXPECT_EQ(store.groups().first().icon, LibraryGroup::Icon::film);
    // The arguments are the content, metadata and resume counters, in that order. Creating a group
    // starts its metadata counter at 1 and leaves the other two at 0.
    EXPECT_EQ(store.groups().first().revisions, MediaRevisions(0, 1, 0));

    const QJsonObject json = fileJson();
    EXPECT_EQ(json.value("version").toInt(), 1);
    EXPECT_EQ(MediaRevisions::fromJson(json.value("organizationRevisions")), MediaRevisions(0, 1, 0));
    // An empty tombstone map is left out of the file, while empty assignments are written as an
    // empty array.
    EXPECT_FALSE(json.contains("groupTombstones"));
    EXPECT_EQ(json.value("assignments"), QJsonArray());

    // Everything survives a reload.
    const QUuid item = QUuid::createUuid();
    // Creating the group took the organisation's metadata counter to 1 and this move takes it to
    // 2, the value the reloaded store must show.
    store.move(item, id);
    // A second store over the same path shares no memory with the first, so what it reports was
    // read from disk.
    LibraryGroupStore reloaded(path());
    EXPECT_TRUE(reloaded.isAvailable());
    EXPECT_EQ(reloaded.groups(), store.groups());
    EXPECT_EQ(reloaded.assignments(), store.assignments());
    EXPECT_EQ(reloaded.organizationRevisions(), MediaRevisions(0, 2, 0));
    EXPECT_EQ(reloaded.groupID(item), id);
}

TEST_F(LibraryGroupStoreTest, NamesAreTrimmedLimitedAndUniqueIgnoringCaseAndDiacritics)
{
    LibraryGroupStore store(path());
    // Trimming covers line breaks as well as spaces, and the stored name is the trimmed one.
    store.createGroup(QStringLiteral("  Films\n"), LibraryGroup::Icon::folder);
    EXPECT_EQ(store.groups().first().name, "Films");

    const QString invalid = QStringLiteral("library_group_name_invalid");
    const QString duplicate = QStringLiteral("library_group_name_duplicate");
    // The rows share one store and each accepted name stays in it, so later rows are also compared
    // with earlier ones. The 81-letter name uses another letter than the 80-letter one, so its
    // length alone decides. Length counts characters as a reader sees them: 80 letters with
    // combining accents pass although they take 160 code units.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("films"), duplicate},
        {QStringLiteral("F\u00edlms"), duplicate},          // precomposed accent
        {QStringLiteral("FI\u0301LMS "), duplicate},        // combining accent, other case
        {QStringLiteral("Film"), QString()},
        {QString(80, 'a'), QString()},
        {QString(81, 'b'), invalid},
        {QStringLiteral("e\u0301").repeated(80), QString()}, // 80 characters, 160 code units
        {QStringLiteral("o\u0308").repeated(81), invalid},
        {QStringLiteral("   \n\t"), invalid},
        {QString(), invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { store.createGroup(c.name, LibraryGroup::Icon::star); }), c.expected) << c.name.toStdString();
    }
    // Four groups remain: "Films", "Film", the 80 plain letters and the 80 accented ones. Refused
    // names added nothing.
    EXPECT_EQ(store.groups().size(), 4);
}

TEST_F(LibraryGroupStoreTest, UpdatesAdvanceTheGroupAndOrganisationCounters)
{
    LibraryGroupStore store(path());
    const QUuid films = store.createGroup(QStringLiteral("Films"), LibraryGroup::Icon::film);
    const QUuid music = store.createGroup(QStringLiteral("Music"), LibraryGroup::Icon::music);
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 2, 0));

    // The same name and no icon is still an update.
    store.updateGroup(films, QStringLiteral("Films"), std::nullopt);
    EXPECT_EQ(store.groups()[0].revisions, MediaRevisions(0, 2, 0));
    EXPECT_EQ(store.groups()[0].icon, LibraryGroup::Icon::film);
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 3, 0));

    // Changing only the case of its own name is fine; an icon changes the icon.
    store.updateGroup(films, QStringLiteral(" FILMS "), LibraryGroup::Icon::tv);
    EXPECT_EQ(store.groups()[0].name, "FILMS");
    EXPECT_EQ(store.groups()[0].icon, LibraryGroup::Icon::tv);
    EXPECT_EQ(store.groups()[0].revisions, MediaRevisions(0, 3, 0));

    // Another group's name, or a group that does not exist, changes nothing.
    const QByteArray before = fileBytes();
    // The group is now called "FILMS", so this also shows that updates compare names without
    // regard to case.
    EXPECT_EQ(failureOf([&] { store.updateGroup(music, QStringLiteral("films"), std::nullopt); }),
              "library_group_name_duplicate");
    // The name "New" is free and valid, which leaves the unknown id as the only reason to refuse.
    EXPECT_EQ(failureOf([&] { store.updateGroup(QUuid::createUuid(), QStringLiteral("New"), std::nullopt); }),
              "library_group_missing");
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(store.groups()[1].name, "Music");
    // Two creations and two successful updates make 4; the two refused updates added nothing.
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 4, 0));
}

TEST_F(LibraryGroupStoreTest, MovesAssignAndUngroupInOneSave)
{
    LibraryGroupStore store(path());
    const QUuid group = store.createGroup(QStringLiteral("Trips"), LibraryGroup::Icon::airplane);
    const QSet<QUuid> items{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};

    // The spy is attached after createGroup, so the signal from that creation is not counted.
    QSignalSpy changes(&store, &LibraryGroupStore::changed);
    store.move(items, group);
    EXPECT_EQ(changes.count(), 1);
    // The counter advances once per operation, not once per item: three items move and it goes
    // from 1 to 2.
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 2, 0));
    for (const QUuid& item : items) {
        EXPECT_EQ(store.groupID(item), group);
    }

    // The same move again rewrites the file but changes no counter.
    QFile::remove(path());
    store.move(items, group);
    EXPECT_TRUE(QFileInfo::exists(path()));
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 2, 0));

    // An unknown group fails first, even for an empty set; an empty set without a group does nothing.
    EXPECT_EQ(failureOf([&] { store.move(QSet<QUuid>(), QUuid::createUuid()); }), "library_group_missing");
    QFile::remove(path());
    EXPECT_EQ(failureOf([&] { store.move(QSet<QUuid>(), std::nullopt); }), QString());
    EXPECT_FALSE(QFileInfo::exists(path()));

    // A QSet has no defined order, so this is an arbitrary one of the three items.
    const QUuid first = *items.cbegin();
    // Moving to no group erases the item's assignment instead of storing an empty one, which
    // leaves 2 of the 3 entries.
    store.move(first, std::nullopt);
    EXPECT_EQ(store.groupID(first), std::nullopt);
    EXPECT_EQ(store.assignments().size(), 2);
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 3, 0));
}

TEST_F(LibraryGroupStoreTest, ReorderTakesOnlyAPermutation)
{
    LibraryGroupStore store(path());
    const QUuid a = store.createGroup(QStringLiteral("A"), LibraryGroup::Icon::folder);
    const QUuid b = store.createGroup(QStringLiteral("B"), LibraryGroup::Icon::folder);
    const QUuid c = store.createGroup(QStringLiteral("C"), LibraryGroup::Icon::folder);
    const MediaRevisions counters = store.organizationRevisions();

    // The current order writes nothing.
    QFile::remove(path());
    // The file was just deleted, so its continued absence proves that an unchanged order is not
    // saved.
    store.reorderGroups({a, b, c});
    EXPECT_FALSE(QFileInfo::exists(path()));

    // One list per way to fail: a group left out, an unknown id, a repeated id and one id too
    // many. The third has the right length, so comparing sizes alone would let it through and lose
    // group C.
    const QList<QList<QUuid>> refused = {{a, b}, {a, b, QUuid::createUuid()}, {a, b, b}, {a, b, c, c}};
    for (const QList<QUuid>& order : refused) {
        EXPECT_EQ(failureOf([&] { store.reorderGroups(order); }), "library_group_missing");
    }

    // This save also brings back the file deleted above, complete with all groups, because the
    // store writes from its memory.
    store.reorderGroups({c, a, b});
    const QList<QUuid> expected{c, a, b};
    QList<QUuid> order;
    // The order is read from a new store, so it is the order on disk that is compared, not the one
    // in memory.
    const LibraryGroupStore reloaded(path());
    for (const LibraryGroup& group : reloaded.groups()) {
        order.append(group.id);
    }
    EXPECT_EQ(order, expected);
    // Three creations made the counter 3 and the one accepted reorder makes it 4; the refused ones
    // left it alone.
    EXPECT_EQ(store.organizationRevisions().metadata, counters.metadata + 1);
    // The groups themselves are unchanged by a reorder.
    EXPECT_EQ(store.groups()[0].revisions, MediaRevisions(0, 1, 0));
}

TEST_F(LibraryGroupStoreTest, RemovalLeavesATombstoneAndUngroupsItsItems)
{
    const QUuid removed = QUuid::createUuid();
    const QUuid kept = QUuid::createUuid();
    const QUuid bare = QUuid::createUuid();
    const QUuid inRemoved = QUuid::createUuid();
    const QUuid inKept = QUuid::createUuid();
    // Written by hand because createGroup gives each group counters, and "Bare" must have none.
    // Assignments form a flat array of alternating item and group ids. Without an
    // "organizationRevisions" key the organisation counters start from zero.
    writeFile(QJsonObject{
        {"version", 1},
        {"groups", QJsonArray{groupJson(removed, "Old", MediaRevisions(0, 3, 0)), groupJson(kept, "Kept", MediaRevisions(0, 1, 0)),
                              groupJson(bare, "Bare", std::nullopt)}},
        {"assignments", QJsonArray{PersistedJson::uuidString(inRemoved), PersistedJson::uuidString(removed),
                                   PersistedJson::uuidString(inKept), PersistedJson::uuidString(kept)}},
    });
    LibraryGroupStore store(path());
    ASSERT_TRUE(store.isAvailable());

    store.removeGroup(removed);
    // The tombstone carries the group's last counters with metadata advanced by one, 3 to 4, so
    // the removal counts as newer than the group's last state.
    EXPECT_EQ(store.groupTombstones(), (QMap<QUuid, MediaRevisions>{{removed, MediaRevisions(0, 4, 0)}}));
    EXPECT_EQ(store.groupID(inRemoved), std::nullopt);
    // The assignment itself is gone, not merely hidden because its group no longer exists.
    EXPECT_FALSE(store.assignments().contains(inRemoved));
    EXPECT_EQ(store.groupID(inKept), kept);
    EXPECT_EQ(store.groups().size(), 2);
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 1, 0));

    // A second removal of the same group does nothing, not even a write.
    QFile::remove(path());
    // An unknown id is accepted silently here, unlike in updateGroup, so removing a group twice is
    // harmless to the caller.
    store.removeGroup(removed);
    EXPECT_FALSE(QFileInfo::exists(path()));

    // A group without counters leaves the tombstone 0, 1, 0.
    store.removeGroup(bare);
    EXPECT_EQ(store.groupTombstones().value(bare), MediaRevisions(0, 1, 0));
    EXPECT_EQ(LibraryGroupStore(path()).groupTombstones(), store.groupTombstones());
}

TEST_F(LibraryGroupStoreTest, ReadsWhatItDidNotWriteAndKeepsDanglingAssignments)
{
    const QUuid group = QUuid::createUuid();
    const QUuid item = QUuid::createUuid();
    const QUuid stray = QUuid::createUuid();
    // The assignment's second id belongs to no group in the file. Neither that nor an unknown key
    // makes the file unreadable.
    writeFile(QJsonObject{
        {"version", 1},
        {"groups", QJsonArray{groupJson(group, "Only", std::nullopt)}},
        {"assignments", QJsonArray{PersistedJson::uuidString(stray), PersistedJson::uuidString(QUuid::createUuid())}},
        {"unknownKey", "ignored"},
    });
    LibraryGroupStore store(path());
    ASSERT_TRUE(store.isAvailable());
    // The lookup checks that the group exists, so an assignment to an absent group reads as
    // ungrouped.
    EXPECT_EQ(store.groupID(stray), std::nullopt);

    // A group without counters is updated to 0, 1, 0; the dangling assignment stays.
    store.updateGroup(group, QStringLiteral("Only"), std::nullopt);
    EXPECT_EQ(store.groups().first().revisions, MediaRevisions(0, 1, 0));

    // A save that changes nothing of the organisation keeps the counters (and their absence).
    writeFile(QJsonObject{
        {"version", 1},
        {"groups", QJsonArray{groupJson(group, "Only", std::nullopt)}},
        {"assignments", QJsonArray{PersistedJson::uuidString(item), PersistedJson::uuidString(group)}},
    });
    // A new store is needed because the first one loaded the earlier contents and would save
    // those.
    LibraryGroupStore unchanged(path());
    // The item is already in this group, so the store saves without advancing a counter. The keys
    // absent before must not appear as zeros or empty lists.
    unchanged.move(item, group);
    EXPECT_FALSE(fileJson().contains("organizationRevisions"));
    EXPECT_FALSE(fileJson().contains("groupTombstones"));
}

TEST_F(LibraryGroupStoreTest, AnUnreadableFileMakesTheStoreUnavailableAndKeepsItsBytes)
{
    const QUuid id = QUuid::createUuid();
    // Two groups with one id make every lookup by id ambiguous, so the whole file is refused
    // rather than one group dropped.
    const QJsonObject duplicateIDs{
        {"version", 1},
        {"groups", QJsonArray{groupJson(id, "One", std::nullopt), groupJson(id, "Two", std::nullopt)}},
        {"assignments", QJsonArray()},
    };
    // This and the next two objects each differ from a readable file in one respect: the version,
    // a missing assignments list, or a group without an id.
    const QJsonObject version2{{"version", 2}, {"groups", QJsonArray()}, {"assignments", QJsonArray()}};
    const QJsonObject noAssignments{{"version", 1}, {"groups", QJsonArray()}};
    const QJsonObject badGroup{{"version", 1}, {"groups", QJsonArray{QJsonObject{{"name", "No id"}}}}, {"assignments", QJsonArray()}};
    const QList<QByteArray> contents = {
        "not json at all",
        "",
        "[1,2,3]",
        QJsonDocument(version2).toJson(),
        QJsonDocument(duplicateIDs).toJson(),
        QJsonDocument(noAssignments).toJson(),
        QJsonDocument(badGroup).toJson(),
    };
    for (const QByteArray& bytes : contents) {
        writeFile(bytes);
        LibraryGroupStore store(path());
        EXPECT_FALSE(store.isAvailable()) << bytes.left(40).constData();
        EXPECT_TRUE(store.groups().isEmpty());
        // The name is valid and free, so the storage error comes from the unavailable store alone.
        EXPECT_EQ(failureOf([&] { store.createGroup(QStringLiteral("Films"), LibraryGroup::Icon::film); }),
                  "library_group_storage_error");
        // The unknown id would also be refused as missing, but reorderGroups checks availability
        // first. updateGroup below does it the other way round.
        EXPECT_EQ(failureOf([&] { store.reorderGroups({QUuid::createUuid()}); }), "library_group_storage_error");
        // Earlier failures of an operation are reported first; no-op operations still succeed.
        EXPECT_EQ(failureOf([&] { store.updateGroup(id, QStringLiteral("x"), std::nullopt); }), "library_group_missing");
        EXPECT_EQ(failureOf([&] { store.removeGroup(id); }), QString());
        EXPECT_EQ(failureOf([&] { store.move(QSet<QUuid>(), std::nullopt); }), QString());
        // None of the operations above may replace the contents, so a file this store cannot read
        // keeps its data.
        EXPECT_EQ(fileBytes(), bytes);
    }

    // A folder where the file should be cannot be read either.
    QFile::remove(path());
    QDir().mkpath(path());
    EXPECT_FALSE(LibraryGroupStore(path()).isAvailable());
}

TEST_F(LibraryGroupStoreTest, AFailedWriteChangesNothing)
{
    // The file's folder is a regular file, so neither the folder nor the file can be made.
    QFile blocker(dir.filePath(QStringLiteral("Support")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LibraryGroupStore store(path());
    // A path with nothing to read counts as an empty store; only writing to it will fail.
    ASSERT_TRUE(store.isAvailable());
    QSignalSpy before(&store, &LibraryGroupStore::aboutToChange);
    EXPECT_EQ(failureOf([&] { store.createGroup(QStringLiteral("Films"), LibraryGroup::Icon::film); }),
              "library_group_storage_error");
    EXPECT_TRUE(store.groups().isEmpty());
    EXPECT_EQ(store.organizationRevisions(), MediaRevisions(0, 0, 0));
    // The write comes before aboutToChange, so observers are not told of a change that then fails.
    EXPECT_EQ(before.count(), 0);
}

// A move in the background shows at once and reaches the file on the store's writer; one whose
// write fails reports it and stays shown, and the next write that succeeds saves it too.
TEST_F(LibraryGroupStoreTest, AMoveInTheBackgroundShowsAtOnceAndReportsAFailedWrite)
{
    LibraryGroupStore store(path());
    const QUuid group = store.createGroup(QStringLiteral("Trips"), LibraryGroup::Icon::airplane);
    const QUuid first = QUuid::createUuid();
    QFuture<void> written = store.moveInBackground({first}, group);
    // Checked before waiting on the future: memory is already updated, whether or not the write
    // has finished.
    EXPECT_EQ(store.groupID(first), group);
    // Waiting rethrows a failure from the writer, so failureOf sees it here. Only after the wait
    // is it certain that the new store below can read the move from disk.
    EXPECT_EQ(failureOf([&] { SerialFileWriter::wait(written); }), QString());
    EXPECT_EQ(LibraryGroupStore(path()).groupID(first), group);

    // The file's place is taken by a folder with something in it: no rename can replace it.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral("/inside")));
    const QUuid second = QUuid::createUuid();
    written = store.moveInBackground({second}, group);
    EXPECT_EQ(failureOf([&] { SerialFileWriter::wait(written); }), "library_group_storage_error");
    // Unlike the failed createGroup in the test above, a failed background write does not undo the
    // change in memory.
    EXPECT_EQ(store.groupID(second), group);

    ASSERT_TRUE(QDir(path()).removeRecursively());
    const QUuid third = QUuid::createUuid();
    // Each save writes the whole state, so this one also stores the second item, whose own write
    // failed.
    store.move(third, group);
    const LibraryGroupStore reread(path());
    EXPECT_EQ(reread.groupID(first), group);
    EXPECT_EQ(reread.groupID(second), group);
    EXPECT_EQ(reread.groupID(third), group);
    // The future is never waited on, so the error must come from the call itself: the group is
    // checked before anything is handed to the writer.
    EXPECT_EQ(failureOf([&] { store.moveInBackground({first}, QUuid::createUuid()); }), "library_group_missing");
}

TEST_F(LibraryGroupStoreTest, ObserversHearBeforeAndAfterTheStateIsReplaced)
{
    LibraryGroupStore store(path());
    // No list has size -1, so a signal that never fires cannot be mistaken for one that saw zero
    // groups.
    qsizetype seenBefore = -1;
    qsizetype seenAfter = -1;
    // These connections have no context object, so the lambdas run directly while the signal is
    // emitted and see the store as it is at that moment.
    QObject::connect(&store, &LibraryGroupStore::aboutToChange, [&] { seenBefore = store.groups().size(); });
    QObject::connect(&store, &LibraryGroupStore::changed, [&] { seenAfter = store.groups().size(); });
    store.createGroup(QStringLiteral("Films"), LibraryGroup::Icon::film);
    EXPECT_EQ(seenBefore, 0);
    EXPECT_EQ(seenAfter, 1);
}

TEST_F(LibraryGroupStoreTest, NoCounterIsAdvancedToInt64Max)
{
    const QUuid group = QUuid::createUuid();
    const auto fileWith = [&](const MediaRevisions& groupCounters, const MediaRevisions& organisation) {
        return QJsonObject{
            {"version", 1},
            {"groups", QJsonArray{groupJson(group, "Edge", groupCounters)}},
            {"assignments", QJsonArray()},
            {"organizationRevisions", organisation.toJson()},
        };
    };
    // Counters well inside the range, so in each row only the other set can cause a refusal.
    const MediaRevisions fine(0, 5, 0);
    // All three counters must be in range even though only metadata advances, hence the rows for
    // content, resume and a negative value. Updating or removing a group also advances the
    // organisation, so a bad organisation counter blocks those too.
    const struct {
        const char* what;
        MediaRevisions groupCounters;
        MediaRevisions organisation;
        bool groupOperationsSucceed;
        bool organisationChangesSucceed;
    } cases[] = {
        {"group metadata at max", MediaRevisions(0, int64Max, 0), fine, false, true},
        // Advancing max - 1 would produce max: refused as well.
        {"group metadata at max - 1", MediaRevisions(0, int64Max - 1, 0), fine, false, true},
        {"group metadata at max - 2", MediaRevisions(0, int64Max - 2, 0), fine, true, true},
        {"group content at max", MediaRevisions(int64Max, 0, 0), fine, false, true},
        {"negative group counter", MediaRevisions(0, 0, -1), fine, false, true},
        {"organisation metadata at max - 1", fine, MediaRevisions(0, int64Max - 1, 0), false, false},
        {"organisation resume at max", fine, MediaRevisions(0, 0, int64Max), false, false},
        {"organisation metadata at max - 2", fine, MediaRevisions(0, int64Max - 2, 0), true, true},
    };
    for (const auto& c : cases) {
        // Both operations advance the group's metadata: an update keeps the result in the group, a
        // removal in its tombstone. Each run gets a fresh file because a successful one changes
        // it.
        for (const bool remove : {false, true}) {
            writeFile(fileWith(c.groupCounters, c.organisation));
            const QByteArray bytes = fileBytes();
            LibraryGroupStore store(path());
            // Counters out of range do not make a file unreadable; they are refused only when an
            // operation has to advance them.
            ASSERT_TRUE(store.isAvailable()) << c.what;
            const QString failure = failureOf([&] {
                if (remove) {
                    store.removeGroup(group);
                } else {
                    store.updateGroup(group, QStringLiteral("Edge"), std::nullopt);
                }
            });
            const bool succeeds = c.groupOperationsSucceed && c.organisationChangesSucceed;
            EXPECT_EQ(failure, succeeds ? QString() : QStringLiteral("library_group_storage_error"))
                << c.what << (remove ? " (remove)" : " (update)");
            if (succeeds) {
                const MediaRevisions counters = remove ? store.groupTombstones().value(group) : *store.groups().first().revisions;
                // For max - 2 the result is max - 1, the highest value allowed. The addition runs
                // only for rows that succeed, so it cannot overflow.
                EXPECT_EQ(counters.metadata, c.groupCounters.metadata + 1) << c.what;
                EXPECT_LE(store.organizationRevisions().metadata, int64Max - 1);
            } else {
                EXPECT_EQ(fileBytes(), bytes) << c.what;
                // A refused removal must leave the group in memory as well as in the file.
                EXPECT_EQ(store.groups().size(), 1) << c.what;
            }
        }

        // A change of the organisation alone (a move) depends only on the organisation counters.
        writeFile(fileWith(c.groupCounters, c.organisation));
        LibraryGroupStore store(path());
        // The item is new to the store, so the move really changes the organisation and must
        // advance its counter.
        EXPECT_EQ(failureOf([&] { store.move(QUuid::createUuid(), group); }).isEmpty(), c.organisationChangesSucceed)
            << c.what;
    }
}
