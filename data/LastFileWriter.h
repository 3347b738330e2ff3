#pragma once

#include "data/LastFileStore.h"
#include "data/StoreWriter.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <optional>

namespace quorvel {

// The main player's last-file bookmark ("last-file.bookmark", `LastFileStore`) with its saves
// off the GUI thread: `save` returns at once and the file is replaced on a writer of its own,
// after every save queued before it. `load` and `clear` wait for the queued saves first, so
// they see them. GUI thread only.
class LastFileWriter {
public:
    explicit LastFileWriter(const QString& directory);

    QString file() const { return m_store.file(); }

    // As LastFileStore::load, after the queued saves.
    std::optional<QByteArray> load() const;
    // As LastFileStore::save, on the writer; the file system's error comes out of the future.
    QFuture<void> save(const QByteArray& bookmark);
    // As LastFileStore::clear, after the queued saves.
    void clear();
    // Finishes once every save queued before it has run.
    QFuture<void> written() { return m_writer.written(); }

private:
    LastFileStore m_store;
    mutable StoreWriter m_writer;
};

} // namespace quorvel
