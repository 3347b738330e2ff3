#pragma once
// Puts the home views where the player window and the library window leave room for them: the
// welcome content, the queue and history panel and the network-address sheet of a player view,
// and the history thumbnail of the library window's history page.

namespace quorvel {

class PlayerModel;
class PlayerView;

struct HomeInstaller {
    // `model` is the view's own model.
    static void install(PlayerView& view, PlayerModel& model);
    // Once per process.
    static void installLibraryThumbnails();
};

} // namespace quorvel
