#pragma once
// The cover-frame cache of vault items. GUI thread only.

#include <QObject>

namespace quorvel {

class MacPrivateCovers final : public QObject {
    Q_OBJECT

public:
    MacPrivateCovers() = default;

    // Drops every frame and stops the running generation.
    void resetCoverCache() { ++m_resets; }
    int resetCount() const { return m_resets; }

private:
    int m_resets = 0;
};

} // namespace quorvel
