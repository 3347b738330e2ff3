#pragma once

namespace quorvel {

// The script loaders that libmpv 0.35 does not have ("load-console", "load-select",
// "load-positioning", "load-commands", "load-context-menu"): setting them may answer
// "option not found", which is no failure.
bool mpvMayLackLoaderOption(const char* name);

} // namespace quorvel
