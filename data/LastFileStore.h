#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvel {

// The bookmark of the last local file the main player opened, kept in "last-file.bookmark"
// so that it can be reopened after a restart. The file holds the bookmark bytes and nothing
// else. File-system failures are thrown as std::system_error.
class LastFileStore {
public:
    // Computes the file's path in `directory`; touches nothing on disk.
    explicit LastFileStore(const QString& directory);

    QString file() const { return m_file; }

    // Nothing when no file exists at the path; otherwise its whole content.
    std::optional<QByteArray> load() const;
    // Creates the folder chain, then replaces the file atomically.
    void save(const QByteArray& bookmark) const;
    // Removes the file when there is one.
    void clear() const;

private:
    QString m_file;
};

} // namespace quorvel
