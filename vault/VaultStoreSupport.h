#pragma once
// Helpers shared by the store's source files (module-internal).

#include "vault/VaultError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <system_error>

namespace quorvel::vaultstore {

[[noreturn]] inline void fail(VaultError::Code code)
{
    throw VaultError(code);
}

// Throws the error as the platform's file error.
inline void check(std::error_code error)
{
    if (error) {
        throw std::system_error(error);
    }
}

// Removes a file, a link or a folder with its content; errors are ignored.
void removeQuietly(const QString& path);
// Removes a file, a link or a folder with its content; throws std::system_error.
void removeEntry(const QString& path);
void removeEntry(const QByteArray& nativePath);
// The names in a folder as the file system has them (any bytes, not only UTF-8), "." and ".."
// left out; throws std::system_error.
QList<QByteArray> entryNames(const QByteArray& nativeFolder);
bool entryExists(const QString& path);
// Creates a folder (0700 when it creates it) and its missing parents; throws std::system_error.
void makeFolders(const QString& path);

} // namespace quorvel::vaultstore
