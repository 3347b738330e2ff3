/*
 * Puts the home views into a real player window and follows control both ways: flags set on the
 * model bring up the library panel and the address sheet, and a click on the sheet's cancel button
 * clears its flag on the model again.
 */
#include "app/home/HomeInstaller.h"
#include "app/home/NetworkAddressView.h"
#include "app/home/PlaybackLibraryView.h"
#include "app/home/WelcomeView.h"
#include "app/home/tests/HomeTestSupport.h"
#include "app/player/PlayerView.h"

#include <QDialog>
#include <QPushButton>
#include <QAbstractButton>
#include <QLabel>

namespace quorvel::test {
namespace {

class HomeInstallerTest : public HomeFixture {};

// The player window shows the home views: the welcome content while nothing is loaded, the
// queue and history panel, and the network-address sheet.
TEST_F(HomeInstallerTest, ThePlayerViewShowsTheHomeViews)
{
    PlayerModel& model = mainModel();
    PlayerView view(model, *defaults);
    HomeInstaller::install(view, model);
    view.resize(1000, 640);
    view.show();
    QCoreApplication::processEvents();

    auto* welcome = view.findChild<WelcomeContent*>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->isVisible());
    ASSERT_NE(welcome->welcome(), nullptr);
    EXPECT_TRUE(welcome->welcome()->wide());

    model.setShowsLibrary(true);
    EXPECT_TRUE(waitUntil([&] { auto* p = view.findChild<PlaybackLibraryView*>(); return p && p->isVisible(); }));

    model.setShowsNetworkAddress(true);
    // The search starts at the top-level window, not at the view, so it finds the sheet wherever
    // it hangs in that window. ASSERT ends the test here, because the next lines use the pointer.
    ASSERT_TRUE(waitUntil([&] { return view.window()->findChild<NetworkAddressView*>() != nullptr; }));
    auto* sheet = view.window()->findChild<NetworkAddressView*>();
    sheet->cancelButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !model.showsNetworkAddress(); }));
}

} // namespace
} // namespace quorvel::test
