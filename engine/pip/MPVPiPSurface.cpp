/*
 * Sets up a black widget, 960 by 540 until its owner resizes it, hidden until someone shows it.
 */
#include "engine/pip/MPVPiPSurface.h"

#include <QPalette>

namespace quorvel {

MPVPiPSurface::MPVPiPSurface(QWidget* parent)
    : QWidget(parent)
{
    setGeometry(0, 0, 960, 540);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
    hide();
}

} // namespace quorvel
