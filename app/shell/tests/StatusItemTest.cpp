#include "app/shell/MenuBarController.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

using namespace quorvel;

TEST(MenuBarController, SettingDecidesTheItemAndIsStoredOnlyOnChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.ini");
    QMenu menu;
    {
        UserDefaults defaults(path);
        MenuBarController controller(&menu, "Quorvel", defaults);
        // First launch: nothing stored, the item shows.
        EXPECT_TRUE(controller.isEnabled());
        ASSERT_NE(controller.statusItem(), nullptr);
        EXPECT_EQ(controller.statusItem()->objectName(), "quorvel-menu-bar");
        EXPECT_EQ(controller.statusItem()->toolTip(), "Quorvel");
        EXPECT_EQ(controller.statusItem()->contextMenu(), &menu);

        // The same value writes nothing and keeps the item.
        QSystemTrayIcon* item = controller.statusItem();
        controller.setEnabled(true);
        EXPECT_FALSE(defaults.contains(MenuBarController::kDefaultsKey));
        EXPECT_EQ(controller.statusItem(), item);

        controller.setEnabled(false);
        EXPECT_EQ(controller.statusItem(), nullptr);
        EXPECT_EQ(defaults.value(MenuBarController::kDefaultsKey), QVariant(false));
    }
    {
        // The next launch starts without the item; turning it on makes a new one with the same menu.
        UserDefaults defaults(path);
        MenuBarController controller(&menu, "Quorvel", defaults);
        EXPECT_FALSE(controller.isEnabled());
        EXPECT_EQ(controller.statusItem(), nullptr);
        controller.setEnabled(true);
        ASSERT_NE(controller.statusItem(), nullptr);
        EXPECT_EQ(controller.statusItem()->contextMenu(), &menu);
    }
}

TEST(MenuBarController, IconIsAPlaySymbolCutOutOfARoundedBox)
{
    const QImage icon = MenuBarController::icon(1.0);
    ASSERT_EQ(icon.size(), QSize(18, 18));
    auto opaque = [&](int x, int y) { return qAlpha(icon.pixel(x, y)) > 128; };
    EXPECT_TRUE(opaque(3, 9));    // the box, left of the triangle
    EXPECT_TRUE(opaque(15, 4));   // the box, upper right
    EXPECT_FALSE(opaque(8, 9));   // inside the triangle: cut out
    EXPECT_FALSE(opaque(9, 0));   // above the box
    EXPECT_FALSE(opaque(9, 17));  // below the box
    EXPECT_FALSE(opaque(0, 2));   // a rounded corner
}
