#pragma once
// Reading libmpv's nodes, and numbers written as libmpv reads them: shared by the player view's
// files.

#include <QByteArray>
#include <QString>

#include <mpv/client.h>

#include <optional>

namespace quorvel::mpvvalues {

inline std::optional<QString> nodeText(const mpv_node& node)
{
    if (node.format == MPV_FORMAT_STRING && node.u.string) {
        return QString::fromUtf8(node.u.string);
    }
    return std::nullopt;
}

inline const mpv_node* mapValue(const mpv_node& map, const char* key)
{
    if (map.format != MPV_FORMAT_NODE_MAP || !map.u.list) {
        return nullptr;
    }
    for (int i = 0; i < map.u.list->num; ++i) {
        if (qstrcmp(map.u.list->keys[i], key) == 0) {
            return &map.u.list->values[i];
        }
    }
    return nullptr;
}

inline QByteArray fixed(const char* pattern, double value)
{
    return QString::asprintf(pattern, value).toLatin1();
}

} // namespace quorvel::mpvvalues
