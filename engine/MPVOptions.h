#pragma once

#include <QString>

struct mpv_handle;

namespace quorvel {

// The options that keep the user's mpv configuration, scripts and script loaders, the stream
// grabber and the terminal out of every libmpv instance of ours. A loader that libmpv 0.35
// lacks answers "option not found" (see below).
extern const char* const mpvIsolationOptions[13][2];

// The input policy both players set before they start: certificate checks against the system's
// authorities, the network timeout, the demuxer cache held in memory, no log; then the Matroska
// subtitle preroll index. Answers the failure identifier ("network_configuration",
// "subtitle_configuration"), or an empty text.
QString applyMPVPlayerInputOptions(mpv_handle* handle);

// The script loaders that libmpv 0.35 does not have ("load-console", "load-select",
// "load-positioning", "load-commands", "load-context-menu"): setting them may answer
// "option not found", which is no failure.
bool mpvMayLackLoaderOption(const char* name);

// The duration probe's options that a reduced libmpv build may lack (no Lua, no on-screen
// controller, no stream grabber), and the 0.35 loaders above: "option not found" is tolerated.
bool mpvProbeMayLackOption(const char* name);

} // namespace quorvel
