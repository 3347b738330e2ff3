#pragma once

namespace quorvel {

// libmpv refuses to create a handle unless numbers are formatted the C way (LC_NUMERIC "C"),
// and QApplication adopts the user's locale. Called before every mpv_create; idempotent.
void ensureMPVNumericLocale();

} // namespace quorvel
