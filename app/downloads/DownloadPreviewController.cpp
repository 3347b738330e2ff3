/*
 * Runs a preview as a chain: preview() gets a source from the matching coordinator, begin()
 * replaces whatever was playing, a coroutine launches the script and polls its output for a ready
 * line, and openPlayer() builds the player and its window. A second coroutine saves the position
 * at intervals. Everything ends through stop(), whether the window closed, a load failed, the job
 * went away or the controller is destroyed. Each stop() sets the cancel flags and draws a new
 * generation id, and both polling loops check these on waking, so a stale one cannot touch a newer
 * preview.
 */
#include "app/downloads/DownloadPreviewController.h"

#include "app/player/PlaybackKeyboardHandler.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "data/JsonDecodingError.h"
#include "data/MediaRecord.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/Pause.h"
#include "downloads/TorrentCoordinator.h"
#include "platform/AppFolders.h"
#include "platform/ChildProcess.h"
#include "playback/PlaybackEngine.h"
#include "playback/PlaybackFileLease.h"
#include "playback/PlayerSession.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Serves both as the size of one read and as the cap on all bytes collected while waiting for the
// ready line.
constexpr qsizetype readLimit = 4096;

// The previewed job among a coordinator's jobs; null once it is gone.
template <typename Job>
const Job* findJob(const QList<Job>& jobs, const QUuid& id)
{
    // The result points into `jobs`, so it must not outlive that list or a change to it.
    const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.id == id; });
    return job == jobs.end() ? nullptr : &*job;
}

// A preview lasts while its job is active or once it has completed; any other state, or no job, ends it.
template <typename Job>
bool keepsPreview(const Job* job)
{
    return job && (job->isActive() || job->state == Job::State::completed);
}

class DownloadPreviewLease final : public PlaybackFileLease {
public:
    DownloadPreviewLease(QUrl url, QString name) : m_url(std::move(url)), m_name(std::move(name)) {}
    QUrl url() const override { return m_url; }
    QString displayName() const override { return m_name; }
    // The job folder belongs to the download.
    void release() override {}

private:
    QUrl m_url;
    QString m_name;
};

// The message is not shown to the user: loadingTask() catches every exception alike and failLoad()
// reports one error code.
class LoadFailure final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both of our handles on the events file; closed on every way out of a load.
struct EventsFile {
    int write = -1;
    int read = -1;
    ~EventsFile() { close(); }
    void close()
    {
        if (write >= 0) {
            ::close(write);
        }
        if (read >= 0) {
            ::close(read);
        }
        // Back to -1 so that the destructor, running after an explicit close(), does not close a
        // number the system has since given to another file.
        write = read = -1;
    }
};

} // namespace

DownloadPreviewController::Ready DownloadPreviewController::Ready::decode(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("The ready line is no JSON object."));
    }
    const QJsonObject object = document.object();
    // A missing key and a wrong type give different errors: {} is keyNotFound, {"event":3} is
    // typeMismatch.
    if (!object.contains(QStringLiteral("event"))) {
        throw JsonDecodingError::keyNotFound(QStringLiteral("event"));
    }
    if (!object.value(QStringLiteral("event")).isString()) {
        throw JsonDecodingError::typeMismatch(QStringLiteral("event"), QStringLiteral("String"));
    }
    Ready ready;
    ready.event = object.value(QStringLiteral("event")).toString();
    const QJsonValue file = object.value(QStringLiteral("file"));
    // An absent or null "file" is accepted and leaves the optional empty. So {"event":"ready"}
    // decodes, and it is runLoad() that then rejects it.
    if (!file.isUndefined() && !file.isNull()) {
        if (!file.isString()) {
            throw JsonDecodingError::typeMismatch(QStringLiteral("file"), QStringLiteral("String"));
        }
        ready.file = file.toString();
    }
    return ready;
}

DownloadPreviewController::DownloadPreviewController(DownloadCoordinator& manager, TorrentCoordinator* torrents,
                                                     PlayerModel& ordinary, QString runtime, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_torrents(torrents)
    , m_ordinary(ordinary)
    , m_runtime(std::move(runtime))
{
    m_observation = connect(&m_manager, &DownloadCoordinator::jobsChanged, this,
                            &DownloadPreviewController::websiteJobsChanged);
    // Without a torrent coordinator only website jobs can be previewed; the torrent overload of
    // preview() then returns without effect.
    if (torrents) {
        m_torrentObservation = connect(torrents, &TorrentCoordinator::jobsChanged, this,
                                       &DownloadPreviewController::torrentJobsChanged);
        m_torrentPreviewObservation = connect(torrents, &TorrentCoordinator::previewsChanged, this,
                                              &DownloadPreviewController::torrentPreviewsChanged);
    }
}

DownloadPreviewController::~DownloadPreviewController()
{
    // Runs while the members are still alive, so the last position is saved and the script is told
    // to end.
    stop();
}

qint64 DownloadPreviewController::processIdForTesting() const
{
    return m_process ? m_process->processId() : 0;
}

// MARK: - Starting

void DownloadPreviewController::preview(const DownloadJob& job)
{
    // Only an open window is brought forward. Asking again while the same job is still loading
    // falls through to begin(), which drops that attempt and starts a new one.
    if (m_jobID == job.id && m_window) {
        m_window->activateWindow();
        m_window->raise();
        return;
    }
    const auto source = m_manager.previewSource(job.id);
    // With no source to play, the method returns before begin(), so a preview already running goes
    // on.
    if (!source) {
        return;
    }
    // A website job has a single video, so its job id also serves as the media id.
    begin(job.id, job.id, false, source->directory, QStringLiteral("peekserve.py"), source->preview.toJson(),
          job.video.title);
}

void DownloadPreviewController::preview(const TorrentJob& job, const TorrentSelectedFile& file)
{
    // Compared by file id, not job id, because one torrent job can offer several files and picking
    // another must switch the preview.
    if (m_isTorrent && m_mediaID == file.id && m_window) {
        m_window->activateWindow();
        m_window->raise();
        return;
    }
    if (!m_torrents) {
        return;
    }
    const auto source = m_torrents->previewSource(job.id, file.index);
    if (!source) {
        return;
    }
    begin(job.id, file.id, true, source->directory, QStringLiteral("swarmpeek.py"), source->preview.toJson(), file.name);
}

void DownloadPreviewController::begin(const QUuid& jobID, const QUuid& mediaID, bool torrent, const QString& folder,
                                      const QString& script, const QJsonObject& preview, const QString& title)
{
    // Built before stop(), so a request that cannot be written leaves the current preview playing.
    const QByteArray request = QJsonDocument(preview).toJson(QJsonDocument::Compact);
    if (request.isEmpty()) {
        m_manager.setErrorCode(QStringLiteral("download_preview_unavailable"));
        return;
    }
    // Must come before the ids are set, since stop() clears them; it also draws the generation
    // that the Load below carries.
    stop();
    m_jobID = jobID;
    m_mediaID = mediaID;
    m_isTorrent = torrent;
    // Marked as playing from the start of the load, not from the opening of the window; stop()
    // takes the mark away on failure as well.
    QSet<QUuid> playing = m_manager.playingPreviews();
    playing.insert(mediaID);
    m_manager.setPlayingPreviews(playing);
    Load load{m_generation, folder, script, request, torrent, mediaID, title};
    m_loading = std::make_shared<bool>(false);
    // The task is not kept: QCoro runs it at once up to its first suspension and it then continues
    // unowned. An early failure, such as an events file that will not open, can therefore reach
    // failLoad() and stop() before begin() returns. Later, m_loading is the handle for cancelling
    // it.
    loadingTask(QPointer(this), std::move(load), m_loading);
}

// MARK: - Loading

QCoro::Task<void> DownloadPreviewController::loadingTask(QPointer<DownloadPreviewController> self, Load load,
                                                         std::shared_ptr<bool> cancelled)
{
    if (!self) {
        co_return;
    }
    // Copied out first because `load` is moved into runLoad() and the catch block still needs the
    // id.
    const QUuid generation = load.generation;
    ++self->m_runningLoads;
    try {
        auto run = self->runLoad(std::move(load), cancelled);
        co_await std::move(run);
    } catch (...) {
        // A cancelled load ends silently, as stop() has already cleaned up; the controller may
        // also have been destroyed during the wait.
        if (self && !*cancelled) {
            self->failLoad(generation);
        }
    }
    if (self) {
        --self->m_runningLoads;
    }
}

QCoro::Task<void> DownloadPreviewController::runLoad(Load load, std::shared_ptr<bool> cancelled)
{
    QPointer<DownloadPreviewController> self(this);
    // True only while the controller exists and neither a stop nor a newer attempt has overtaken
    // this load. `self` is tested first because the generation is read through it.
    const auto current = [&] { return self && !*cancelled && self->m_generation == load.generation; };
    if (!current()) {
        co_return;
    }
    const QString folder = load.folder.endsWith(u'/') ? load.folder : load.folder + u'/';
    // The generation in the name gives each attempt its own file, so a previous script that is
    // still ending cannot write into the new one's output.
    const QString eventsPath =
        folder + QStringLiteral("preview-events-") + load.generation.toString(QUuid::WithoutBraces).toUpper() + ".jsonl";
    auto events = std::make_shared<EventsFile>();
    const QByteArray nativeEvents = QFile::encodeName(eventsPath);
    // Never through a link a download may have left at that name.
    events->write = ::open(nativeEvents.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (events->write < 0) {
        throw LoadFailure("events file");
    }
    // A second open rather than a duplicate of the write handle: a duplicate would share its file
    // offset, and reading has to start at 0 however far the script has written.
    events->read = ::open(nativeEvents.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (events->read < 0) {
        throw LoadFailure("events file");
    }

    auto* process = new ChildProcess(this);
    process->setProgram(m_runtime + QStringLiteral("/x86_64/python/bin/python3.13"));
    // -I keeps Python environment variables, the user's site-packages and the script's folder out
    // of the import path, and -B writes no bytecode files. -u matters for the polling below:
    // standard output is a file here, so a buffered ready line could stay inside the script until
    // the deadline.
    process->setArguments({QStringLiteral("-I"), QStringLiteral("-B"), QStringLiteral("-u"), m_runtime + u'/' + load.script});
    process->setWorkingDirectory(folder);
    process->setEnvironment({QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + AppFolders::home(),
                             QStringLiteral("LANG=en_US.UTF-8")});
    process->setStandardOutputDescriptor(events->write);
    // Stored before start(), so that if the launch or the request fails, stop() finds the object
    // and disposes of it.
    m_process = process;
    if (!process->start()) {
        throw LoadFailure("launch");
    }
    // Compact JSON contains no raw line break, so the added one marks the end of the request.
    // Standard input stays open afterwards; stop() closes it.
    if (!process->write(load.request + '\n')) {
        throw LoadFailure("request");
    }

    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    while (!buffer.contains('\n')) {
        if (*cancelled) {
            throw CancelledError();
        }
        // Checked before each read: the script must still be running when its line is picked up,
        // and the wait ends after m_readyDeadlineMs, 8000 by default.
        if (!current() || m_process != process || !process->isRunning() || clock.elapsed() > m_readyDeadlineMs) {
            throw LoadFailure("no ready line");
        }
        char chunk[readLimit];
        const ssize_t count = ::read(events->read, chunk, sizeof chunk);
        // A read of 0 bytes is no error: it means the script has written nothing new yet, and the
        // loop tries again after the pause.
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            throw LoadFailure("read");
        }
        if (count > 0) {
            buffer.append(chunk, count);
        }
        // Counts everything read so far, including bytes after a line break: 4096 bytes pass, 4097
        // fail.
        if (buffer.size() > readLimit) {
            throw LoadFailure("ready line too long");
        }
        if (!buffer.contains('\n')) {
            // This pause has no cancellation token, so a stopped load notices its flag up to 50 ms
            // later, at the top of the loop.
            auto pause = pauseFor(std::chrono::milliseconds(50));
            co_await std::move(pause);
            // The controller may have been deleted during the pause, and the loop condition's
            // checks read its members.
            if (!self) {
                co_return;
            }
        }
    }

    const Ready ready = Ready::decode(buffer.left(buffer.indexOf('\n')));
    if (ready.event != QStringLiteral("ready") || ready.file != QStringLiteral("preview.edl")) {
        throw LoadFailure("not ready");
    }
    if (!current()) {
        throw LoadFailure("superseded"); // a newer attempt or a stop came first: never reported
    }
    struct stat status {};
    // Turns a ready line without its file into a failed load before any window or player is
    // created.
    if (::lstat(QFile::encodeName(folder + QStringLiteral("preview.edl")).constData(), &status) != 0) {
        throw LoadFailure("no preview.edl");
    }
    openPlayer(folder, load.title);
    events->close();
}

void DownloadPreviewController::failLoad(const QUuid& generation)
{
    // An older attempt must not stop the preview that replaced it or report an error for it.
    if (m_generation != generation) {
        return;
    }
    stop();
    m_manager.setErrorCode(QStringLiteral("download_preview_unavailable"));
}

// MARK: - The player

void DownloadPreviewController::openPlayer(const QString& folder, const QString& title)
{
    if (ContinuousPlayback* library = m_ordinary.library()) {
        library->checkpoint();
    }
    // Through the engine, which pauses the floating window when that owns playback.
    m_ordinary.engine().playback().setPaused(true);

    // The factory, when one is set, replaces the default player; either way this controller owns
    // the result until stop().
    m_model = m_playerFactory ? m_playerFactory() : std::make_unique<PlayerModel>(false, true, nullptr);
    // A fresh flag and token for each player, because stop() leaves the previous ones cancelled
    // for good.
    m_checkpointing = std::make_shared<bool>(false);
    m_checkpointStop = CancellationToken();
    checkpointTask(QPointer(this), m_generation, m_checkpointing, m_checkpointStop);
    QPointer<DownloadPreviewController> weak(this);
    m_model->previewStopRequested = [weak] {
        if (weak) {
            weak->stop();
        }
    };

    std::optional<PortableResumeState> resume;
    if (!m_isTorrent) {
        resume = m_manager.previewResume(*m_mediaID);
    } else if (m_torrents) {
        resume = m_torrents->previewResume(*m_mediaID);
    }
    MediaRecord record(m_mediaID->toString(QUuid::WithoutBraces).toUpper(), title, QByteArray());
    double rate = 1;
    // Without a valid stored state the record keeps its initial position and the rate stays 1.
    if (resume && resume->isValid()) {
        record.position = resume->position;
        record.duration = resume->duration;
        record.playbackRate = resume->rate;
        rate = resume->rate;
    }
    // A stored rate of 3 becomes 2 and 0.1 becomes 0.25. NaN needs the separate test, because
    // clamp() would pass it through.
    rate = std::isfinite(rate) ? std::clamp(rate, 0.25, 2.0) : 1.0;
    const double start = record.resumePosition();

    QPointer<PlayerModel> model(m_model.get());
    // Installed before open() so that the load cannot finish unnoticed. The rate is applied once
    // the file has loaded, and the QPointer covers a player deleted by then.
    m_model->session().didLoad = [model, rate](const QUrl&) {
        if (model) {
            model->session().setRate(rate);
        }
    };
    m_model->session().open(
        std::make_shared<DownloadPreviewLease>(QUrl::fromLocalFile(folder + QStringLiteral("preview.edl")), title), start);

    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("downloadPreviewWindow"));
    // Closing only hides the window; stop() deletes it, in step with the keyboard handler and the
    // model that it uses.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(960, 600);
    window->setMinimumSize(640, 360);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::black);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setMouseTracking(true);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlayerView(*m_model, window));
    window->installEventFilter(this);
    m_window = window;
    m_keyboard = std::make_unique<PlaybackKeyboardHandler>(*m_model, window);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres within the area left free by panels. With 1920x1040 free at the origin, (959,
        // 519) minus (479, 299) puts the corner at (480, 220).
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

bool DownloadPreviewController::eventFilter(QObject* watched, QEvent* event)
{
    // The event is passed on afterwards, so the window still closes normally. stop() removes this
    // filter before closing the window itself, which keeps that close from coming back here.
    if (watched == m_window && event->type() == QEvent::Close) {
        windowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

void DownloadPreviewController::windowWillClose()
{
    stop();
}

PlayerModel* DownloadPreviewController::isKeyWindow() const
{
    if (m_window && m_model && QApplication::activeWindow() == m_window) {
        return m_model.get();
    }
    return nullptr;
}

// MARK: - Checkpoints

QCoro::Task<void> DownloadPreviewController::checkpointTask(QPointer<DownloadPreviewController> self,
                                                            QUuid generation, std::shared_ptr<bool> cancelled,
                                                            CancellationToken stop)
{
    // Waits first and saves second, so the first save comes one full period after the player
    // opens, 5 seconds by default. The period is read anew each round.
    while (self && !*cancelled) {
        auto pause = pauseFor(std::chrono::milliseconds(self->m_checkpointPeriodMs), stop);
        const bool slept = co_await std::move(pause);
        // A pause cut short by the token ends the loop without saving, since stop() makes the
        // final checkpoint itself.
        if (!slept || *cancelled || !self || self->m_generation != generation) {
            co_return;
        }
        self->checkpoint();
    }
}

void DownloadPreviewController::checkpoint()
{
    if (!m_model || !m_mediaID) {
        return;
    }
    PlayerSession& session = m_model->session();
    const PlaybackSnapshot& snapshot = session.snapshot();
    const bool settled = snapshot.state == PlaybackState::playing || snapshot.state == PlaybackState::paused ||
                         snapshot.state == PlaybackState::ended;
    // While a file loads, a position is being restored or data is buffering, the reported position
    // may be transient, and saving it would overwrite a good one.
    if (session.isTransitioning() || session.isRestoringPosition() || !settled || snapshot.isBuffering) {
        return;
    }
    // A preview watched to its end is stored at position 0, so the next one starts from the
    // beginning; duration and rate are kept.
    const PortableResumeState resume(snapshot.state == PlaybackState::ended ? 0 : snapshot.position, snapshot.duration,
                                     snapshot.rate, QDateTime::currentDateTimeUtc());
    // The journal's part is written in the background: a failure comes once the write has failed.
    const auto failed = [this] { m_manager.setErrorCode(QStringLiteral("library_save_error")); };
    try {
        QFuture<void> saved;
        if (m_isTorrent) {
            if (m_torrents) {
                saved = m_torrents->recordPreviewProgress(*m_mediaID, resume);
            }
        } else {
            saved = m_manager.recordPreviewProgress(*m_mediaID, resume);
        }
        // Passing `this` as context runs the handler on the controller's thread and drops it if
        // the controller is gone. The catch below covers a failure thrown by the call itself.
        saved.onFailed(this, failed);
    } catch (...) {
        failed();
    }
}

// MARK: - Stopping

void DownloadPreviewController::stop()
{
    // The steps below change the coordinator, close the player and close the window, and each can
    // lead back here through a signal or callback; the nested call must do nothing.
    if (m_isClosing) {
        return;
    }
    m_isClosing = true;
    if (m_checkpointing) {
        *m_checkpointing = true;
        m_checkpointing.reset();
        m_checkpointStop.cancel();
    }
    // Has to come before m_mediaID is cleared and m_model is moved away, as checkpoint() returns
    // early without either.
    checkpoint();
    // From here on, a load or checkpoint loop that still holds the old id counts as stale.
    m_generation = QUuid::createUuid();
    if (m_loading) {
        *m_loading = true;
        m_loading.reset();
    }
    if (m_mediaID) {
        QSet<QUuid> playing = m_manager.playingPreviews();
        playing.remove(*m_mediaID);
        m_manager.setPlayingPreviews(playing);
    }
    m_mediaID.reset();
    m_jobID.reset();
    if (ChildProcess* process = m_process) {
        // Cleared first, so that nothing reached from here on sees a process that is being shut
        // down.
        m_process = nullptr;
        process->closeStandardInput();
        if (process->isRunning()) {
            // Asked to end, never killed: the object stays until the script has gone.
            ::kill(pid_t(process->processId()), SIGTERM);
            connect(process, &ChildProcess::finished, process, &QObject::deleteLater);
        } else {
            process->deleteLater();
        }
    }
    // Moved to a local so that model() and isKeyWindow() report no player during teardown, while
    // the object lives on for the keyboard handler and the view, which hold references to it.
    std::unique_ptr<PlayerModel> model = std::move(m_model);
    if (model) {
        model->previewStopRequested = nullptr;
        model->close();
    }
    m_keyboard.reset();
    if (QWidget* window = m_window) {
        m_window = nullptr;
        window->removeEventFilter(this);
        window->close();
        window->deleteLater();
    }
    if (model) {
        // The player view goes with the window; the model waits for its engine, then goes too.
        PlayerModel* released = model.release();
        // The player is a parameter, not a capture: parameters are copied into the coroutine's
        // frame, whereas captures would vanish with this lambda at the end of the block, while
        // shutdown() may still be pending.
        auto shutdown = [](PlayerModel* player) -> QCoro::Task<void> {
            auto task = player->shutdown();
            co_await std::move(task);
            player->deleteLater();
        };
        shutdown(released);
    }
    m_isClosing = false;
}

// MARK: - Automatic stop

void DownloadPreviewController::websiteJobsChanged()
{
    // m_jobID could belong to a torrent, which would never be found among the website jobs and
    // would be stopped wrongly.
    if (m_isTorrent || !m_jobID) {
        return;
    }
    if (!keepsPreview(findJob(m_manager.jobs(), *m_jobID))) {
        stop();
    }
}

void DownloadPreviewController::torrentJobsChanged()
{
    if (!m_isTorrent || !m_jobID || !m_torrents) {
        return;
    }
    if (!keepsPreview(findJob(m_torrents->jobs(), *m_jobID))) {
        stop();
    }
}

void DownloadPreviewController::torrentPreviewsChanged()
{
    if (!m_isTorrent || !m_jobID || !m_torrents) {
        return;
    }
    const TorrentJob* job = findJob(m_torrents->jobs(), *m_jobID);
    // Only an active job depends on its entry in previews(). A completed one plays on after the
    // entry goes, and a job that has disappeared is left to torrentJobsChanged().
    if (!job || !job->isActive()) {
        return;
    }
    if (!m_torrents->previews().contains(*m_jobID)) {
        stop();
    }
}

} // namespace quorvel
