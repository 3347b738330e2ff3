#pragma once
// One record of the in-player queue or history list: what its row shows and what its click and
// its actions menu do. Rows are painted by the panel's delegate (see PlaybackLibraryView), so
// this is a light value made per paint and per click. GUI thread only.

#include "app/kit/Theme.h"
#include "data/MediaRecord.h"

#include <QList>
#include <QString>

#include <optional>

class QMenu;
class QWidget;

namespace quorvel {

class ContinuousPlayback;
class PlayerModel;

class PlaybackLibraryRow {
public:
    struct MenuItem {
        QString key; // empty for a divider
        bool enabled = true;
        bool destructive = false;
        bool isSeparator() const { return key.isEmpty(); }
    };

    PlaybackLibraryRow(PlayerModel& model, MediaRecord record, bool isCurrent, bool isHistory,
                       ContinuousPlayback& library);

    const MediaRecord& record() const { return m_record; }
    bool isCurrent() const { return m_isCurrent; }
    bool isHistory() const { return m_isHistory; }

    // "play.fill" for the open record, else "network" or "play.rectangle".
    QString iconName() const;
    ThemeColor iconColor() const;
    // The second line, history rows only: the resume time (nothing below the resume floor) and
    // the day last played.
    std::optional<QString> resumeText() const;
    std::optional<QString> dateText() const;
    bool showsDetail() const { return resumeText() || dateText(); }

    QList<MenuItem> menuItems() const;
    // The actions menu, one action per item whose object name is the item's key.
    QMenu* makeMenu(QWidget* parent) const;

    // The row's main button: history rows go through the model's play hook, queue rows play
    // from the queue without changing it.
    void activate() const;
    // Runs the menu item `key`; a disabled or unknown item does nothing.
    void perform(const QString& key) const;

private:
    PlayerModel& m_model;
    MediaRecord m_record;
    bool m_isCurrent;
    bool m_isHistory;
    ContinuousPlayback& m_library;
};

} // namespace quorvel
