#include "engine/MPVOptions.h"

#include <QByteArray>

#include <algorithm>
#include <iterator>

namespace quorvel {

bool mpvMayLackLoaderOption(const char* name)
{
    static const char* const loaders[] = {"load-console", "load-select", "load-positioning", "load-commands",
                                          "load-context-menu"};
    return std::any_of(std::begin(loaders), std::end(loaders),
                       [name](const char* known) { return qstrcmp(known, name) == 0; });
}

bool mpvProbeMayLackOption(const char* name)
{
    static const char* const optional[] = {"load-auto-profiles", "load-stats-overlay", "load-console", "osc",
                                           "load-select", "load-positioning", "load-commands", "load-context-menu",
                                           "load-scripts", "ytdl", "load-osd-console"};
    return std::any_of(std::begin(optional), std::end(optional),
                       [name](const char* known) { return qstrcmp(known, name) == 0; });
}

} // namespace quorvel
