#pragma once
// The main menu as data: one table of (title key, action, shortcut) per menu, from which each
// window's QMenuBar is built with application-wide QActions. Command becomes Ctrl.
#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace quorvel {

struct MenuEntry {
    QString titleKey;  // empty for a separator
    QString action;    // the action's name (also the QAction's object name)
    QKeySequence shortcut;
    QString table;     // the string table of the title; empty for the default table

    bool isSeparator() const { return titleKey.isEmpty(); }
};

struct MenuDefinition {
    QString titleKey;  // empty for the application menu, titled with the application name
    std::vector<MenuEntry> entries;
};

// Every menu in order: application, File, Edit, Playback, Help.
const std::vector<MenuDefinition>& mainMenuDefinitions();

// The language segment of the Help pages: "zh-Hans" for any Chinese localisation, else "en";
// with no preferred localisation at all, "zh-Hans".
QString helpLanguageSegment(const QStringList& preferredLocalizations);

// The application's preferred localisations: the user's languages narrowed to the ones the
// application has texts for ("en", "zh-Hans"), else the development language "en".
QStringList preferredLocalizations(const QStringList& userLanguages);

enum class HelpPage { feedback, privacy };

// "https://<maker host>/<segment>/feedback/" or ".../privacy/"; nothing when no address forms.
std::optional<QUrl> helpPageURL(HelpPage page, const QStringList& preferredLocalizations);

// Playback commands address the preview's player while its window is key, else the private
// player while its window is key, else the main player.
template <typename Player>
Player* playerForCommands(Player* keyPreviewPlayer, Player* focusedPrivatePlayer, Player* mainPlayer)
{
    if (keyPreviewPlayer) {
        return keyPreviewPlayer;
    }
    if (focusedPrivatePlayer) {
        return focusedPrivatePlayer;
    }
    return mainPlayer;
}

} // namespace quorvel
