/*
 * Holds the libmpv options shared by the players and the duration probe, and decides which of them
 * a libmpv build may lack. Callers set the options on a handle before mpv_initialize and consult
 * the two name lists only when an option is answered with "option not found".
 */
#include "engine/MPVOptions.h"

#include <QByteArray>

#include <mpv/client.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace quorvel {

// Scripts and configuration are loaded during mpv_initialize, so these have no use if set after
// it.
const char* const mpvIsolationOptions[13][2] = {
    {"config", "no"},
    {"load-scripts", "no"},
    {"osc", "no"},
    {"load-stats-overlay", "no"},
    {"load-console", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
    {"load-select", "no"},
    {"load-positioning", "no"},
    {"load-commands", "no"},
    {"load-context-menu", "no"},
    {"ytdl", "no"},
    {"terminal", "no"},
};

// Stops at the first refused option and leaves the earlier ones set, so the caller should give up
// on the handle when the text is not empty.
QString applyMPVPlayerInputOptions(mpv_handle* handle)
{
    static const char* const networkOptions[][2] = {
        {"tls-verify", "yes"},
        {"tls-ca-file", "/etc/ssl/certs/ca-certificates.crt"},
        {"network-timeout", "10"},
        {"demuxer-max-bytes", "32MiB"},
        {"demuxer-max-back-bytes", "8MiB"},
        {"cache-on-disk", "no"},
        {"msg-level", "all=no"},
    };
    for (const auto& option : networkOptions) {
        if (mpv_set_option_string(handle, option[0], option[1]) < 0) {
            return QStringLiteral("network_configuration");
        }
    }
    if (mpv_set_option_string(handle, "demuxer-mkv-subtitle-preroll-secs-index", "120") < 0) {
        return QStringLiteral("subtitle_configuration");
    }
    return QString();
}

namespace {

template <std::size_t N>
bool listed(const char* const (&names)[N], const char* name)
{
    // Compares the text, not the pointers, as equal literals in different files may have different
    // addresses.
    return std::any_of(std::begin(names), std::end(names),
                       [name](const char* known) { return qstrcmp(known, name) == 0; });
}

} // namespace

bool mpvMayLackLoaderOption(const char* name)
{
    static const char* const loaders[] = {"load-console", "load-select", "load-positioning", "load-commands",
                                          "load-context-menu"};
    return listed(loaders, name);
}

// "config" and "terminal" are not listed: a build that refuses either one makes the probe fail.
bool mpvProbeMayLackOption(const char* name)
{
    static const char* const optional[] = {"load-auto-profiles", "load-stats-overlay", "load-console", "osc",
                                           "load-select", "load-positioning", "load-commands", "load-context-menu",
                                           "load-scripts", "ytdl", "load-osd-console"};
    return listed(optional, name);
}

} // namespace quorvel
