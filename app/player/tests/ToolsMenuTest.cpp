#include "app/player/PlaybackToolsMenu.h"
#include "app/player/tests/PlayerTestSupport.h"

#include "platform/Strings.h"

#include <QMenu>

#include <cmath>

using namespace quorvel;
using namespace quorvel::test;

namespace {

using Entry = PlaybackToolsMenuModel::Entry;

// The entries as "id" (enabled), "id-" (disabled), "|" (separator) or a label's text.
QStringList describe(const QList<Entry>& entries)
{
    QStringList out;
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::Kind::separator)
            out << QStringLiteral("|");
        else if (entry.kind == Entry::Kind::label)
            out << entry.text;
        else
            out << entry.id + (entry.enabled ? QString() : QStringLiteral("-"));
    }
    return out;
}

class ToolsMenuTest : public PlayerFixture {
protected:
    // A player of the role playing a file of `duration` seconds.
    PlaybackToolsMenuModel& playing(bool isPrivate, double duration, bool canSeek = true, bool preview = false)
    {
        // One player at a time, as in the program: two main players would share "playback.sqlite",
        // and the first one's background write would hold the lock the second one's open needs.
        menus.clear();
        models.clear();
        PlayerModel& model = makeModel(isPrivate, preview);
        const QUrl media = QUrl::fromLocalFile(makeFile(QStringLiteral("files/clip.mp4")));
        // Only the main player opens files itself; the others are handed a lease.
        if (isPrivate || preview)
            model.session().open(std::make_shared<FakeLease>(media), 0);
        else
            model.open({media}, false);
        EXPECT_TRUE(waitUntil([&] { return engine->fake.opened.contains(media); }));
        engine->fake.play(duration, 0, canSeek);
        EXPECT_TRUE(waitUntil([&] { return model.session().canEditTracks(); }));
        menus.push_back(std::make_unique<PlaybackToolsMenuModel>(model, model.session()));
        return *menus.back();
    }

    void moveTo(PlayerModel& model, double position)
    {
        engine->fake.next.position = position;
        ASSERT_TRUE(waitUntil([&] { return model.session().snapshot().position == position; }));
    }

    void TearDown() override
    {
        menus.clear();
        PlayerFixture::TearDown();
    }

    std::vector<std::unique_ptr<PlaybackToolsMenuModel>> menus;
};

TEST_F(ToolsMenuTest, LoopEntriesFollowTheSession)
{
    PlaybackToolsMenuModel& menu = playing(false, 600);
    PlayerModel& model = *models.back();
    EXPECT_EQ(describe(menu.entries()),
              (QStringList{"download_library", "play_history", "download_add", "|", "set_loop_start", "set_loop_end-",
                           "|", "screenshot"}));
    EXPECT_EQ(menu.symbolName(), QStringLiteral("ellipsis.circle"));
    EXPECT_EQ(menu.entries()[0].text, QStringLiteral("Media Library"));
    EXPECT_EQ(menu.entries()[2].text, QStringLiteral("Add Download…"));

    moveTo(model, 65.4);
    menu.perform(QStringLiteral("set_loop_start"));
    moveTo(model, 65.8);
    EXPECT_EQ(describe(menu.entries()).mid(4, 4),
              (QStringList{"set_loop_start", "set_loop_end-", "A: 1:05", "clear_loop"}));
    // A refused end changes nothing.
    menu.perform(QStringLiteral("set_loop_end"));
    EXPECT_FALSE(model.session().loopEnd().has_value());
    // Exactly half a second past the start.
    moveTo(model, 65.9);
    EXPECT_EQ(describe(menu.entries())[5], QStringLiteral("set_loop_end"));
    moveTo(model, 70.2);
    menu.perform(QStringLiteral("set_loop_end"));
    EXPECT_EQ(describe(menu.entries()).mid(4, 6),
              (QStringList{"set_loop_start", "set_loop_end", "A: 1:05", "B: 1:10", "clear_loop", "|"}));
    EXPECT_EQ(menu.symbolName(), QStringLiteral("repeat"));

    menu.perform(QStringLiteral("clear_loop"));
    EXPECT_EQ(describe(menu.entries()).mid(4), (QStringList{"set_loop_start", "set_loop_end-", "|", "screenshot"}));
    EXPECT_EQ(menu.symbolName(), QStringLiteral("ellipsis.circle"));
}

TEST_F(ToolsMenuTest, LoopTimeTexts)
{
    const QList<std::pair<double, const char*>> cases = {
        {0, "0:00"}, {0.5, "0:00"}, {1.5, "0:02"}, {59.4, "0:59"}, {65.4, "1:05"}, {3599.6, "60:00"}, {3725, "62:05"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(PlaybackToolsMenuModel::loopTimeText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST_F(ToolsMenuTest, EntriesByRoleAndTimeline)
{
    // No finite duration: no loop entries and no second separator.
    EXPECT_EQ(describe(playing(false, std::nan("")).entries()),
              (QStringList{"download_library", "play_history", "download_add", "|", "screenshot"}));
    // A file that cannot seek keeps both marks, disabled.
    EXPECT_EQ(describe(playing(false, 100, false).entries()).mid(4, 2),
              (QStringList{"set_loop_start-", "set_loop_end-"}));
    // The private player has only the loop.
    EXPECT_EQ(describe(playing(true, 100).entries()), (QStringList{"set_loop_start", "set_loop_end-", "|"}));
    EXPECT_TRUE(playing(true, 0).entries().isEmpty());
}

TEST_F(ToolsMenuTest, CommandsCallTheHooksThatAreSet)
{
    PlaybackToolsMenuModel& menu = playing(false, 100);
    PlayerModel& model = *models.back();
    // Unset hooks do nothing.
    for (const char* id : {"download_library", "play_history", "download_add"})
        menu.perform(QString::fromLatin1(id));
    QStringList calls;
    model.showMediaLibrary = [&] { calls << "library"; };
    model.showHistory = [&] { calls << "history"; };
    model.showDownloader = [&] { calls << "downloads"; };
    for (const char* id : {"download_library", "play_history", "download_add"})
        menu.perform(QString::fromLatin1(id));
    EXPECT_EQ(calls, (QStringList{"library", "history", "downloads"}));

    // The screenshot stays listed but is disabled while one is being taken.
    engine->holdFrames = true;
    menu.perform(QStringLiteral("screenshot"));
    EXPECT_EQ(engine->captures, 1);
    EXPECT_EQ(describe(menu.entries()).last(), QStringLiteral("screenshot-"));
    menu.perform(QStringLiteral("screenshot"));
    EXPECT_EQ(engine->captures, 1);

    // A download preview has no history: the entry is there and does nothing.
    PlaybackToolsMenuModel& preview = playing(false, 100, true, true);
    PlayerModel& previewModel = *models.back();
    ASSERT_EQ(previewModel.library(), nullptr);
    bool called = false;
    previewModel.showHistory = [&] { called = true; };
    EXPECT_TRUE(describe(preview.entries()).contains(QStringLiteral("play_history")));
    preview.perform(QStringLiteral("play_history"));
    EXPECT_FALSE(called);
}

TEST_F(ToolsMenuTest, ButtonShowsTheMenu)
{
    playing(false, 100);
    PlayerModel& model = *models.back();
    PlaybackToolsMenu button(model, model.session());
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button.toolTip(), localized(QStringLiteral("playback_tools")));
    EXPECT_EQ(button.property("symbolName").toString(), QStringLiteral("ellipsis.circle"));
    QStringList names;
    for (QAction* action : button.menu()->actions())
        names << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
    EXPECT_EQ(names, (QStringList{"download_library", "play_history", "download_add", "|", "set_loop_start",
                                  "set_loop_end", "|", "screenshot"}));

    // Triggering an action runs its command; the button follows the loop.
    moveTo(model, 10);
    button.menu()->findChild<QAction*>(QStringLiteral("set_loop_start"))->trigger();
    moveTo(model, 20);
    button.menu()->findChild<QAction*>(QStringLiteral("set_loop_end"))->trigger();
    EXPECT_EQ(model.session().loopEnd(), 20.0);
    EXPECT_EQ(button.property("symbolName").toString(), QStringLiteral("repeat"));
}

} // namespace
