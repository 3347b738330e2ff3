/*
 * Builds a fixed column of rows, one for each entry in `speeds`, and keeps it in step with the
 * player session. Session signals lead to refresh(), which rereads the rate and whether it may
 * change; a click goes through choose() back to the session. The view stores no rate of its own.
 */
#include "app/player/PlaybackSpeedView.h"

#include "app/kit/Theme.h"
#include "app/player/PickerRow.h"
#include "app/player/PlaybackToolbarModel.h"
#include "playback/PlayerSession.h"
#include "platform/Strings.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

bool PlaybackSpeedView::isSelected(double rate, double speed) { return std::abs(rate - speed) < 0.01; }

PlaybackSpeedView::PlaybackSpeedView(PlayerSession& session, std::function<void()> onSelect, QWidget* parent)
    : QWidget(parent), m_session(session), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("playbackSpeedView"));
    setFixedWidth(156);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* heading = new QLabel(localized(QStringLiteral("playback_speed")), this);
    heading->setFont(Theme::font(TextStyle::Body, QFont::DemiBold));
    heading->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(heading);
    for (double speed : speeds) {
        auto* row = new PickerRow(formatPlaybackRate(speed), 30, Theme::monospacedDigitFont(TextStyle::Body), this);
        // refresh() reads the row's speed back from this property.
        row->setProperty("speed", speed);
        row->setObjectName(QStringLiteral("speedRow"));
        connect(row, &QAbstractButton::clicked, this, [this, speed] { choose(speed); });
        layout->addWidget(row);
        m_rows.append(row);
    }
    connect(&session, &PlayerSession::snapshotChanged, this, &PlaybackSpeedView::refresh);
    connect(&session, &PlayerSession::isTransitioningChanged, this, &PlaybackSpeedView::refresh);
    refresh();
}

void PlaybackSpeedView::refresh()
{
    const bool enabled = m_session.canChangeRate();
    const double rate = m_session.snapshot().rate;
    for (PickerRow* row : m_rows) {
        row->setEnabled(enabled);
        row->setSelected(isSelected(rate, row->property("speed").toDouble()));
    }
}

void PlaybackSpeedView::choose(double speed)
{
    // Checked again at the click, since the session may have changed after the last refresh().
    if (!m_session.canChangeRate()) {
        return;
    }
    m_session.setRate(speed);
    if (m_onSelect) {
        m_onSelect();
    }
}

} // namespace quorvel
