// The private library view on a real private space over a real vault in a temporary folder:
// set-up, the recovery code, the browser, locking and unlocking, and the
// error alert, all driven through the widgets.
#include "app/kit/IconButton.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/library/LibrarySidebar.h"
#include "app/private/tests/PrivateTestSupport.h"
#include "app/privateviews/PrivateLibraryGrid.h"
#include "app/privateviews/PrivateLibraryView.h"
#include "app/privateviews/PrivateSheets.h"
#include "app/privateviews/PrivateSpaceViews.h"
#include "app/privateviews/PrivateUnlockView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;

TEST(PrivateViewsOnTheSpace, SetUpConfirmLockAndUnlockThroughTheViews)
{
    PrivateFixture fixture;
    ScriptedDesktopServices desktop;
    PrivateSpace& space = fixture.make();
    int left = 0;
    PrivateLibraryView view(privateSpaceAccess(space), [&] { ++left; }, *fixture.defaults);
    connectPrivateSpace(space, view);
    view.resize(1100, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PrivateUnlockView& unlock = *view.unlockView();
    EXPECT_EQ(unlock.model().mode(), PrivateUnlockModel::Mode::setUp);

    QTest::keyClicks(unlock.passwordField(), "open sesame");
    QTest::keyClicks(unlock.confirmationField(), "open sesame");
    QTest::keyClick(unlock.confirmationField(), Qt::Key_Return);
    EXPECT_TRUE(unlock.passwordField()->text().isEmpty());
    ASSERT_TRUE(fixture.settle());
    ASSERT_TRUE(space.recoveryCode());
    EXPECT_EQ(unlock.model().mode(), PrivateUnlockModel::Mode::recoveryCode);
    EXPECT_TRUE(unlock.copyButton()->isVisible());
    EXPECT_FALSE(unlock.continueButton()->isEnabled());
    unlock.copyButton()->click();
    EXPECT_EQ(desktop.copiedSecrets, QStringList{*space.recoveryCode()});
    const int clears = desktop.secretClears;
    unlock.savedToggle()->click();
    unlock.continueButton()->click();
    ASSERT_TRUE(fixture.settle());
    ASSERT_TRUE(space.unlocked());
    EXPECT_GT(desktop.secretClears, clears) << "the code went from the screen and from the clipboard";
    EXPECT_TRUE(view.browser()->isVisible());
    EXPECT_TRUE(view.emptyState()->isVisible());

    // The layout lives in the vault.
    view.model().setLayout("list");
    ASSERT_TRUE(fixture.settle());
    EXPECT_EQ(space.libraryState().layout, VaultLibraryState::Layout::list);
    EXPECT_TRUE(view.model().isList());

    view.sidebar()->lockButton()->click();
    ASSERT_TRUE(fixture.settle());
    EXPECT_FALSE(space.unlocked());
    EXPECT_TRUE(unlock.isVisible());
    EXPECT_EQ(unlock.model().mode(), PrivateUnlockModel::Mode::locked);

    // A wrong password: the space reports it, the view's alert shows and clears it.
    QTest::keyClicks(unlock.passwordField(), "wrong password");
    QTest::keyClick(unlock.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(fixture.settle());
    ASSERT_FALSE(desktop.alerts.isEmpty());
    EXPECT_EQ(desktop.alerts.last().message, text("private_auth_error"));
    EXPECT_FALSE(space.error());

    QTest::keyClicks(unlock.passwordField(), "open sesame");
    QTest::keyClick(unlock.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(fixture.settle());
    EXPECT_TRUE(space.unlocked());
    EXPECT_TRUE(view.browser()->isVisible());
    EXPECT_TRUE(view.model().isList());

    // The password sheet changes the password: the store wants the current one besides.
    {
        PrivatePasswordView sheet(privateSpaceAccess(space));
        sheet.show();
        QTest::keyClicks(sheet.currentPasswordField(), "open sesame");
        QTest::keyClicks(sheet.passwordField(), "new sesame");
        QTest::keyClicks(sheet.confirmationField(), "new sesame");
        ASSERT_TRUE(sheet.saveButton()->isEnabled());
        sheet.saveButton()->click();
        ASSERT_TRUE(fixture.settle());
        ASSERT_FALSE(desktop.alerts.isEmpty());
        EXPECT_EQ(desktop.alerts.last().message, text("private_password_changed"));
    }
    view.sidebar()->lockButton()->click();
    ASSERT_TRUE(fixture.settle());
    QTest::keyClicks(unlock.passwordField(), "new sesame");
    QTest::keyClick(unlock.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(fixture.settle());
    EXPECT_TRUE(space.unlocked());

    unlock.backButton()->click();
    EXPECT_EQ(left, 1);
}
