#pragma once

namespace quorvel {

// libmpv refuses to create a handle unless numbers are formatted the C way (LC_NUMERIC "C"),
// and QApplication adopts the user's locale. Called before every mpv_create; idempotent. The first
// call changes the process locale, which is not thread-safe: make it on the GUI thread.
void ensureMPVNumericLocale();

} // namespace quorvel
