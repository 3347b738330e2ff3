#include "SessionSettings.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/settings_pack.hpp>

namespace lt = libtorrent;

namespace quorvel::swarmlet {

lt::settings_pack make_session_settings()
{
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_int(lt::settings_pack::connections_limit, 80);
    pack.set_int(lt::settings_pack::active_downloads, 1);
    pack.set_int(lt::settings_pack::active_seeds, 0);
    pack.set_int(lt::settings_pack::max_metadata_size, 16777216);
    pack.set_int(lt::settings_pack::max_piece_count, 2000000);
    // error | storage | status
    pack.set_int(lt::settings_pack::alert_mask,
                 static_cast<int>(lt::alert_category::error | lt::alert_category::storage | lt::alert_category::status));
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:0,[::]:0");
    pack.set_str(lt::settings_pack::user_agent, "Quorvel/1.0 libtorrent/2.0.15");
    // libtorrent charges the estimated TCP/IP overhead of incoming data (the ACKs) to the
    // upload limiter; with the default upload limit of 128 KiB/s that throttles the
    // requests, and so the download, to a fraction of the line's speed.
    pack.set_bool(lt::settings_pack::rate_limit_ip_overhead, false);
    // The upload limiter also charges the request messages (17 bytes per 16 KiB block asked
    // for) and hands out its quota once a tick; with the default 500 ms tick a limited worker
    // reached only about half the download rate its requests allow (8.5 of 18.4 MiB/s at
    // 20,000 B/s on loopback), with 100 ms about 90 %.
    pack.set_int(lt::settings_pack::tick_interval, 100);
    return pack;
}

} // namespace quorvel::swarmlet
