/*
 * Names media tracks for display and shows the audio tracks as a list of rows to pick from.
 * `refresh` runs at construction and on each `snapshotChanged`: it gathers ids and labels from the
 * session's snapshot, rebuilds the rows if these differ from the ones shown, then marks the active
 * row. `m_rows`, `m_rowIDs` and `m_shownLabels` share one index, with the off row first. A click
 * only passes the choice to the session; the mark moves when `refresh` next runs.
 */
#include "app/player/TrackControlsView.h"

#include "app/kit/Theme.h"
#include "app/player/PickerRow.h"
#include "playback/PlayerSession.h"
#include "platform/Strings.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

// The codec is used only where language and title are both empty: id "3" with codec "aac" gives
// "#3 · AAC", while "en" with "Commentary" gives "en · Commentary".
QString trackDisplayLabel(const PlaybackTrack& track)
{
    QStringList parts;
    for (const QString& text : {track.language, track.title}) {
        if (!text.isEmpty()) {
            parts << text;
        }
    }
    if (parts.isEmpty()) {
        parts << QStringLiteral("#") + track.id;
        const QString codec = track.codec.toUpper();
        if (!codec.isEmpty()) {
            parts << codec;
        }
    }
    if (track.isExternal) {
        parts << localized(QStringLiteral("external_track"));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

// The last row has no gap after it, hence the -2. No tracks give 28, seven give exactly 238, and
// eight would give 268 but are held at 238. The figures must agree with the row height and spacing
// set below.
int TrackControlsView::listHeight(int trackCount) { return std::min(238, 30 * (trackCount + 1) - 2); }

TrackControlsView::TrackControlsView(PlayerSession& session, std::function<void()> onSelect, QWidget* parent)
    : QWidget(parent), m_session(session), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("trackControlsView"));
    setFixedWidth(220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* heading = new QLabel(localized(QStringLiteral("audio_track")), this);
    heading->setFont(Theme::font(TextStyle::Body, QFont::DemiBold));
    heading->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(heading);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("audioTrackList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    m_rowsLayout = new QVBoxLayout(content);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    // Stays behind the rows, which are inserted before it, and keeps a short list at the top.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(content);
    // Has to follow `setWidget`, which turns the background filling on.
    content->setAutoFillBackground(false); // the popover's material shows through
    layout->addWidget(m_scroll);
    connect(&session, &PlayerSession::snapshotChanged, this, &TrackControlsView::refresh);
    refresh();
}

void TrackControlsView::refresh()
{
    QList<std::optional<QString>> ids{std::nullopt};
    QStringList labels{localized(QStringLiteral("track_off"))};
    for (const PlaybackTrack& track : m_session.snapshot().tracks) {
        if (track.kind == PlaybackTrack::Kind::audio) {
            ids << track.id;
            labels << trackDisplayLabel(track);
        }
    }
    // Rebuilt only when the list itself changed, not on every snapshot.
    if (ids != m_rowIDs || labels != m_shownLabels) {
        // Deleting a row also takes it out of the layout, so only the stretch is left and the new
        // rows can be inserted from index 0.
        qDeleteAll(m_rows);
        m_rows.clear();
        m_rowIDs = ids;
        m_shownLabels = labels;
        for (int i = 0; i < ids.size(); ++i) {
            auto* row = new PickerRow(labels[i], 28, Theme::font(TextStyle::Callout));
            row->setObjectName(QStringLiteral("audioTrackRow"));
            row->setProperty("trackID", ids[i] ? QVariant(*ids[i]) : QVariant());
            const std::optional<QString> id = ids[i];
            connect(row, &QAbstractButton::clicked, this, [this, id] { choose(id); });
            m_rowsLayout->insertWidget(i, row);
            m_rows << row;
        }
        // `listHeight` adds the off row itself, so it is taken off the count here.
        m_scroll->setFixedHeight(listHeight(int(ids.size()) - 1));
    }
    const auto& active = m_session.snapshot().audioTrackID;
    for (int i = 0; i < m_rows.size(); ++i) {
        // The off row's id is `nullopt`, so it is marked when `active` holds no value.
        m_rows[i]->setSelected(m_rowIDs[i] == active);
    }
}

void TrackControlsView::choose(const std::optional<QString>& trackID)
{
    m_session.selectAudioTrack(trackID);
    if (m_onSelect) {
        m_onSelect();
    }
}

} // namespace quorvel
