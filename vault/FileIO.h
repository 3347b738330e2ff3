#pragma once
// Small POSIX helpers of the vault: whole reads and writes that retry, and error values.

#include <QByteArray>
#include <QString>

#include <system_error>

namespace quorvel::vaultio {

QByteArray nativePath(const QString& path);
std::system_error lastError(const char* what);
// Reads until `length` bytes or end of file; answers the count read, throws std::system_error.
size_t readFully(int fd, unsigned char* buffer, size_t length);
size_t preadFully(int fd, unsigned char* buffer, size_t length, quint64 offset);
// Throws std::system_error.
void writeFully(int fd, const unsigned char* data, size_t length);
// Syncs a folder's entries; errors are ignored (the content already reached its place).
void syncFolder(const QString& path);
// Opens a regular file for reading. The open never waits (a FIFO would block it until a writer
// came, and with it every later call of the store); anything but a regular file is
// VaultError::invalidFormat. Without `followLinks` a symbolic link fails to open. Answers the
// descriptor; throws std::system_error when the file cannot be opened.
int openRegularFile(const QString& path, bool followLinks);

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int fd) : fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    void close();
    explicit operator bool() const { return fd >= 0; }
};

// Syncs a written file and closes it; throws std::system_error when either fails, since a
// write that did not reach the disk can show up in either.
void syncAndClose(Fd& file);

} // namespace quorvel::vaultio
