#pragma once
// One process per data folder: an exclusive lock that a process holds on its data folder for as
// long as it lives (flock on "instance.lock" inside it), so that two instances never open the
// same stores. The kernel drops the lock when the process ends, however it ends; the descriptor
// is not inherited by child processes, which would otherwise keep it after their parent died.

#include <QString>

#include <system_error>

namespace quorvel {

class DataFolderLock {
public:
    enum class State {
        held,          // this object holds the lock
        heldElsewhere, // another process (or another open of it) holds it
        unavailable,   // the folder or its lock file cannot be made, or the file system has no locks
    };

    static constexpr auto fileName = "instance.lock";

    explicit DataFolderLock(QString folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock if it is free, never waiting; makes the folder when missing.
    // Asked again while held, answers `held`.
    State tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    // Why the last attempt answered `unavailable`.
    std::error_code error() const { return m_error; }
    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
    int m_fd = -1;
    std::error_code m_error;
};

} // namespace quorvel
