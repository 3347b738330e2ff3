#pragma once

#include <QList>
#include <QWidget>

#include <array>
#include <functional>

namespace quorvel {

class PickerRow;
class PlayerSession;

// The speed popover's content: the eight fixed speeds, a check mark on the one the session
// plays at, and a click sets that speed and tells the host to close the popover.
class PlaybackSpeedView final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::array<double, 8> speeds{0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};

    // A row is selected when the rate lies within 0.01 of its speed.
    static bool isSelected(double rate, double speed);

    PlaybackSpeedView(PlayerSession& session, std::function<void()> onSelect, QWidget* parent = nullptr);

    const QList<PickerRow*>& rows() const { return m_rows; }

private:
    void refresh();
    void choose(double speed);

    PlayerSession& m_session;
    std::function<void()> m_onSelect;
    QList<PickerRow*> m_rows;
};

} // namespace quorvel
