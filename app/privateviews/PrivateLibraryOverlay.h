#pragma once
// The invisible view over the library window's content that confirms a library card's move
// into the private space and keeps a confirmed move until the space is unlocked and idle.
// The host calls spaceChanged() when the space's busy or unlocked state changes; the window
// state's own signals are watched here. GUI thread only.

#include "app/privateviews/PrivateLibraryImporterModel.h"

#include <QWidget>

namespace quorvel {

class PrivateLibraryOverlay : public QWidget {
    Q_OBJECT
public:
    PrivateLibraryOverlay(LibraryWindowState& state, PrivateSpaceAccess space, QWidget* parent = nullptr);

    PrivateLibraryOverlayModel& model() { return m_model; }
    void spaceChanged() { m_model.spaceChanged(); }

private:
    void presentConfirmation();

    PrivateLibraryOverlayModel m_model;
    bool m_asking = false;
};

} // namespace quorvel
