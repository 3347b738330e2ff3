#pragma once

#include <libtorrent/fwd.hpp>

namespace quorvel::swarmlet {

// The settings both operations give their one session.
libtorrent::settings_pack make_session_settings();

} // namespace quorvel::swarmlet
