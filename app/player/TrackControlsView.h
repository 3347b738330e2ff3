#pragma once

#include "playback/PlaybackTrack.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class PickerRow;
class PlayerSession;

// The one name of a media track in the player window: language and title (those not empty),
// else "#id" and the upper-case codec, then the external mark; joined with " · ".
QString trackDisplayLabel(const PlaybackTrack& track);

// The audio-track popover's content: "track_off" and the media's audio tracks, a check mark on
// the active one; a click hands the choice to the session and asks the host to close.
class TrackControlsView final : public QWidget {
    Q_OBJECT

public:
    // Height of the list for `trackCount` audio tracks (plus the off row): 28 px rows 2 px apart,
    // at most 238 px, then it scrolls.
    static int listHeight(int trackCount);

    TrackControlsView(PlayerSession& session, std::function<void()> onSelect, QWidget* parent = nullptr);

    const QList<PickerRow*>& rows() const { return m_rows; }
    QScrollArea* list() const { return m_scroll; }

private:
    void refresh();
    void choose(const std::optional<QString>& trackID);

    PlayerSession& m_session;
    std::function<void()> m_onSelect;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<PickerRow*> m_rows;
    QList<std::optional<QString>> m_rowIDs;
    QStringList m_shownLabels;
};

} // namespace quorvel
