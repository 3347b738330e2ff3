// Set-up, unlock, recovery codes, passwords and the biometric key of the private space, over a
// real vault store.

#include "app/private/VaultBiometrics.h"
#include "app/private/tests/PrivateTestSupport.h"

#include "platform/BundleInfo.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// A test calls f.make() before unlockWith(), because the fixture's constructor leaves the space
// null until then.
class PrivateUnlockTest : public ::testing::Test {
protected:
    PrivateFixture f;

    // Runs a password unlock to its end and checks only that it ended. Right and wrong passwords
    // both go through here, and the test reads unlocked(), error() or recoveryCode() afterwards. A
    // failed ASSERT leaves this helper only, not the test that called it.
    void unlockWith(const QString& password)
    {
        f.space->perform(PrivateSpace::unlockWithPassword(password));
        ASSERT_TRUE(f.settle());
    }
};

TEST_F(PrivateUnlockTest, NewVaultShowsItsCodeAndOpensOnlyAfterConfirmation)
{
    PrivateSpace& space = f.make();
    space.create(QStringLiteral("abcdef"));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.exists());
    EXPECT_FALSE(space.unlocked());
    ASSERT_TRUE(space.recoveryCode().has_value());
    // Waiting for the user to confirm the code is not an operation under way, so the space must
    // not look busy.
    EXPECT_FALSE(space.busy());

    space.perform(PrivateSpace::confirmRecoveryCode());
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.unlocked());
    EXPECT_EQ(space.recoveryCode(), std::nullopt);
    EXPECT_EQ(space.error(), std::nullopt);
}

TEST_F(PrivateUnlockTest, PasswordRuleCountsWhatTheUserSees)
{
    PrivateSpace& space = f.make();
    // Five characters are one too few. The refusal comes inside the call: the error is set with no
    // settle(), and no operation has started.
    space.create(QStringLiteral("abcde"));
    EXPECT_EQ(space.error(), text("private_password_short"));
    EXPECT_FALSE(space.busy());
    EXPECT_FALSE(space.operation());

    // Six emoji: 12 UTF-16 units, 6 characters.
    space.create(QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                   "\xF0\x9F\x98\x80"));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.recoveryCode().has_value()) << space.error().value_or(QString()).toStdString();
}

TEST_F(PrivateUnlockTest, PasswordTooLongForTheStoreCreatesNoVault)
{
    PrivateSpace& space = f.make();
    // The length passes the short-password rule, so this refusal comes from the operation itself.
    // The test therefore has to settle first, and it gets the general error instead of
    // private_password_short.
    space.create(QString(4097, QLatin1Char('a')));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), text("private_operation_error"));
    EXPECT_FALSE(space.exists());
    // Looks on the disk as well as at exists(), so credentials left behind by the failed creation
    // would be noticed.
    EXPECT_FALSE(QFileInfo::exists(f.vaultFolder() + QStringLiteral("/credentials")));
}

TEST_F(PrivateUnlockTest, UnconfirmedCodeIsReplacedAtTheNextUnlock)
{
    PrivateSpace& space = f.make();
    space.create(QStringLiteral("secret-password"));
    ASSERT_TRUE(f.settle());
    // Copied by value, since the lock below takes the code away and the later unlock must be
    // compared with it.
    const QString first = space.recoveryCode().value_or(QString());
    ASSERT_FALSE(first.isEmpty());

    space.lock();
    // Checked before settle(): the code must be gone as soon as lock() returns, not when the
    // locking has finished.
    EXPECT_EQ(space.recoveryCode(), std::nullopt);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.exists());

    // The password is right, but the code was never confirmed, so this unlock stops at a fresh
    // code and the space stays locked until that one is confirmed.
    unlockWith(QStringLiteral("secret-password"));
    ASSERT_TRUE(space.recoveryCode().has_value());
    EXPECT_NE(*space.recoveryCode(), first);
    EXPECT_FALSE(space.unlocked());

    space.perform(PrivateSpace::confirmRecoveryCode());
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.unlocked());

    // Confirmed: the next unlock opens at once.
    space.lock();
    ASSERT_TRUE(f.settle());
    unlockWith(QStringLiteral("secret-password"));
    EXPECT_TRUE(space.unlocked());
    EXPECT_EQ(space.recoveryCode(), std::nullopt);
}

TEST_F(PrivateUnlockTest, WrongPasswordLeavesTheSpaceLocked)
{
    PrivateSpace& space = f.make();
    f.setUp();
    space.lock();
    ASSERT_TRUE(f.settle());
    unlockWith(QStringLiteral("not-the-password"));
    EXPECT_EQ(space.error(), text("private_auth_error"));
    EXPECT_TRUE(space.exists());
    EXPECT_FALSE(space.unlocked());
}

TEST_F(PrivateUnlockTest, ForgottenPasswordResetWithTheRecoveryCode)
{
    PrivateSpace& space = f.make();
    space.create(QStringLiteral("secret-password"));
    ASSERT_TRUE(f.settle());
    // Read before the confirmation, which clears the code from the space.
    const QString code = *space.recoveryCode();
    space.perform(PrivateSpace::confirmRecoveryCode());
    ASSERT_TRUE(f.settle());
    space.lock();
    ASSERT_TRUE(f.settle());

    // Spoils the code by replacing its first four characters with AAAA, or with BBBB when it
    // already starts with AAAA. The result therefore differs from the real code whatever the store
    // generated.
    space.changePassword(QStringLiteral("another-password"), (code.startsWith(QStringLiteral("AAAA")) ? QStringLiteral("BBBB") : QStringLiteral("AAAA")) + code.mid(4));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), text("private_auth_error"));
    EXPECT_FALSE(space.unlocked());

    // The right code needs no old password. It sets the new one and also unlocks the space, with
    // no separate unlock step.
    space.changePassword(QStringLiteral("another-password"), code);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.unlocked()) << space.error().value_or(QString()).toStdString();
    EXPECT_EQ(space.notice(), text("private_password_changed"));

    space.lock();
    ASSERT_TRUE(f.settle());
    // The old password must fail now. The refused attempt leaves the space locked, so the new
    // password can be tried without another lock().
    unlockWith(QStringLiteral("secret-password"));
    EXPECT_EQ(space.error(), text("private_auth_error"));
    unlockWith(QStringLiteral("another-password"));
    EXPECT_TRUE(space.unlocked());
}

TEST_F(PrivateUnlockTest, PasswordChangeWhileUnlockedNeedsTheCurrentPassword)
{
    PrivateSpace& space = f.make();
    f.setUp(QStringLiteral("secret-password"));

    // No recovery code is given here; the third argument is the current password, which is asked
    // for even though the space is already open.
    space.changePassword(QStringLiteral("another-password"), std::nullopt, QStringLiteral("wrong-password"));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), text("private_auth_error"));

    space.changePassword(QStringLiteral("another-password"), std::nullopt, QStringLiteral("secret-password"));
    ASSERT_TRUE(f.settle());
    // The success also clears the error left by the wrong attempt above.
    EXPECT_EQ(space.error(), std::nullopt);
    EXPECT_EQ(space.notice(), text("private_password_changed"));
    EXPECT_TRUE(space.unlocked());

    // "short" has five characters, so it is refused inside the call, without settle(), although
    // the current password is right.
    space.changePassword(QStringLiteral("short"), std::nullopt, QStringLiteral("another-password"));
    EXPECT_EQ(space.error(), text("private_password_short"));
}

TEST_F(PrivateUnlockTest, BiometricUnlockIsUnavailable)
{
    // The service name is the bundle identifier followed by a fixed suffix, so the expected value
    // below follows from the identifier set here.
    BundleInfo::setOverrideForTesting(QJsonObject{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.q")}});
    EXPECT_EQ(VaultBiometrics::biometricKeyQuery().service, QStringLiteral("com.example.q.mac-private-vault"));
    EXPECT_EQ(VaultBiometrics::biometricKeyQuery().account, QStringLiteral("master"));
    // With no identifier the prefix is empty and the name begins with the suffix's dot.
    BundleInfo::setOverrideForTesting(QJsonObject{});
    EXPECT_EQ(VaultBiometrics::biometricKeyQuery().service, QStringLiteral(".mac-private-vault"));
    // Cleared before the space is made, so that the rest of the test runs without the override.
    BundleInfo::clearOverrideForTesting();
    EXPECT_FALSE(PrivateSpace::biometricsAvailable());

    PrivateSpace& space = f.make();
    f.setUp();

    // Turning it on fails and keeps the key inside the vault.
    space.perform(PrivateSpace::enableBiometrics());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), text("private_operation_error"));
    EXPECT_EQ(space.notice(), std::nullopt);

    // Turning it off always reports success, with no item to remove.
    space.perform(PrivateSpace::disableBiometrics());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.notice(), text("private_touch_disabled"));
    // The error from the failed attempt to turn it on must not outlast this success.
    EXPECT_EQ(space.error(), std::nullopt);

    // Unlocking with it fails as a dismissed prompt does and leaves the space locked.
    space.lock();
    ASSERT_TRUE(f.settle());
    space.perform(PrivateSpace::unlockWithBiometrics());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(space.error(), text("private_operation_error"));
    EXPECT_FALSE(space.unlocked());
}

} // namespace
