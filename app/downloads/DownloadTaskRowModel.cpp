/*
 * Turns a job and its live values into what a row shows, computed afresh on each call with nothing
 * stored in between. Small formatters make the percent, quality, duration and rate texts; the two
 * present functions combine these with a state label, a progress kind and an ordered list of
 * buttons. Both go by the job's state together with what is present: an error, a file, progress or
 * files to preview. A button's kind only names the intent, and the row finds the closure for it.
 */
#include "app/downloads/DownloadTaskRowModel.h"

#include "platform/Strings.h"

#include <QLocale>

#include <cmath>

namespace quorvel {

namespace {

QString text(const QString& key) { return localized(key, QStringLiteral("Downloads")); }

TaskRowButton button(TaskRowButton::Kind kind, const char* key, const char* symbol, bool iconOnly = false,
                     bool destructive = false)
{
    return TaskRowButton{kind, QString::fromLatin1(key), QString::fromLatin1(symbol), iconOnly, destructive};
}

TaskRowButton removeButton()
{
    return button(TaskRowButton::Kind::remove, "download_remove_record", "trash", true, true);
}

} // namespace

QString taskPercentText(double fraction)
{
    // The finite check comes first because clamping would let NaN through. 0.426 gives 43, NaN and
    // infinity give 0, and 0.996 already reads 100.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const QLocale locale;
    return locale.toString(qRound(clamped * 100)) + locale.percent();
}

QString taskQualityText(qint64 quality)
{
    return quality == 0 ? text(QStringLiteral("download_original_quality")) : QString::number(quality) + u'p';
}

std::optional<QString> taskDurationText(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
        return std::nullopt;
    }
    // Rounding before the split keeps the seconds below 60: 59.6 becomes 60 and reads 1:00, and
    // 3725.4 reads 62:05.
    const qint64 total = qint64(std::llround(*seconds));
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString taskRateText(qint64 bytesPerSecond)
{
    // A negative rate counts as 0. SI units step by 1000, so 1500000 reads 1.5 MB/s in an English
    // locale.
    return QLocale().formattedDataSize(std::max<qint64>(bytesPerSecond, 0), 1, QLocale::DataSizeSIFormat)
           + QStringLiteral("/s");
}

QString recoveryKey(DownloadRecoveryAction action)
{
    switch (action) {
    case DownloadRecoveryAction::retry:
        return QStringLiteral("download_retry");
    case DownloadRecoveryAction::resolveAgain:
        return QStringLiteral("download_resolve_again");
    case DownloadRecoveryAction::replaceLink:
        return QStringLiteral("download_replace_link");
    case DownloadRecoveryAction::retryImport:
        return QStringLiteral("download_retry_import");
    case DownloadRecoveryAction::showDetails:
        break;
    }
    return QStringLiteral("download_failure_details");
}

double torrentFraction(const TorrentProgress& progress)
{
    if (progress.total < 1) {
        return 0;
    }
    // Converted before dividing, as integer division would give 0 until the end: 1 of 4 bytes is
    // 0.25. The clamp covers more downloaded than total.
    return std::clamp(double(progress.downloaded) / double(progress.total), 0.0, 1.0);
}

DownloadTaskRowPresentation presentDownloadRow(const DownloadTaskRowInputs& inputs)
{
    using State = DownloadJob::State;
    const DownloadJob& job = inputs.job;
    DownloadTaskRowPresentation out;
    out.title = job.video.title;

    if (!job.errorCode) {
        // The row names these by position, so the order is fixed and the duration, which can be
        // absent, has to stay last.
        out.details << job.video.siteName() << taskQualityText(job.quality);
        if (const std::optional<QString> duration = taskDurationText(job.video.duration)) {
            out.details << *duration;
        }
    }

    // The key is built from the state's raw value, so a new state needs a matching download_state_
    // text as well as a case below.
    out.state.text = text(QStringLiteral("download_state_") + DownloadJob::rawValue(job.state));
    switch (job.state) {
    case State::queued:
        out.state.symbol = QStringLiteral("clock");
        out.state.color = ThemeColor::Secondary;
        break;
    case State::resolving:
    case State::downloading:
    case State::merging:
    case State::importing:
        out.state.symbol = QStringLiteral("arrow.down.circle");
        out.state.color = ThemeColor::Accent;
        break;
    case State::completed:
        out.state.symbol = QStringLiteral("checkmark.circle.fill");
        out.state.color = ThemeColor::Green;
        break;
    case State::failed:
        out.state.symbol = QStringLiteral("exclamationmark.circle.fill");
        out.state.color = ThemeColor::Orange;
        break;
    case State::cancelled:
        out.state.symbol = QStringLiteral("pause.circle");
        out.state.color = ThemeColor::Secondary;
        break;
    case State::interrupted:
        out.state.symbol = QStringLiteral("pause.circle");
        out.state.color = ThemeColor::Orange;
        break;
    }

    // A missing file is worth a note only once the job is completed; before that it is normal.
    out.showsLocalRemoved = job.state == State::completed && !inputs.file;
    if (job.errorCode) {
        // The error code doubles as the key of its text.
        out.failure = text(*job.errorCode);
        out.failureAccessibleName = text(QStringLiteral("download_failure_details")) + QStringLiteral(" \u00B7 ")
                                    + *out.failure;
    }
    // A bar with a value needs both the downloading state and a fraction: 0.42 shows 42% and a bar
    // at 0.42. Downloading without a fraction gets the indeterminate bar and no percent, like
    // resolving, merging and importing.
    if (job.state == State::downloading && inputs.fraction) {
        out.percent = taskPercentText(*inputs.fraction);
        out.progress = {TaskRowProgress::Kind::determinate, std::clamp(*inputs.fraction, 0.0, 1.0)};
    } else if (job.state == State::resolving || job.state == State::downloading || job.state == State::merging
               || job.state == State::importing) {
        out.progress = {TaskRowProgress::Kind::indeterminate, 0};
    }

    // Worked out with or without an error, because a cancelled or interrupted job also needs a key
    // for its recovery button.
    out.recovery = downloadRecoveryAction(job.errorCode, job.relativeFile.has_value());
    out.recoveryKey = recoveryKey(out.recovery);
    out.failureDetails = text(job.errorCode.value_or(QStringLiteral("download_failed")));
    // showDetails would only open the popover the user is already in.
    out.popoverOffersRecovery = out.recovery != DownloadRecoveryAction::showDetails;

    if (job.isActive()) {
        if (inputs.preview) {
            out.buttons << button(TaskRowButton::Kind::preview, "download_preview", "play.fill");
        }
        out.buttons << button(TaskRowButton::Kind::cancel, "download_cancel", "xmark");
    } else if (job.state == State::completed) {
        out.buttons << (inputs.file ? button(TaskRowButton::Kind::play, "download_play", "play.fill")
                                    : button(TaskRowButton::Kind::redownload, "download_redownload",
                                             "arrow.down.circle"));
    } else {
        TaskRowButton recovery{TaskRowButton::Kind::recovery, out.recoveryKey, QString(), false, false};
        out.buttons << recovery;
    }
    // An inactive job that has a relativeFile but is not completed gets no remove button, just
    // recovery; without a relativeFile it gets both.
    if (!job.isActive() && (!job.relativeFile || job.state == State::completed)) {
        out.buttons << removeButton();
    }
    return out;
}

TorrentTaskRowPresentation presentTorrentRow(const TorrentTaskRowInputs& inputs)
{
    using State = TorrentJob::State;
    const TorrentJob& job = inputs.job;
    TorrentTaskRowPresentation out;
    out.title = job.metadata.name;
    const qsizetype files = job.files.size();
    // The singular has a text of its own; any other count, 0 included, uses the plural one.
    out.fileCount = text(files == 1 ? QStringLiteral("torrent_file_count_one") : QStringLiteral("torrent_file_count"))
                        .arg(files);
    out.state.text = text(QStringLiteral("torrent_state_") + TorrentJob::rawValue(job.state));
    out.state.color = job.state == State::completed ? ThemeColor::Green : ThemeColor::Secondary;

    const bool live = job.state == State::downloading && inputs.progress;
    // An error suppresses the percent and both rates, yet the bar below still follows the progress
    // of a downloading job.
    if (job.errorCode) {
        out.failure = text(*job.errorCode);
    } else if (live) {
        out.percent = taskPercentText(torrentFraction(*inputs.progress));
        out.downloadRate = taskRateText(inputs.progress->downloadRate);
        out.uploadRate = taskRateText(inputs.progress->uploadRate);
    }
    if (live) {
        out.progress = {TaskRowProgress::Kind::determinate, torrentFraction(*inputs.progress)};
    } else if (job.state == State::verifying || job.state == State::importing) {
        out.progress = {TaskRowProgress::Kind::indeterminate, 0};
    }

    switch (job.state) {
    case State::queued:
    case State::downloading:
    case State::verifying:
    case State::importing:
        // A single file can be previewed directly; several need the menu to choose from, and none
        // gives no preview button.
        if (inputs.previewFiles.size() == 1) {
            out.buttons << button(TaskRowButton::Kind::preview, "download_preview", "play.fill");
        } else if (inputs.previewFiles.size() > 1) {
            out.buttons << button(TaskRowButton::Kind::previewMenu, "download_preview", "play.fill");
        }
        out.buttons << button(TaskRowButton::Kind::pause, "torrent_pause", "pause.fill")
                    << button(TaskRowButton::Kind::cancel, "download_cancel", "xmark", true);
        break;
    case State::completed:
        // Both flags can be set when some of the files are present and others gone; the row then
        // offers library and redownload side by side.
        if (inputs.hasAvailableFiles) {
            out.buttons << button(TaskRowButton::Kind::showInLibrary, "torrent_view_library", "square.grid.2x2");
        }
        if (inputs.hasMissingFiles) {
            out.buttons << button(TaskRowButton::Kind::redownload, "download_redownload", "arrow.down.circle");
        }
        out.buttons << removeButton();
        break;
    case State::cancelled:
        out.buttons << button(TaskRowButton::Kind::redownload, "download_redownload", "arrow.down.circle")
                    << removeButton();
        break;
    // All three can pick up again, so they offer resume and cancel; the remove button is kept for
    // completed and cancelled.
    case State::paused:
    case State::failed:
    case State::interrupted:
        out.buttons << button(TaskRowButton::Kind::resume, "torrent_resume", "arrow.down")
                    << button(TaskRowButton::Kind::cancel, "download_cancel", "xmark", true);
        break;
    }
    return out;
}

} // namespace quorvel
