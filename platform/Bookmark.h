#pragma once
// Stand-in for security-scoped bookmarks: a small JSON blob with the item's absolute path,
// device and inode. Resolving finds the item by its path; it is "stale" when the item now
// at that path is another one (device or inode differ), and the caller may renew it.

#include <QString>

#include <optional>
#include <system_error>

class QByteArray;

namespace quorvel {

class Bookmark {
public:
    struct Resolved {
        QString path;       // absolute, cleaned
        bool stale = false; // the item at the path is not the bookmarked one
    };

    // A bookmark of an existing file or folder; fails with the file system's error when
    // the item does not exist.
    static std::optional<QByteArray> create(const QString& path, std::error_code* error = nullptr);

    // The item's path, or nothing (with the reason in `error`) when the bytes are no bookmark
    // or nothing exists at the path any more.
    static std::optional<Resolved> resolve(const QByteArray& bookmark, std::error_code* error = nullptr);
};

// Security-scoped access has no meaning here: start and stop only count, so callers keep
// the pairing that the access rules expect (and tests can check it).
class SecurityScope {
public:
    // Always grants access; answers true.
    static bool startAccessing(const QString& path);
    static void stopAccessing(const QString& path);
    // How many accesses to `path` are started and not yet stopped.
    static int activeCount(const QString& path);
};

} // namespace quorvel
