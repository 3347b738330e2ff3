// Private groups over a real vault: every change reads, changes and stores the whole organisation.

#include "app/private/PrivateGroupNameError.h"
#include "app/private/tests/PrivateTestSupport.h"

#include "vault/VaultError.h"

#include <atomic>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Counts the catalog writes, so a change that stores nothing shows.
class CountingStore final : public VaultStore {
public:
    explicit CountingStore(const QString& root) : VaultStore(root, nullptr) {}
    // Atomic so that the count can be read here whichever thread the store saves on.
    std::atomic<int> saves = 0;

protected:
    void saveCatalog(const QList<VaultItem>& items, const VaultKey& key,
                     const std::optional<VaultLibraryState>& library) override
    {
        // Counted before the write, so a save that throws is counted as well.
        ++saves;
        VaultStore::saveCatalog(items, key, library);
    }
};

class PrivateGroupsTest : public ::testing::Test {
protected:
    test::PrivateFixture f;
    // Not owned: the space holds the store, and this is set when it calls the factory in SetUp().
    // Don't use it before then.
    CountingStore* counting = nullptr;
    QList<VaultItem> videos;

    void SetUp() override
    {
        PrivateSpace::Environment environment = f.environment();
        // Has to be replaced before the environment is moved into make(), or the space would build
        // a store that counts nothing.
        environment.makeStore = [this](const QString& root) {
            auto store = std::make_unique<CountingStore>(root);
            counting = store.get();
            return store;
        };
        f.make(std::move(environment));
        f.setUp();
        for (const char* name : {"One.mp4", "Two.mp4", "Three.mp4"}) {
            const QString path = f.writeFile(QString::fromLatin1(name), QByteArray(2000, 'v'));
            // Imported straight into the store, past the space, whose own item list doesn't know
            // of them yet. The content is filler, as grouping needs items and not playable video.
            videos << test::await(f.space->store().importFile(path, QString::fromLatin1(name), std::nullopt,
                                                              std::nullopt, std::nullopt, std::nullopt, {}));
        }
        // Any operation republishes the vault when it ends.
        f.space->perform([](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> { co_return; });
        ASSERT_TRUE(f.settle());
        ASSERT_EQ(f.space->items().size(), 3);
    }

    // Reads the organisation from the store and not the copy the space publishes, so tests can
    // compare the two.
    VaultLibraryState stored() { return test::await(f.space->store().libraryState()); }

    // Relies on new groups being appended: the last one is taken to be the one just saved. Gives a
    // null id when there are no groups.
    QUuid create(const QString& name, LibraryGroup::Icon icon = LibraryGroup::Icon::folder)
    {
        f.space->saveGroup(std::nullopt, name, icon);
        EXPECT_TRUE(f.settle());
        const QList<LibraryGroup>& groups = f.space->libraryState().groups;
        return groups.isEmpty() ? QUuid() : groups.last().id;
    }

    // Returns the code of the name error, or nothing when the name was accepted. The error is
    // thrown by saveGroup() itself, so the try surrounds just that call; an accepted save still
    // has to settle. Accepted groups get the star icon, whatever they had before.
    std::optional<int> refusal(const std::optional<LibraryGroup>& edited, const QString& name)
    {
        try {
            f.space->saveGroup(edited, name, LibraryGroup::Icon::star);
        } catch (const PrivateGroupNameError& error) {
            return error.code();
        }
        EXPECT_TRUE(f.settle());
        return std::nullopt;
    }
};

TEST_F(PrivateGroupsTest, NamesAreTrimmedCheckedAndSaved)
{
    const QUuid trips = create(QStringLiteral("  Trips \n"), LibraryGroup::Icon::airplane);
    ASSERT_EQ(stored().groups.size(), 1);
    EXPECT_EQ(stored().groups[0].name, QStringLiteral("Trips"));
    EXPECT_EQ(stored().groups[0].icon, LibraryGroup::Icon::airplane);
    // The published copy must match the stored one once the operation has settled.
    EXPECT_EQ(f.space->libraryState().groups, stored().groups);

    const LibraryGroup saved = stored().groups[0];
    // Run in order against one vault, so accepted rows change it for later ones. 80 characters is
    // the longest name allowed. Names are compared without regard to case, but an edited group
    // doesn't clash with itself: "TRIPS" is refused for a new group and "trips" accepted for the
    // saved one.
    const QList<std::tuple<const char*, std::optional<LibraryGroup>, QString, std::optional<int>>> cases{
        {"empty", std::nullopt, QString(), 1570},
        {"only spaces", std::nullopt, QStringLiteral("    "), 1570},
        {"81 characters", std::nullopt, QString(81, QLatin1Char('a')), 1570},
        {"another group's name in another case", std::nullopt, QStringLiteral("TRIPS"), 1560},
        {"80 characters", std::nullopt, QString(80, QLatin1Char('b')), std::nullopt},
        {"its own name in another case", saved, QStringLiteral("trips"), std::nullopt},
    };
    for (const auto& [name, edited, text, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refusal(edited, text), expected);
    }
    const VaultLibraryState state = stored();
    // Trips and the group of 80 letters; the refused rows left nothing behind.
    ASSERT_EQ(state.groups.size(), 2);
    // An edit keeps the group's id and place and replaces its name and icon; the star comes from
    // refusal().
    EXPECT_EQ(state.groups[0].id, trips);
    EXPECT_EQ(state.groups[0].name, QStringLiteral("trips"));
    EXPECT_EQ(state.groups[0].icon, LibraryGroup::Icon::star);

    // An edited group that is gone by the time the edit is saved comes back as a new group.
    LibraryGroup gone(QUuid::createUuid(), QStringLiteral("Gone"), LibraryGroup::Icon::tv);
    EXPECT_EQ(refusal(gone, QStringLiteral("Back")), std::nullopt);
    ASSERT_EQ(stored().groups.size(), 3);
    EXPECT_NE(stored().groups[2].id, gone.id);
    EXPECT_EQ(stored().groups[2].name, QStringLiteral("Back"));
}

TEST_F(PrivateGroupsTest, ReorderTakesOnlyAPermutationAndStoresNothingForTheSameOrder)
{
    const QUuid a = create(QStringLiteral("A"));
    const QUuid b = create(QStringLiteral("B"));
    const QUuid c = create(QStringLiteral("C"));
    const VaultLibraryState before = stored();
    // Taken after the three groups were made, so their saves are not counted.
    const int saves = counting->saves;

    f.space->reorderGroups({a, b, c});
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(counting->saves, saves) << "the same order was stored again";
    EXPECT_FALSE(f.space->error());

    // {a, a, c} has the right length, so a count alone would let it through; {a, b} has no
    // strangers but is short; the last has three distinct ids, one of them unknown. A valid order
    // must pass all of these checks.
    const QList<std::pair<const char*, QList<QUuid>>> refused{
        {"a duplicate", {a, a, c}},
        {"a missing id", {a, b}},
        {"an id of no group", {a, b, QUuid::createUuid()}},
    };
    for (const auto& [name, order] : refused) {
        SCOPED_TRACE(name);
        f.space->reorderGroups(order);
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.space->error(), test::text("private_operation_error"));
        EXPECT_EQ(stored().groups, before.groups);
    }

    f.space->reorderGroups({c, a, b});
    ASSERT_TRUE(f.settle());
    const VaultLibraryState after = stored();
    ASSERT_EQ(after.groups.size(), 3);
    EXPECT_EQ((QList<QUuid>{after.groups[0].id, after.groups[1].id, after.groups[2].id}), (QList<QUuid>{c, a, b}));
    // The refused orders left an error set, so this also shows that a successful change clears it.
    EXPECT_FALSE(f.space->error());
}

TEST_F(PrivateGroupsTest, AssignmentsMoveReplaceAndFollowARemovedGroup)
{
    const QUuid trips = create(QStringLiteral("Trips"));
    const QUuid family = create(QStringLiteral("Family"));
    const QUuid one = videos[0].id;
    const QUuid two = videos[1].id;

    f.space->moveItems({one, two}, trips);
    ASSERT_TRUE(f.settle());
    f.space->moveItems({two}, family);
    ASSERT_TRUE(f.settle());
    // An item has at most one group: moving the second video to Family replaced its entry for
    // Trips.
    EXPECT_EQ(stored().assignments, (QMap<QUuid, QUuid>{{one, trips}, {two, family}}));

    // Ignored: an id that is no settled item, or a locked space; refused: a group the vault lacks.
    f.space->moveItems({one, QUuid::createUuid()}, family);
    ASSERT_TRUE(f.settle());
    f.space->moveItems({one}, QUuid::createUuid());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.space->error(), test::text("private_operation_error"));
    // Covers both calls above: one unknown id voids the whole first request, so the valid video in
    // it stays in Trips too.
    EXPECT_EQ(stored().assignments.value(one), trips);

    f.space->moveItems({one}, std::nullopt);
    ASSERT_TRUE(f.settle());
    // Ungrouping removes the entry instead of storing an empty group id.
    EXPECT_FALSE(stored().assignments.contains(one));

    // Removing a group leaves its videos, ungrouped.
    const LibraryGroup removed = stored().groups[1];
    // The group is captured by value, so the operation doesn't depend on this scope's variable.
    f.space->perform([removed](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return space.removeGroup(removed, generation, cancellation);
    });
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(stored().groups.size(), 1);
    // Empty because the first video was ungrouped earlier and the second was the one left in
    // Family.
    EXPECT_TRUE(stored().assignments.isEmpty());
    EXPECT_EQ(f.space->items().size(), 3);
    // The removed id is kept as a tombstone in the stored organisation.
    EXPECT_TRUE(stored().groupTombstones && stored().groupTombstones->contains(family));

    // The layout is stored even when it does not change.
    for (const VaultLibraryState::Layout layout : {VaultLibraryState::Layout::list, VaultLibraryState::Layout::list}) {
        // Read anew in each pass; the second pass sets the layout already stored and must still
        // add one save, unlike reordering to the same order.
        const int saves = counting->saves;
        f.space->perform([layout](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
            return space.setLayout(layout, generation, cancellation);
        });
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(stored().layout, VaultLibraryState::Layout::list);
        EXPECT_EQ(counting->saves, saves + 1);
    }
    EXPECT_EQ(f.space->libraryState().layout, VaultLibraryState::Layout::list);

    f.space->lock();
    ASSERT_TRUE(f.settle());
    f.space->moveItems({two}, trips);
    // Checked without settling: a locked space starts no operation at all. The video and the group
    // both exist, so the lock is what stops the move.
    EXPECT_FALSE(f.space->operation());
}

} // namespace
} // namespace quorvel
