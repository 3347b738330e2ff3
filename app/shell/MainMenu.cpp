/*
 * Keeps the fixed table of menus and works out the addresses of the Help pages. The table is built
 * on the first call from a few small helpers, and every later caller gets a reference to that same
 * constant vector. The language functions form a chain: preferredLocalizations() narrows the
 * user's languages, helpLanguageSegment() looks at the first entry of such a list, and
 * helpPageURL() puts the segment into the path.
 */
#include "app/shell/MainMenu.h"

#include "app/shell/AppUpdater.h"

namespace quorvel {

namespace {

// `key` must not be empty, since an entry with an empty title key counts as a separator.
MenuEntry item(const char* key, const char* action, QKeySequence shortcut = {}, const char* table = "")
{
    return MenuEntry{QString::fromLatin1(key), QString::fromLatin1(action), shortcut, QString::fromLatin1(table)};
}

// The default entry has an empty title key, which is exactly what isSeparator() tests.
MenuEntry separator()
{
    return MenuEntry{};
}

QKeySequence ctrl(Qt::Key key) { return QKeySequence(Qt::CTRL | key); }
QKeySequence ctrlShift(Qt::Key key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); }

// The maker's web host for the Help pages.
constexpr auto kMakerHost = "www.ploxa.com";

} // namespace

const std::vector<MenuDefinition>& mainMenuDefinitions()
{
    // A local static is initialised once, even with several threads calling, so references to it
    // and its entries stay valid until static objects are destroyed at exit.
    static const std::vector<MenuDefinition> menus = {
        {QString(),
         {item("about_app", "aboutApp"), item("app_settings", "showSettings", ctrl(Qt::Key_Comma)),
          item("check_for_updates", kCheckForUpdatesAction),
          item("automatically_check_updates", kToggleAutomaticChecksAction),
          separator(), item("quit", "quit", ctrl(Qt::Key_Q))}},
        {QStringLiteral("file_menu"),
         {item("open_file", "openFile", ctrl(Qt::Key_O)), item("open_network", "openNetwork", ctrl(Qt::Key_K)),
          item("reopen_last", "reopenLast"), item("close_window", "closeWindow", ctrl(Qt::Key_W)), separator(),
          item("download_library", "download_library", ctrlShift(Qt::Key_L)),
          item("library_import", "library_import", ctrlShift(Qt::Key_I)),
          item("download_add", "showDownloader", ctrlShift(Qt::Key_D), "Downloads")}},
        {QStringLiteral("edit_menu"),
         {item("undo", "undo", ctrl(Qt::Key_Z)), item("redo", "redo", ctrlShift(Qt::Key_Z)), separator(),
          item("cut", "cut", ctrl(Qt::Key_X)), item("copy", "copy", ctrl(Qt::Key_C)),
          item("paste", "paste", ctrl(Qt::Key_V)), item("select_all", "selectAll", ctrl(Qt::Key_A))}},
        {QStringLiteral("playback_menu"),
         {item("play_pause", "togglePlayback"), item("previous_media", "previousMedia", ctrl(Qt::Key_BracketLeft)),
          item("next_media", "nextMedia", ctrl(Qt::Key_BracketRight)), item("play_queue", "showLibrary", ctrl(Qt::Key_L)),
          item("play_history", "showHistory"), item("full_screen", "fullScreen", ctrl(Qt::Key_F)),
          item("screenshot", "copyFrame", ctrlShift(Qt::Key_S))}},
        {QStringLiteral("help_menu"),
         {item("send_feedback", "sendFeedback"), item("privacy_policy", "showPrivacyPolicy")}},
    };
    return menus;
}

QStringList preferredLocalizations(const QStringList& userLanguages)
{
    QStringList result;
    for (const QString& language : userLanguages) {
        // Only the lower-cased prefix counts, so region and script are ignored: "zh-TW", "fr-FR",
        // "en-GB", "en-US" gives "zh-Hans", "en".
        const QString lower = language.toLower();
        const QString match = lower.startsWith(u"zh") ? QStringLiteral("zh-Hans")
                              : lower.startsWith(u"en") ? QStringLiteral("en")
                                                        : QString();
        // Skipping repeats keeps the user's order, with the first mention deciding the place.
        if (!match.isEmpty() && !result.contains(match)) {
            result.append(match);
        }
    }
    // The result is never empty, so a list from here does not reach the empty-list case of
    // helpLanguageSegment().
    if (result.isEmpty()) {
        result.append(QStringLiteral("en"));
    }
    return result;
}

QString helpLanguageSegment(const QStringList& preferredLocalizations)
{
    const QString first = preferredLocalizations.isEmpty() ? QStringLiteral("zh-Hans") : preferredLocalizations.first();
    return first.startsWith(u"zh") ? QStringLiteral("zh-Hans") : QStringLiteral("en");
}

std::optional<QUrl> helpPageURL(HelpPage page, const QStringList& preferredLocalizations)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(kMakerHost));
    // The leading slash is required: QUrl treats a host followed by a relative path as invalid.
    // With "en" first, the feedback page gives "/en/feedback/".
    url.setPath(u'/' + helpLanguageSegment(preferredLocalizations)
                + (page == HelpPage::feedback ? QStringLiteral("/feedback/") : QStringLiteral("/privacy/")));
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

} // namespace quorvel
