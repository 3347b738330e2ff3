#pragma once
// A scripted torrent engine for the coordinator's tests. inspect writes "metadata.torrent" and
// answers the configured metadata; download writes the selected payload files (of their sizes)
// and can be held until the test lets it go; validate answers a configured duration. Every call
// is recorded; a cancelled token ends a held call with CancelledError.

#include "data/LibraryFailure.h"
#include "downloads/Pause.h"
#include "downloads/TorrentEngine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <chrono>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace quorvel::test {

class FakeTorrentEngine : public TorrentEngine {
public:
    struct Download {
        QList<qint64> selected;
        qint64 uploadLimit = 0;
        QString directory;
        ProgressHandler progress;
    };

    TorrentMetadata metadata;
    std::optional<QString> inspectFailure;
    std::optional<QString> downloadFailure;
    std::function<std::optional<double>(const QString& file)> duration = [](const QString&) { return 4.0; };
    bool holdDownloads = false;
    bool holdInspects = false;
    bool released = false;

    QStringList inspects;
    QList<std::shared_ptr<Download>> downloads;
    QStringList validations;

    static QByteArray contentOf(qint64 index, qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i) {
            bytes[i] = char('a' + (index * 7 + i) % 26);
        }
        return bytes;
    }

    QCoro::Task<TorrentMetadata> inspect(QString source, QString directory, CancellationToken token) override
    {
        inspects << source;
        while (holdInspects && !released) {
            auto pause = pauseFor(std::chrono::milliseconds(5), token);
            co_await std::move(pause);
            token.throwIfCancelled();
        }
        token.throwIfCancelled();
        if (inspectFailure) {
            throw LibraryFailure(*inspectFailure);
        }
        QFile file(directory + QStringLiteral("/metadata.torrent"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("d4:infod4:name4:Showee");
        file.close();
        // A copy: the task's promise moves from any non-const lvalue it is given.
        TorrentMetadata answer = metadata;
        co_return answer;
    }

    QCoro::Task<void> download(TorrentMetadata wanted, QList<qint64> selected, qint64 uploadLimit, QString directory,
                               ProgressHandler progress, CancellationToken token) override
    {
        auto call = std::make_shared<Download>(Download{selected, uploadLimit, directory, progress});
        downloads << call;
        {
            auto pause = pauseFor(std::chrono::milliseconds(0), token);
            co_await std::move(pause);
        }
        while (holdDownloads && !released) {
            auto pause = pauseFor(std::chrono::milliseconds(5), token);
            co_await std::move(pause);
            token.throwIfCancelled();
        }
        token.throwIfCancelled();
        if (downloadFailure) {
            throw LibraryFailure(*downloadFailure);
        }
        // Like the worker: a job folder may hold only folders and single-link regular files.
        QDirIterator walk(directory, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            struct stat st;
            if (::lstat(QFile::encodeName(walk.next()).constData(), &st) != 0
                || (!S_ISDIR(st.st_mode) && (!S_ISREG(st.st_mode) || st.st_nlink != 1))) {
                throw LibraryFailure(QStringLiteral("torrent_invalid_metadata"));
            }
        }
        QDir().mkpath(directory + QStringLiteral("/payload"));
        for (const qint64 index : selected) {
            const TorrentFile* entry = wanted.file(index);
            QFile file(directory + u'/' + entry->payloadPath());
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(contentOf(index, entry->size));
        }
    }

    QCoro::Task<std::optional<double>> validate(QString file, QString directory, CancellationToken token) override
    {
        Q_UNUSED(directory);
        validations << file;
        {
            auto pause = pauseFor(std::chrono::milliseconds(0), token);
            co_await std::move(pause);
        }
        token.throwIfCancelled();
        co_return duration(file);
    }
};

} // namespace quorvel::test
