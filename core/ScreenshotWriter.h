#pragma once
// Turns one captured frame into a file in the folder the user chose for screenshots. An
// actor: its calls run one at a time on its own thread and answer with futures. It never
// overwrites a file, renews a stale folder bookmark, and leaves no file behind when the
// request is cancelled. It never touches the clipboard: the player copies on the main thread.

#include "core/ScreenshotOptions.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class CancellationToken;
class SerialExecutor;

class ScreenshotWriter {
public:
    enum class Failure {
        directory, // the folder is missing, unusable, not a folder or not writable
        write,     // encoding or writing the file failed
    };

    struct Result {
        std::optional<QString> file;             // the file written (absolute path)
        std::optional<Failure> failure;          // why no file was written
        std::optional<QByteArray> renewedBookmark; // store back into the options when present

        // The message for this outcome together with the player's own clipboard copy;
        // nothing when there is nothing to say.
        std::optional<QString> errorKey(bool copyRequested, bool copied) const;

        bool operator==(const Result&) const = default;
    };

    ScreenshotWriter();
    // Finishes the calls already queued.
    ~ScreenshotWriter();
    ScreenshotWriter(const ScreenshotWriter&) = delete;
    ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;

    // Writes `png` as the options ask (the caller passes normalised options). Every problem
    // is a failure in the result; the future carries CancelledError only, when `cancellation`
    // is set at one of the checks (a file already written is then removed).
    QFuture<Result> save(const QByteArray& png, const ScreenshotOptions& options, const QString& title,
                         double position, const CancellationToken& cancellation);

    // Removes `file` when it lies directly in the folder of `bookmark`; reports nothing.
    QFuture<void> discard(const QString& file, const std::optional<QByteArray>& bookmark);

    // Runs on the writer's thread right after a file was written (tests cancel from here).
    void setAfterWriteHookForTesting(std::function<void()> hook);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace quorvel
