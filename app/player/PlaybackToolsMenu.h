#pragma once

#include "app/kit/IconButton.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;

namespace quorvel {

class PlayerModel;
class PlayerSession;

// What the toolbar's tools menu holds, computed from the player model and its session each
// time either publishes a change: the media library, history and downloads (not in a private
// player), the A-B loop (only with a timeline) and the screenshot. It keeps no state of its own;
// every entry's action is a call into the model or the session. GUI thread only.
class PlaybackToolsMenuModel final : public QObject {
    Q_OBJECT

public:
    struct Entry {
        enum class Kind { command, label, separator };
        Kind kind = Kind::command;
        // The entry's key ("set_loop_start" ...; "loop_start_label" and "loop_end_label" for the
        // two loop texts; empty for a separator).
        QString id;
        QString text;
        bool enabled = true;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    PlaybackToolsMenuModel(PlayerModel& model, PlayerSession& session, QObject* parent = nullptr);

    QList<Entry> entries() const;
    // "repeat" while a loop end is set, else "ellipsis.circle".
    QString symbolName() const;
    // Runs the command entry `id` (nothing for a label, a disabled or an unknown entry).
    void perform(const QString& id);

    // A loop point as minutes (not padded, counting past 59), a colon and two-digit seconds,
    // rounded to whole seconds: 65.4 reads "1:05", 3725 "62:05".
    static QString loopTimeText(double seconds);

Q_SIGNALS:
    void changed();

private:
    QPointer<PlayerModel> m_model;
    PlayerSession& m_session;
};

// The tools menu button of the toolbar: one symbol in a 30 x 32 frame that opens the menu. It
// takes no focus, so Space still reaches the window's keyboard handler after a click.
class PlaybackToolsMenu final : public IconButton {
    Q_OBJECT

public:
    PlaybackToolsMenu(PlayerModel& model, PlayerSession& session, QWidget* parent = nullptr);
    ~PlaybackToolsMenu() override;

    PlaybackToolsMenuModel& menuModel() { return m_menuModel; }
    // The menu, built anew on every change; open while the user works it.
    QMenu* menu() const { return m_menu; }
    void openMenu();

    QSize sizeHint() const override { return {30, 32}; }

Q_SIGNALS:
    void menuOpened();
    void menuClosed();

private:
    void rebuild();

    PlaybackToolsMenuModel m_menuModel;
    QMenu* m_menu = nullptr;
    QList<PlaybackToolsMenuModel::Entry> m_shown;
};

} // namespace quorvel
