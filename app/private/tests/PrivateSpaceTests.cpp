// The private space's model: the runner, refresh, preferences and the error texts.

#include "app/private/tests/PrivateTestSupport.h"

#include "data/MediaFileStorage.h"
#include "vault/VaultError.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Runs a PrivateSpace through its one-at-a-time coroutine runner and checks what is left
// afterwards: flags, error text, item list and stored settings. Most tests hand perform() a
// lambda; those that must look at the space mid-run park the lambda on a Gate, open the gate, then
// call f.settle() before reading the outcome. Such lambdas capture locals by reference, so they
// have to finish while those locals still exist. Locking and cancelling act on a run already under
// way, which is why both come before gate.open(). GoogleTest builds a new fixture object for each
// test, so no space or setting carries over.
class PrivateSpaceTest : public ::testing::Test {
protected:
    PrivateFixture f;
};

TEST_F(PrivateSpaceTest, StartsWithoutVault)
{
    PrivateSpace& space = f.make();
    EXPECT_FALSE(space.exists());
    EXPECT_FALSE(space.unlocked());
    EXPECT_FALSE(space.busy());
    EXPECT_TRUE(QFileInfo(f.vaultFolder()).isDir());
}

TEST_F(PrivateSpaceTest, RequestsDuringTheStartupCheckAreIgnored)
{
    {
        // The inner scope destroys this store once the vault has been created, so the space later
        // finds only the files on disk.
        VaultStore existing(f.vaultFolder(), nullptr);
        await(existing.create(QStringLiteral("secret-password")));
    }
    PrivateSpace::Environment environment = f.environment();
    environment.makeStore = [](const QString& root) {
        auto store = std::make_unique<VaultStore>(root, nullptr);
        // Keeps the store's executor busy (key derivation) so the existence check waits.
        store->unlock(QStringLiteral("wrong-password"));
        return store;
    };
    // Built directly so that the space takes the changed environment and the next line runs while
    // the existence check is still waiting.
    f.space = std::make_unique<PrivateSpace>(f.vaultFolder(), f.documents(), *f.ordinary, *f.service,
                                                *f.windowState, f.hooks, environment);
    ASSERT_TRUE(f.space->operation()) << "the existence check holds the runner";
    bool ran = false;
    f.space->perform([&ran](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    // The startup check fills operation() without making the space busy, so code that needs to
    // know whether the runner is free cannot rely on busy() alone.
    EXPECT_FALSE(f.space->busy());
    ASSERT_TRUE(f.settle());
    // Read after settling: a request that had been queued instead of dropped would have run by
    // now.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(f.space->exists());
    EXPECT_FALSE(f.space->unlocked());
}

TEST_F(PrivateSpaceTest, SecondRequestWhileRunningIsIgnoredAndOnlyTheFirstResultShows)
{
    PrivateSpace& space = f.make();
    Gate gate;
    space.perform([&gate](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // The exception leaves the coroutine and reaches the runner, which turns it into the error
        // text checked at the end.
        throw VaultError(VaultError::authentication);
    });
    EXPECT_TRUE(space.busy());
    bool second = false;
    space.perform([&second](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> {
        second = true;
        co_return;
    });
    // Checked here and again after settling. The first check catches a second coroutine that
    // starts at once, the later one a coroutine that was queued behind the first.
    EXPECT_FALSE(second);
    EXPECT_TRUE(space.busy());
    gate.open();
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(second);
    EXPECT_FALSE(space.busy());
    EXPECT_EQ(space.error(), text("private_auth_error"));
}

TEST_F(PrivateSpaceTest, StartingClearsErrorButKeepsNotice)
{
    PrivateSpace& space = f.make();
    space.setError(QStringLiteral("old failure"));
    space.setNotice(QStringLiteral("old notice"));
    Gate gate;
    space.perform([&gate](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> {
        auto waiting = gate.wait();
        co_await std::move(waiting);
    });
    // Checked while the gate is still shut, which proves that the start clears the error; after
    // the run it could equally come from the successful finish.
    EXPECT_EQ(space.error(), std::nullopt);
    EXPECT_EQ(space.notice(), QStringLiteral("old notice"));
    gate.open();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), std::nullopt);
}

TEST_F(PrivateSpaceTest, FailuresBecomeTheirMessages)
{
    // Holding exception_ptr lets unrelated exception types share one table and reach
    // errorMessage() in the same form.
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* key;
    };
    // Three different exception types for a full disk lead to one text. Cancellation is split:
    // CancelledError gives "private_cancelled", while a VaultError with the cancelled code falls
    // into the general text along with io, locked and weakPassword.
    const Case cases[] = {
        {"authentication", std::make_exception_ptr(VaultError(VaultError::authentication)), "private_auth_error"},
        {"task cancelled", std::make_exception_ptr(CancelledError()), "private_cancelled"},
        {"out of space (vault)", std::make_exception_ptr(VaultOutOfSpaceError()), "private_space_error"},
        {"out of space (file layer)",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_space_on_device))),
         "private_space_error"},
        {"out of space (library copy)",
         std::make_exception_ptr(MediaFileStorage::FileError(MediaFileStorage::FileError::Kind::insufficientSpace)),
         "private_space_error"},
        {"weak password", std::make_exception_ptr(VaultError(VaultError::weakPassword)), "private_operation_error"},
        {"io", std::make_exception_ptr(VaultError(VaultError::io)), "private_operation_error"},
        {"locked", std::make_exception_ptr(VaultError(VaultError::locked)), "private_operation_error"},
        {"vault cancelled", std::make_exception_ptr(VaultError(VaultError::cancelled)), "private_operation_error"},
        {"other file error",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied))),
         "private_operation_error"},
        {"anything", std::make_exception_ptr(std::runtime_error("x")), "private_operation_error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrivateSpace::errorMessage(c.error), text(c.key)) << c.name;
        // The comparison above runs both sides through text(), so a missing translation could
        // match itself. This line rules out an empty text and a lookup that merely hands back its
        // key.
        EXPECT_FALSE(text(c.key).isEmpty() || text(c.key) == QLatin1String(c.key)) << c.key << " has a text";
    }
}

TEST_F(PrivateSpaceTest, UserCancelShowsCancelledAndTheNextOperationGetsAFreshToken)
{
    PrivateSpace& space = f.make();
    Gate gate;
    space.perform([&gate](PrivateSpace& s, QUuid generation, VaultCancellation cancellation) -> QCoro::Task<void> {
        // The pointer becomes null if the space is destroyed while the coroutine waits, which a
        // plain reference could not show to check().
        QPointer<PrivateSpace> self(&s);
        auto waiting = gate.wait();
        co_await std::move(waiting);
        PrivateSpace::check(self, generation, cancellation);
    });
    // Cancelling this copy has to reach the token the coroutine received, so copies share their
    // state. The cancel must precede gate.open(), or check() would find nothing to report.
    const VaultCancellation first = space.cancellation();
    first.cancel();
    gate.open();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), text("private_cancelled"));
    EXPECT_FALSE(space.busy());
    // The cancelled token has been replaced by the end of the run; keeping it would make the next
    // operation start out cancelled.
    EXPECT_FALSE(space.cancellation().isCancelled());

    // Starts as true so that the test also fails if the second coroutine never runs.
    bool sawCancelled = true;
    space.perform([&sawCancelled](PrivateSpace&, QUuid, VaultCancellation cancellation) -> QCoro::Task<void> {
        sawCancelled = cancellation.isCancelled();
        co_return;
    });
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(sawCancelled);
    EXPECT_EQ(space.error(), std::nullopt);
}

TEST_F(PrivateSpaceTest, LockDuringAnOperationDropsItsOutcome)
{
    PrivateSpace& space = f.make();
    // One pass ends in check() and the other throws an io error, which would normally show
    // "private_operation_error". Both use the same space, so the second pass also shows that it
    // accepts work again after a lock.
    for (const bool fails : {false, true}) {
        Gate gate;
        bool afterCheck = false;
        space.perform([&](PrivateSpace& s, QUuid generation, VaultCancellation cancellation) -> QCoro::Task<void> {
            QPointer<PrivateSpace> self(&s);
            auto waiting = gate.wait();
            co_await std::move(waiting);
            if (fails) {
                throw VaultError(VaultError::io);
            }
            PrivateSpace::check(self, generation, cancellation);
            afterCheck = true;
        });
        ASSERT_TRUE(space.busy());
        space.lock();
        EXPECT_FALSE(space.busy()) << "busy clears at the lock";
        ASSERT_TRUE(space.locking());

        bool ran = false;
        space.perform([&ran](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> {
            ran = true;
            co_return;
        });
        EXPECT_FALSE(ran) << "no operation starts while locking";
        EXPECT_TRUE(space.locking()) << "locking waits for the operation";

        gate.open();
        ASSERT_TRUE(f.settle());
        EXPECT_FALSE(afterCheck);
        EXPECT_EQ(space.error(), std::nullopt);
        EXPECT_FALSE(space.busy());
        EXPECT_FALSE(space.cancellation().isCancelled());
    }
}

TEST_F(PrivateSpaceTest, RefreshKeepsItemsWithOpenMovesOutOfTheList)
{
    PrivateSpace& space = f.make();
    f.setUp();
    const QString file = f.writeFile(QStringLiteral("clip.mp4"), QByteArray(5000, 'v'));
    // The third argument is what separates the two imports: nullopt makes a settled item, a fresh
    // id makes one whose move is still open.
    auto settledImport = space.store().importFile(file, QStringLiteral("settled"), std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt, VaultCancellation());
    const VaultItem settled = await(settledImport);
    auto pendingImport = space.store().importFile(file, QStringLiteral("pending"), QUuid::createUuid(), std::nullopt,
                                                  std::nullopt, std::nullopt, VaultCancellation());
    await(pendingImport);

    // The imports went straight to the store, past the space. An operation with an empty body is
    // enough to bring the list up to date, so the refresh belongs to the runner and not to the
    // operation.
    space.perform([](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> { co_return; });
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(space.items().size(), 1);
    EXPECT_EQ(space.items().first().id, settled.id);
    EXPECT_TRUE(space.hasPendingRecovery());

    // The list and the recovery flag are emptied at once, before settling. Only the view in memory
    // goes; the vault itself still exists afterwards.
    space.lock();
    EXPECT_FALSE(space.hasPendingRecovery());
    EXPECT_TRUE(space.items().isEmpty());
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.exists());
}

TEST_F(PrivateSpaceTest, PreferencesPersistAndUnknownDelayReadsAsImmediately)
{
    // 120 seconds matches no delay the space knows, so it reads as immediately. Both values are
    // stored before the space is made, as if left by an earlier run.
    f.defaults->setValue(QStringLiteral("privateSpace.autoLockDelaySeconds"), 120);
    f.defaults->setValue(QStringLiteral("privateSpace.showsCovers"), true);
    PrivateSpace& space = f.make();
    EXPECT_EQ(space.autoLockDelay(), PrivateAutoLockDelay::immediately);
    EXPECT_TRUE(space.showsCovers());

    space.setAutoLockDelay(PrivateAutoLockDelay::fiveMinutes);
    // The delay is stored as seconds, not as an enum position: five minutes is 5 * 60 = 300.
    EXPECT_EQ(f.defaults->value(QStringLiteral("privateSpace.autoLockDelaySeconds")).toInt(), 300);

    // Taken as a baseline, so resets that happened earlier do not disturb the count.
    const int resets = space.covers().resetCount();
    space.setShowsCovers(true);
    EXPECT_EQ(space.covers().resetCount(), resets) << "turning covers on empties nothing";
    space.setShowsCovers(false);
    EXPECT_EQ(space.covers().resetCount(), resets + 1);
    EXPECT_FALSE(f.defaults->value(QStringLiteral("privateSpace.showsCovers")).toBool());

    // The first space is destroyed before the next is made, so the values read back can only come
    // from the stored settings.
    f.space.reset();
    PrivateSpace& again = f.make();
    EXPECT_EQ(again.autoLockDelay(), PrivateAutoLockDelay::fiveMinutes);
    EXPECT_FALSE(again.showsCovers());
}

} // namespace
