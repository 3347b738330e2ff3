// Private playback: the private player, its window and its checkpoints.

#include "app/private/MacPrivateSpace.h"

#include "app/player/PlayerModel.h"

#include <QApplication>
#include <QMainWindow>

namespace quorvel {

std::optional<VaultItem> MacPrivateSpace::checkpointPlayback() const
{
    if (!m_playingID || !m_player) {
        return std::nullopt;
    }
    return std::nullopt;
}

PlayerModel* MacPrivateSpace::focusedPlayer() const
{
    QWidget* key = QApplication::activeWindow();
    if (key == static_cast<QWidget*>(m_playerWindow.data())) {
        return m_player.get();
    }
    return nullptr;
}

} // namespace quorvel
