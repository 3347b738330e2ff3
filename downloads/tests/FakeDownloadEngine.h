/*
 * Answers engine calls through shared records. resolveSelection and download each append a Call to
 * a public list, then suspend in waitFor, which polls the record every 5 ms. The test takes the
 * record from the list and sets an answer on it: resolution or error for a resolution, file or
 * error for a download. resolve goes through resolveSelection, so its calls land in resolutions
 * too.
 */
#pragma once
// A scripted engine for the coordinator's tests: every resolution and download waits until
// the test answers it, and ends with CancelledError when its token is cancelled first.

#include "downloads/DownloadEngine.h"
#include "downloads/Pause.h"

#include <QDir>
#include <QFile>

#include <exception>
#include <memory>

namespace quorvel::test {

class FakeDownloadEngine : public DownloadEngine {
public:
    struct Call {
        QString link;
        DownloadVideo video;
        qint64 quality = 0;
        QString directory;
        ProgressHandler progress;
        CancellationToken token;
        std::optional<QString> file;
        std::optional<DownloadResolution> resolution;
        std::exception_ptr error;
        bool ended = false;
    };

    QList<std::shared_ptr<Call>> downloads;
    QList<std::shared_ptr<Call>> resolutions;

    QCoro::Task<DownloadVideo> resolve(QString link, QString directory, CancellationToken token) override
    {
        auto task = resolveSelection(std::move(link), std::move(directory), std::move(token));
        DownloadResolution resolution = co_await std::move(task);
        co_return resolution.video;
    }

    QCoro::Task<DownloadResolution> resolveSelection(QString link, QString directory, CancellationToken token) override
    {
        auto call = std::make_shared<Call>();
        call->link = link;
        call->directory = directory;
        call->token = token;
        // download does not create its folder, so a test that skips resolving must have made it
        // before finish writes there.
        QDir().mkpath(directory);
        resolutions.append(call);
        auto waiting = waitFor(call);
        co_await std::move(waiting);
        co_return *call->resolution;
    }

    QCoro::Task<QString> download(DownloadVideo video, qint64 quality, QString directory, ProgressHandler progress,
                                  CancellationToken token) override
    {
        auto call = std::make_shared<Call>();
        call->video = video;
        call->quality = quality;
        call->directory = directory;
        call->progress = std::move(progress);
        call->token = token;
        downloads.append(call);
        auto waiting = waitFor(call);
        co_await std::move(waiting);
        co_return *call->file;
    }

    // Writes "media.<extension>" into the call's folder and answers it.
    static void finish(const std::shared_ptr<Call>& call, const QString& name = QStringLiteral("media.mp4"),
                       const QByteArray& bytes = "not really a video")
    {
        QFile file(call->directory + "/" + name);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        // Set last, because this is what ends the wait: the bytes are already on disk when
        // download returns the path.
        call->file = call->directory + "/" + name;
    }

private:
    QCoro::Task<void> waitFor(std::shared_ptr<Call> call)
    {
        // An answer already present wins over a cancelled token, since the token is looked at only
        // through the pause. Cancelling during a pause still ends the call, even if an answer came
        // meanwhile.
        while (!call->file && !call->resolution && !call->error) {
            auto pause = pauseFor(std::chrono::milliseconds(5), call->token);
            if (!co_await std::move(pause)) {
                call->ended = true;
                throw CancelledError();
            }
        }
        // Set before the rethrow, so a failed call counts as ended too.
        call->ended = true;
        if (call->error) {
            std::rethrow_exception(call->error);
        }
    }
};

} // namespace quorvel::test
