#pragma once
// A large library for the benchmarks, written straight into a new "media-library.sqlite" in one
// transaction: saving through the store commits (and syncs) once per item, which would make
// setting up ten thousand items the slowest part of a run.

#include "data/MediaLibraryItem.h"
#include "data/MediaLibraryStore.h"
#include "platform/PersistedJson.h"

#include <QFile>
#include <QJsonDocument>
#include <QString>

#include <sqlite3.h>

#include <functional>

namespace quorvel::bench {

// Creates the library at `path` and adds `count` items, the n-th made by `make(n)`.
inline void writeLibrary(const QString& path, int count, const std::function<MediaLibraryItem(int)>& make)
{
    { MediaLibraryStore create(path); }
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO library(id,item) VALUES(?,?)", -1, &insert, nullptr);
    for (int i = 0; i < count; ++i) {
        const MediaLibraryItem item = make(i);
        const QByteArray idText = PersistedJson::uuidString(item.id).toUtf8();
        const QByteArray json = QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact);
        sqlite3_bind_text(insert, 1, idText.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, json.constData(), int(json.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace quorvel::bench
