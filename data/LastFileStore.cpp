#include "data/LastFileStore.h"

#include "data/WholeFile.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace quorvel {

LastFileStore::LastFileStore(const QString& directory)
    : m_file(QDir::cleanPath(directory + QStringLiteral("/last-file.bookmark")))
{
}

std::optional<QByteArray> LastFileStore::load() const
{
    if (!WholeFile::exists(m_file)) {
        return std::nullopt;
    }
    return WholeFile::read(m_file);
}

void LastFileStore::save(const QByteArray& bookmark) const
{
    WholeFile::createParentFolder(m_file);
    WholeFile::replace(m_file, bookmark);
}

void LastFileStore::clear() const
{
    if (!WholeFile::exists(m_file)) {
        return;
    }
    // A file or an empty folder goes; a folder with content is an error and is never emptied.
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(QFile::encodeName(m_file).toStdString()), error);
    if (error) {
        throw std::system_error(error, m_file.toStdString());
    }
}

} // namespace quorvel
