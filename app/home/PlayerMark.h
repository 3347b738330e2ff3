#pragma once
// The application's mark on the welcome screen, drawn in its own colours.

#include <QImage>

namespace quorvel {

struct PlayerMark {
    // The mark at `pixels` square (device pixels), transparent around it.
    static QImage image(int pixels);
};

} // namespace quorvel
