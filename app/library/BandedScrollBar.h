#pragma once
// A scroll bar that looks exactly like the application style's own but is drawn in short
// horizontal bands. Qt's raster engine splits a fill of more than about 95 spans across the global
// thread pool and waits for the slices; the style's groove and lines are such fills, and a scroll
// bar is painted again on every scroll step, so the GUI thread would wait on pool threads (slow to
// run on a busy machine) several times a step. Fills into an image one band tall stay on the
// calling thread.
// GUI thread only.

#include <QScrollBar>

namespace quorvel {

class BandedScrollBar : public QScrollBar {
    Q_OBJECT
public:
    // Rows per band: a band's fills stay under the raster engine's threshold even when a shape
    // has an antialiased edge (up to three spans a row).
    static constexpr int bandRows = 30;

    explicit BandedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);
};

} // namespace quorvel
