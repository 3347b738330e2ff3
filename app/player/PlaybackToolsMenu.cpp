/*
 * Builds a popup menu from the state of a player and its session, and runs the chosen command. The
 * model half turns that state into a flat list of entries and maps an entry's id back to a call;
 * the button half mirrors the list into a QMenu. Changes of the player or session arrive as
 * changed() and lead to rebuild(), which replaces the actions only if the list differs. A
 * triggered action carries just its id to perform(), which computes the list again, so the state
 * at the click decides.
 */
#include "app/player/PlaybackToolsMenu.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/player/PlayerModel.h"
#include "playback/PlayerSession.h"
#include "platform/Strings.h"

#include <QMenu>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The shortest loop the session accepts, as its loop-end rule has it.
constexpr double kMinimumLoop = 0.5;

using Entry = PlaybackToolsMenuModel::Entry;

Entry command(const char* id, QString text, bool enabled = true)
{
    return Entry{Entry::Kind::command, QString::fromLatin1(id), std::move(text), enabled};
}

// Disabled and without an id, so it can never be matched as a command.
Entry separator() { return Entry{Entry::Kind::separator, {}, {}, false}; }

} // namespace

// The player model is held through a QPointer and may go away first, which empties the menu. The
// session is a plain reference and must outlive this object.
PlaybackToolsMenuModel::PlaybackToolsMenuModel(PlayerModel& model, PlayerSession& session, QObject* parent)
    : QObject(parent), m_model(&model), m_session(session)
{
    for (auto signal : {&PlayerSession::snapshotChanged, &PlayerSession::loopChanged, &PlayerSession::fileNameChanged,
                        &PlayerSession::isTransitioningChanged, &PlayerSession::isNetworkChanged})
        connect(&session, signal, this, &PlaybackToolsMenuModel::changed);
    for (auto signal : {&PlayerModel::capturingFrameChanged, &PlayerModel::libraryChanged})
        connect(&model, signal, this, &PlaybackToolsMenuModel::changed);
}

QString PlaybackToolsMenuModel::loopTimeText(double seconds)
{
    // Whole seconds, halves to even.
    const double whole = std::nearbyint(std::max(seconds, 0.0));
    // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and reads
    // "1:00" rather than "0:60". Halves go to the even side: 2.5 reads "0:02" and 3.5 reads
    // "0:04".
    const long long total = static_cast<long long>(whole);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

// The order of the list is the order of the menu. Only values that show up in an entry matter to
// rebuild(), so the steadily moving position counts only when it flips the state of
// "set_loop_end".
QList<Entry> PlaybackToolsMenuModel::entries() const
{
    QList<Entry> list;
    if (!m_model)
        return list;
    const bool isPrivate = m_model->isPrivate();
    if (!isPrivate) {
        list << command("download_library", localized(QStringLiteral("download_library")))
             << command("play_history", localized(QStringLiteral("play_history")))
             << command("download_add", localized(QStringLiteral("download_add"), QStringLiteral("Downloads")))
             << separator();
    }
    if (m_session.hasTimeline()) {
        const bool canSeek = m_session.canSeek();
        const std::optional<double> start = m_session.loopStart();
        const std::optional<double> end = m_session.loopEnd();
        const double position = m_session.snapshot().position;
        // The loop end needs a start at least kMinimumLoop behind the current position: with a
        // start at 10 the command is disabled at 10.4 and enabled from 10.5 on.
        list << command("set_loop_start", localized(QStringLiteral("set_loop_start")), canSeek)
             << command("set_loop_end", localized(QStringLiteral("set_loop_end")),
                        canSeek && start && *start + kMinimumLoop <= position);
        // The end label sits inside this test, so B is never listed without A, and the loop can be
        // cleared as soon as a start exists.
        if (start) {
            list << Entry{Entry::Kind::label, QStringLiteral("loop_start_label"),
                          QStringLiteral("A: %1").arg(loopTimeText(*start)), false};
            if (end)
                list << Entry{Entry::Kind::label, QStringLiteral("loop_end_label"),
                              QStringLiteral("B: %1").arg(loopTimeText(*end)), false};
            list << command("clear_loop", localized(QStringLiteral("clear_loop")));
        }
        list << separator();
    }
    if (!isPrivate)
        list << command("screenshot", localized(QStringLiteral("screenshot")), m_model->canCaptureFrame());
    return list;
}

QString PlaybackToolsMenuModel::symbolName() const
{
    return m_session.loopEnd() ? QStringLiteral("repeat") : QStringLiteral("ellipsis.circle");
}

void PlaybackToolsMenuModel::perform(const QString& id)
{
    if (!m_model)
        return;
    // Computed afresh instead of trusting the menu on screen, so a command that has since been
    // disabled or dropped does nothing. This also lets perform() be called without any menu.
    const QList<Entry> list = entries();
    // The kind is checked along with the id because the loop labels have ids too.
    const auto found = std::find_if(list.begin(), list.end(), [&](const Entry& entry) {
        return entry.kind == Entry::Kind::command && entry.id == id;
    });
    if (found == list.end() || !found->enabled)
        return;
    PlayerModel& model = *m_model;
    if (id == QLatin1String("download_library")) {
        // The host's callbacks are optional; without one the command is listed but has no effect.
        if (model.showMediaLibrary)
            model.showMediaLibrary();
    } else if (id == QLatin1String("play_history")) {
        // The history belongs to the queue and history of the main player.
        if (model.library() && model.showHistory)
            model.showHistory();
    } else if (id == QLatin1String("download_add")) {
        if (model.showDownloader)
            model.showDownloader();
    } else if (id == QLatin1String("set_loop_start")) {
        m_session.markLoopStart();
    } else if (id == QLatin1String("set_loop_end")) {
        m_session.markLoopEnd();
    } else if (id == QLatin1String("clear_loop")) {
        m_session.clearLoop();
    } else if (id == QLatin1String("screenshot")) {
        model.captureFrame();
    }
}

PlaybackToolsMenu::PlaybackToolsMenu(PlayerModel& model, PlayerSession& session, QWidget* parent)
    : IconButton(QString(), parent), m_menuModel(model, session)
{
    setObjectName(QStringLiteral("playback_tools"));
    setFocusPolicy(Qt::NoFocus);
    setSymbolSize(15);
    setPadding(0);
    setFixedSize(30, 32);
    setColor(Theme::color(ThemeColor::Primary));
    setToolTip(localized(QStringLiteral("playback_tools")));
    setAccessibleName(localized(QStringLiteral("playback_tools")));
    setSymbolName(m_menuModel.symbolName());

    // Must exist before changed() is connected and before the first rebuild(), as both lead to
    // code that uses m_menu without a test. The button owns it as its parent.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("playback_tools_menu"));
    connect(m_menu, &QMenu::aboutToShow, this, &PlaybackToolsMenu::menuOpened);
    connect(m_menu, &QMenu::aboutToHide, this, &PlaybackToolsMenu::menuClosed);
    connect(&m_menuModel, &PlaybackToolsMenuModel::changed, this, &PlaybackToolsMenu::rebuild);
    connect(this, &QAbstractButton::clicked, this, &PlaybackToolsMenu::openMenu);
    // Fills the menu at once, so menu() already holds its actions before the button is first
    // clicked.
    rebuild();
}

PlaybackToolsMenu::~PlaybackToolsMenu() = default;

void PlaybackToolsMenu::openMenu()
{
    // Comes before the size is asked for, since the placement below depends on the height of the
    // current entries.
    rebuild();
    // Below the button when there is room, else above it.
    const QSize size = m_menu->sizeHint();
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* screen = this->screen()) {
        // With the button's lower edge at 900, a menu 200 high and the usable screen ending at
        // 1079, 1100 is too far down, so the menu is placed to end at the button's top edge.
        if (at.y() + size.height() > screen->availableGeometry().bottom())
            at = mapToGlobal(QPoint(0, -size.height()));
    }
    // popup() returns at once, unlike exec(), so changes can still reach rebuild() while the menu
    // is open.
    m_menu->popup(at);
}

void PlaybackToolsMenu::rebuild()
{
    // Set ahead of the early return below, so the symbol is brought up to date even when the
    // entries are unchanged.
    setSymbolName(m_menuModel.symbolName());
    const QList<PlaybackToolsMenuModel::Entry> entries = m_menuModel.entries();
    // An open menu keeps its actions while nothing in it changed.
    if (entries == m_shown && !m_menu->actions().isEmpty())
        return;
    m_shown = entries;
    // Deletes the old actions, which the menu owns, and their connections go with them. Pointers
    // to actions from menu() must not be kept across a change.
    m_menu->clear();
    for (const PlaybackToolsMenuModel::Entry& entry : entries) {
        if (entry.kind == PlaybackToolsMenuModel::Entry::Kind::separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(entry.text);
        action->setObjectName(entry.id);
        action->setEnabled(entry.enabled);
        // Labels get no connection; their text is only there to be read.
        if (entry.kind == PlaybackToolsMenuModel::Entry::Kind::label)
            continue;
        // The lambda outlives this loop and the local list, so it takes its own copy of the id
        // rather than a reference to the entry.
        const QString id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { m_menuModel.perform(id); });
    }
}

} // namespace quorvel
