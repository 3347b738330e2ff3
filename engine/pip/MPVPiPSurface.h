#pragma once
// The picture-in-picture surface the engine places above its player view. The video itself
// plays in the floating window; the surface covers the paused player view while the floating
// window owns playback.

#include <QWidget>

namespace quorvel {

class MPVPiPSurface : public QWidget {
    Q_OBJECT
public:
    explicit MPVPiPSurface(QWidget* parent = nullptr);
};

} // namespace quorvel
