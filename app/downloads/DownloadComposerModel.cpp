/*
 * Resolves a link into a video, queues that video or its chosen parts, and points the library
 * window at the result through the shared state. The view feeds edits in and redraws on the
 * changed signal. Analysis and batch are static coroutines that hold a QPointer and a token, so
 * they may outlive the model and must check the pointer after a suspension before touching it.
 * start() needs the video that analyze() leaves behind; a single video is queued at once, parts go
 * through runBatch.
 */
#include "app/downloads/DownloadComposerModel.h"

#include "app/downloads/DownloadWindowState.h"
#include "data/LibraryFailure.h"
#include "downloads/DownloadCoordinator.h"
#include "platform/Strings.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

QString downloadsText(const QString& key)
{
    return localized(key, QStringLiteral("Downloads"));
}

} // namespace

DownloadComposerModel::DownloadComposerModel(DownloadCoordinator& manager, DownloadWindowState& state, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_state(state)
{
    // The sheet closing ends the composer's tasks, as its disappearance does.
    connect(&m_state, &DownloadWindowState::showsComposerChanged, this, [this] {
        // cancel() and showResult() only change the shared state; the tasks end here when the
        // sheet is hidden.
        if (!m_state.showsComposer()) {
            disappear();
        }
    });
}

DownloadComposerModel::~DownloadComposerModel()
{
    // The model does not own its coroutines. The QPointer only tells them that the model is gone,
    // while the token asks the coordinator's work to stop.
    m_analysisToken.cancel();
    m_batchToken.cancel();
}

// MARK: - Fields

void DownloadComposerModel::setAddress(const QString& address)
{
    // The view writes the address back into its field; if that came back here as an edit, it would
    // wipe the result without this return.
    if (address == m_address) {
        return;
    }
    m_address = address;
    resetResult();
}

void DownloadComposerModel::setDownloadTitle(const QString& title)
{
    m_downloadTitle = title;
    emit changed();
}

void DownloadComposerModel::setQuality(qint64 quality)
{
    m_quality = quality;
    emit changed();
}

void DownloadComposerModel::setPartSelected(const QString& videoID, bool selected)
{
    if (selected) {
        m_selectedParts.insert(videoID);
    } else {
        m_selectedParts.remove(videoID);
    }
    emit changed();
}

void DownloadComposerModel::setAddressFocused(bool focused)
{
    m_addressFocused = focused;
    emit changed();
}

bool DownloadComposerModel::analyzeEnabled() const
{
    return !m_loading && !m_address.trimmed().isEmpty();
}

bool DownloadComposerModel::startEnabled() const
{
    if (!m_video || m_adding) {
        return false;
    }
    // A multi-part video has no editable title, so only its ticked parts count.
    return isMultiPart() ? !m_selectedParts.isEmpty() : !m_downloadTitle.trimmed().isEmpty();
}

bool DownloadComposerModel::showsDuration() const
{
    // The finite test keeps NaN and infinity away from the time formatting in the view.
    return m_video && m_video->duration && std::isfinite(*m_video->duration) && *m_video->duration > 0;
}

int DownloadComposerModel::partsListHeight() const
{
    // Four parts give 128; ten would need 320 and are held at 192, where the list scrolls.
    return std::min(partRowHeight * int(m_parts.size()), partsListMaximumHeight);
}

QString DownloadComposerModel::togglePartsKey() const
{
    // Comparing sizes is enough only while part ids are distinct and each selected id comes from
    // m_parts.
    return m_selectedParts.size() == m_parts.size() ? QStringLiteral("download_parts_none")
                                                    : QStringLiteral("download_parts_all");
}

QString DownloadComposerModel::qualityLabel(qint64 quality)
{
    return quality == 0 ? downloadsText(QStringLiteral("download_original_quality")) : QString::number(quality) + u'p';
}

// MARK: - Operations

void DownloadComposerModel::appear()
{
    m_addressFocused = true;
    if (const auto request = m_state.composerRequest()) {
        setAddress(request->address);
        // analyze() reads m_address, so the request's address has to be set before this.
        if (request->resolvesImmediately) {
            analyze();
        }
    }
    emit changed();
}

void DownloadComposerModel::disappear()
{
    m_analysisToken.cancel();
    m_batchToken.cancel();
}

void DownloadComposerModel::analyze()
{
    // An analysis during a batch would clear the selection that runBatch is still ticking off.
    if (m_loading || m_adding || m_address.trimmed().isEmpty()) {
        return;
    }
    m_error.reset();
    m_video.reset();
    m_downloadTitle.clear();
    m_parts.clear();
    m_selectedParts.clear();
    m_loading = true;
    m_analysisToken.cancel();
    // Each run gets a fresh token, so cancelling an earlier run does not stop this one.
    m_analysisToken = CancellationToken();
    const QUuid id = QUuid::createUuid();
    m_requestID = id;
    emit changed();
    runAnalysis(QPointer(this), id, m_address, m_analysisToken);
}

// The parameters are taken by value because analyze() returns at the first suspension, and
// references to its locals would dangle from then on.
QCoro::Task<void> DownloadComposerModel::runAnalysis(QPointer<DownloadComposerModel> self, QUuid id, QString address,
                                                     CancellationToken token)
{
    // Fetched while self is known to be alive; the coordinator itself has to outlive the
    // coroutine.
    DownloadCoordinator& manager = self->m_manager;
    std::optional<QString> failure;
    std::optional<DownloadResolution> result;
    try {
        auto resolution = manager.resolveSelection(address, token);
        DownloadResolution answer = co_await std::move(resolution);
        // An answer that comes after a cancel or after the model's end joins the silent path:
        // neither result nor failure is set, so no field is filled from it.
        if (token.isCancelled() || !self) {
            throw CancelledError();
        }
        result = std::move(answer);
    } catch (const CancelledError&) {
    } catch (const LibraryFailure& error) {
        failure = error.code();
    } catch (...) {
        failure = QStringLiteral("download_failed");
    }
    if (!self) {
        co_return;
    }
    if (result) {
        self->m_video = result->video;
        self->m_downloadTitle = result->video.title;
        self->m_quality = result->video.defaultQuality;
        self->m_parts = result->parts;
        // Only the part that the link itself names starts ticked.
        self->m_selectedParts = {result->video.videoID};
    } else if (failure) {
        self->m_error = failure;
    }
    self->finishAnalysis(id);
}

void DownloadComposerModel::finishAnalysis(const QUuid& id)
{
    // Only the newest run may end the loading state; an older one that returns late leaves it
    // alone.
    if (m_requestID == id) {
        m_loading = false;
    }
    emit changed();
}

void DownloadComposerModel::resetResult()
{
    // The quality is kept, since the next successful analysis overwrites it with the video's
    // default.
    m_video.reset();
    m_downloadTitle.clear();
    m_parts.clear();
    m_selectedParts.clear();
    m_error.reset();
    emit changed();
}

void DownloadComposerModel::toggleAllParts()
{
    // A partial choice fills up first: 3 of 5 becomes 5, and the next press gives 0.
    if (m_selectedParts.size() == m_parts.size()) {
        m_selectedParts.clear();
    } else {
        m_selectedParts.clear();
        for (const DownloadPart& part : m_parts) {
            m_selectedParts.insert(part.videoID);
        }
    }
    emit changed();
}

bool DownloadComposerModel::retriesExisting() const
{
    const auto request = m_state.composerRequest();
    return request && request->retriesExisting;
}

void DownloadComposerModel::start()
{
    if (!m_video) {
        return;
    }
    if (!m_parts.isEmpty()) {
        m_error.reset();
        m_addedCount = 0;
        // Fixed now, because runBatch removes ids from the selection as parts are queued and the
        // total must not shrink with them.
        m_batchCount = int(m_selectedParts.size());
        m_adding = true;
        m_batchRequest = QUuid::createUuid();
        m_batchToken.cancel();
        m_batchToken = CancellationToken();
        QList<DownloadPart> chosen;
        // Walks m_parts rather than the set, which has no order, so parts are queued in the
        // video's order.
        for (const DownloadPart& part : m_parts) {
            if (m_selectedParts.contains(part.videoID)) {
                chosen.append(part);
            }
        }
        emit changed();
        runBatch(QPointer(this), chosen, m_quality, m_batchToken);
        return;
    }
    QUuid id;
    try {
        id = m_manager.enqueue(*m_video, m_quality, m_downloadTitle);
        if (retriesExisting()) {
            m_manager.retry(id);
        }
    } catch (const LibraryFailure& failure) {
        m_error = failure.code();
        emit changed();
        return;
    } catch (...) {
        m_error = QStringLiteral("download_storage_error");
        emit changed();
        return;
    }
    const auto& items = m_manager.items();
    // The id may belong to an item already in the library; the videos page is then opened instead
    // of the downloads page.
    const bool inLibrary = std::any_of(items.begin(), items.end(), [&](const MediaLibraryItem& item) { return item.id == id; });
    showResult(inLibrary, id);
}

QCoro::Task<void> DownloadComposerModel::runBatch(QPointer<DownloadComposerModel> self, QList<DownloadPart> parts,
                                                  qint64 limit, CancellationToken token)
{
    DownloadCoordinator& manager = self->m_manager;
    QList<QUuid> jobIDs;
    QStringList failures;
    for (const DownloadPart& part : parts) {
        try {
            token.throwIfCancelled();
            auto enqueue = manager.enqueuePart(part, limit, token);
            const QUuid id = co_await std::move(enqueue);
            if (!self || token.isCancelled()) {
                throw CancelledError();
            }
            if (self->retriesExisting()) {
                manager.retry(id);
            }
            jobIDs.append(id);
            // Only a queued part loses its tick, so after failures another start sends just the
            // ones that are left.
            self->m_selectedParts.remove(part.videoID);
        } catch (const CancelledError&) {
            if (self) {
                self->m_adding = false;
                emit self->changed();
            }
            co_return;
        } catch (const LibraryFailure& failure) {
            if (!self || token.isCancelled()) {
                co_return;
            }
            failures.append(part.title + QStringLiteral(": ") + downloadsText(failure.code()));
        } catch (...) {
            if (!self || token.isCancelled()) {
                co_return;
            }
            failures.append(part.title + QStringLiteral(": ") + downloadsText(QStringLiteral("download_failed")));
        }
        // Counts failed parts too: with 2 failures among 5 the progress still reaches 5.
        ++self->m_addedCount;
        emit self->changed();
    }
    if (failures.isEmpty() && !jobIDs.isEmpty()) {
        const auto& items = manager.items();
        const auto named = [&](const QUuid& id) {
            return std::any_of(items.begin(), items.end(), [&](const MediaLibraryItem& item) { return item.id == id; });
        };
        // Searches from the end for a part not yet in the library. If A, B and C were queued and C
        // is already there, B is shown; if all are there, the last one is.
        const auto job = std::find_if(jobIDs.crbegin(), jobIDs.crend(), [&](const QUuid& id) { return !named(id); });
        self->m_adding = false;
        if (job != jobIDs.crend()) {
            self->showResult(false, *job);
        } else {
            self->showResult(true, jobIDs.last());
        }
        emit self->changed();
        co_return;
    }
    // One failure is enough to keep the sheet open with its message, even when other parts were
    // queued.
    if (!failures.isEmpty()) {
        self->m_error = failures.join(u'\n');
    }
    self->m_adding = false;
    emit self->changed();
}

void DownloadComposerModel::showResult(bool videosPage, const QUuid& id)
{
    m_state.setPage(videosPage ? DownloadWindowState::Page::videos : DownloadWindowState::Page::downloads);
    m_state.setSelectedID(id);
    // A new id each time makes this a change even when the same item is revealed twice in a row.
    m_state.setRevealRequest(QUuid::createUuid());
    m_state.setShowsComposer(false);
    m_state.clearRequestIfHidden();
}

void DownloadComposerModel::cancel()
{
    m_state.setShowsComposer(false);
    m_state.clearRequestIfHidden();
}

} // namespace quorvel
