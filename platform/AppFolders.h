#pragma once
// Where the application keeps its files. Every folder is read from the environment on each
// call, so tests can move HOME and the XDG folders.

class QString;

namespace quorvel::AppFolders {

// The user's home folder ($HOME).
QString home();

// The support folder: $XDG_DATA_HOME (else ~/.local/share), then the bundle identifier
// (else "Playback"). Not created here; callers create folders on demand.
QString applicationSupport();

// The user's Documents and Pictures folders.
QString documents();
QString pictures();

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
QString config();

// The application's resource folder: $QUORVEL_RESOURCES_DIR, else "Resources" beside the program.
QString resources();

} // namespace quorvel::AppFolders
