#pragma once
// What one row of the task list shows, without widgets: the inputs the list hands a website or
// torrent row, and what follows from them (meta line, state label, progress, buttons). The row
// widgets only draw these. Texts are already looked up.

#include "app/kit/Theme.h"
#include "downloads/DownloadJob.h"
#include "downloads/TorrentModel.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quorvel {

// Both rows have this height (10 + 48 + 10), so the list can place rows it has not made.
inline constexpr int taskRowHeight = 68;

struct DownloadTaskRowInputs {
    DownloadJob job;
    std::optional<double> fraction;
    std::optional<QString> file; // local media file
    bool selected = false;
    std::function<void()> play;
    std::function<void()> preview; // empty: no preview possible
    std::function<void()> cancel;
    std::function<void()> retry;
    std::function<void()> remove;
    std::function<void(bool resolvesImmediately)> editLink;
};

struct TorrentTaskRowInputs {
    TorrentJob job;
    std::optional<TorrentProgress> progress;
    bool selected = false;
    bool hasMissingFiles = false;
    bool hasAvailableFiles = false;
    QList<TorrentSelectedFile> previewFiles;
    std::function<void(const TorrentSelectedFile&)> preview;
    std::function<void()> view;
    std::function<void()> pause;
    std::function<void()> resume;
    std::function<void()> cancel;
    std::function<void()> remove;
};

struct TaskRowButton {
    enum class Kind {
        preview,
        previewMenu,
        cancel,
        play,
        redownload,
        recovery,
        remove,
        pause,
        resume,
        showInLibrary
    };
    Kind kind;
    QString key;      // the text's key; also the button's object name
    QString symbol;
    bool iconOnly = false;
    bool destructive = false;

    friend bool operator==(const TaskRowButton&, const TaskRowButton&) = default;
};

struct TaskRowProgress {
    enum class Kind { none, determinate, indeterminate };
    Kind kind = Kind::none;
    double value = 0;
};

struct TaskRowStateLabel {
    QString text;
    QString symbol; // empty: none
    ThemeColor color = ThemeColor::Secondary;
};

struct DownloadTaskRowPresentation {
    QString title;
    // Site, quality and duration (without the separators); empty while the job has an error.
    QStringList details;
    TaskRowStateLabel state;
    bool showsLocalRemoved = false;
    std::optional<QString> failure;            // the error's text, the failure button's label
    QString failureAccessibleName;
    std::optional<QString> percent;
    TaskRowProgress progress;
    DownloadRecoveryAction recovery = DownloadRecoveryAction::retry;
    QString recoveryKey;
    QList<TaskRowButton> buttons;
    // The failure popover's text: the error's, else "download_failed".
    QString failureDetails;
    bool popoverOffersRecovery = false;
};

struct TorrentTaskRowPresentation {
    QString title;
    QString fileCount;
    TaskRowStateLabel state;
    std::optional<QString> failure;
    std::optional<QString> percent;
    std::optional<QString> downloadRate;
    std::optional<QString> uploadRate;
    TaskRowProgress progress;
    QList<TaskRowButton> buttons;
};

// Whole percentage in the user's locale ("42%").
QString taskPercentText(double fraction);
// "1080p", or the text of "download_original_quality" for 0.
QString taskQualityText(qint64 quality);
// Minutes and seconds, hours not split off ("75:00"); nothing unless finite and above 0.
std::optional<QString> taskDurationText(std::optional<double> seconds);
// The byte count in the file style, followed by "/s".
QString taskRateText(qint64 bytesPerSecond);
QString recoveryKey(DownloadRecoveryAction action);
// downloaded / total clamped to 0...1; 0 when total is below 1.
double torrentFraction(const TorrentProgress& progress);

DownloadTaskRowPresentation presentDownloadRow(const DownloadTaskRowInputs& inputs);
TorrentTaskRowPresentation presentTorrentRow(const TorrentTaskRowInputs& inputs);

} // namespace quorvel
