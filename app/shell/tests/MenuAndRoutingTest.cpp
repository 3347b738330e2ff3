/*
 * Compares the menu table, the help page addresses and the choice of a command's player with fixed
 * expectations. The menu test looks entries up by action for their shortcuts, then by position for
 * separators. The help test follows the user's languages to a supported list, from there to a path
 * segment and on to a full address. No window or player is created.
 */
#include "app/shell/MainMenu.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Gives the first entry with this action, or null. The result points into the table, so
// mainMenuDefinitions() must return storage that outlives the call.
const MenuEntry* find(const QString& action)
{
    for (const MenuDefinition& menu : mainMenuDefinitions()) {
        for (const MenuEntry& entry : menu.entries) {
            if (entry.action == action) {
                return &entry;
            }
        }
    }
    return nullptr;
}

} // namespace

TEST(MainMenu, ShortcutsAndSeparators)
{
    // An empty string means the entry must exist but carry no shortcut, as an empty key sequence
    // converts to empty text.
    const std::pair<const char*, const char*> shortcuts[] = {
        {"showSettings", "Ctrl+,"}, {"quit", "Ctrl+Q"}, {"openFile", "Ctrl+O"}, {"openNetwork", "Ctrl+K"},
        {"reopenLast", ""}, {"closeWindow", "Ctrl+W"}, {"download_library", "Ctrl+Shift+L"},
        {"library_import", "Ctrl+Shift+I"}, {"showDownloader", "Ctrl+Shift+D"}, {"undo", "Ctrl+Z"},
        {"redo", "Ctrl+Shift+Z"}, {"selectAll", "Ctrl+A"}, {"togglePlayback", ""}, {"previousMedia", "Ctrl+["},
        {"nextMedia", "Ctrl+]"}, {"showLibrary", "Ctrl+L"}, {"showHistory", ""}, {"fullScreen", "Ctrl+F"},
        {"copyFrame", "Ctrl+Shift+S"}, {"sendFeedback", ""}, {"showPrivacyPolicy", ""},
    };
    for (const auto& [action, keys] : shortcuts) {
        const MenuEntry* entry = find(QString::fromLatin1(action));
        // Stops the test here, because the next line dereferences the entry.
        ASSERT_NE(entry, nullptr) << action;
        EXPECT_EQ(entry->shortcut.toString(QKeySequence::PortableText), QString::fromLatin1(keys)) << action;
    }
    // Space belongs to the player window's keyboard handler, never to a menu.
    for (const MenuDefinition& menu : mainMenuDefinitions()) {
        for (const MenuEntry& entry : menu.entries) {
            EXPECT_NE(entry.shortcut, QKeySequence(Qt::Key_Space));
        }
    }

    const auto& menus = mainMenuDefinitions();
    // Must hold before the menus are indexed below.
    ASSERT_EQ(menus.size(), 5u);
    EXPECT_TRUE(menus[0].entries[4].isSeparator());
    EXPECT_EQ(menus[0].entries[5].action, "quit");
    EXPECT_TRUE(menus[1].entries[4].isSeparator());
    EXPECT_EQ(menus[1].entries[7].table, "Downloads");
    // A separator stands between "redo" and "cut".
    EXPECT_EQ(menus[2].entries[1].action, "redo");
    EXPECT_TRUE(menus[2].entries[2].isSeparator());
    EXPECT_EQ(menus[2].entries[3].action, "cut");
}

TEST(HelpPages, LanguageTable)
{
    // The first language decides: zh-HK before en gives zh-Hans, en before zh-Hans gives en. An
    // unsupported language falls back to en, but an empty list to zh-Hans.
    const std::pair<QStringList, const char*> rows[] = {
        {{"zh-Hans"}, "zh-Hans"}, {{"zh-Hant"}, "zh-Hans"}, {{"zh-HK", "en"}, "zh-Hans"}, {{"zh"}, "zh-Hans"},
        {{"en"}, "en"}, {{"de"}, "en"}, {{"en", "zh-Hans"}, "en"}, {{}, "zh-Hans"},
    };
    for (const auto& [localizations, segment] : rows) {
        EXPECT_EQ(helpLanguageSegment(localizations), QString::fromLatin1(segment)) << localizations.join(',').toStdString();
    }
    // The user's languages narrow to what the application has texts for.
    EXPECT_EQ(preferredLocalizations({"de-DE", "zh-TW"}), QStringList{"zh-Hans"});
    EXPECT_EQ(preferredLocalizations({"de-DE"}), QStringList{"en"});
    // The user's order is kept.
    EXPECT_EQ(preferredLocalizations({"en-GB", "zh-CN"}), (QStringList{"en", "zh-Hans"}));

    const auto feedback = helpPageURL(HelpPage::feedback, {"zh-Hant"});
    ASSERT_TRUE(feedback);
    EXPECT_EQ(feedback->scheme(), "https");
    EXPECT_EQ(feedback->path(), "/zh-Hans/feedback/");
    // German has no pages, so the path starts with the fallback segment en.
    const auto privacy = helpPageURL(HelpPage::privacy, {"de"});
    ASSERT_TRUE(privacy);
    EXPECT_EQ(privacy->path(), "/en/privacy/");
}

TEST(CommandRouting, PreviewThenPrivateThenMain)
{
    int preview = 0, privatePlayer = 0, mainPlayer = 0;
    EXPECT_EQ(playerForCommands(&preview, &privatePlayer, &mainPlayer), &preview);
    // A bare nullptr gives template deduction no pointee type, so int is named.
    EXPECT_EQ(playerForCommands<int>(nullptr, &privatePlayer, &mainPlayer), &privatePlayer);
    EXPECT_EQ(playerForCommands<int>(nullptr, nullptr, &mainPlayer), &mainPlayer);
}
