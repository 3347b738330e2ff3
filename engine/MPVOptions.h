#pragma once

namespace quorvel {

// The script loaders that libmpv 0.35 does not have ("load-console", "load-select",
// "load-positioning", "load-commands", "load-context-menu"): setting them may answer
// "option not found", which is no failure.
bool mpvMayLackLoaderOption(const char* name);

// The duration probe's options that a reduced libmpv build may lack (no Lua, no on-screen
// controller, no stream grabber), and the 0.35 loaders above: "option not found" is tolerated.
bool mpvProbeMayLackOption(const char* name);

} // namespace quorvel
