#pragma once
// Puts the private views on the private space model: the access the view models use, and the
// wiring that tells a view about every change the space publishes. GUI thread only.

#include "app/privateviews/PrivateSpaceAccess.h"

#include <functional>

class QWidget;

namespace quorvel {

class LibraryWindowState;
class PrivateSpace;
class PrivateLibraryOverlay;
class PrivateLibraryView;

// Closures over the space, held weakly: once the space is gone they read as locked and do nothing.
PrivateSpaceAccess privateSpaceAccess(PrivateSpace& space);

// Tells the view about every change of the space (and of its library's entries) while both live.
void connectPrivateSpace(PrivateSpace& space, PrivateLibraryView& view);
void connectPrivateSpace(PrivateSpace& space, PrivateLibraryOverlay& overlay);

// The private page's content and the library window's move-in overlay, made on the space and
// wired to it; the caller owns the widget.
QWidget* makePrivateLibraryView(PrivateSpace& space, std::function<void()> leave);
QWidget* makePrivateLibraryOverlay(PrivateSpace& space, LibraryWindowState& state);

} // namespace quorvel
