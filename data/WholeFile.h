#pragma once
// Small file-system helpers of the data stores; failures are thrown as std::system_error
// with the system's own error code.

#include <QByteArray>
#include <QString>

namespace quorvel::WholeFile {

// Whether anything (a folder too) exists at the path, following symbolic links.
bool exists(const QString& path);
// The whole content of the file.
QByteArray read(const QString& path);
// Creates the folder that holds `path`, with its parents.
void createParentFolder(const QString& path);
// Replaces the file atomically (the folder must exist).
void replace(const QString& path, const QByteArray& bytes);

} // namespace quorvel::WholeFile
