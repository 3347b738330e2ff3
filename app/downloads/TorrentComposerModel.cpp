/*
 * Turns a magnet text or torrent file into a draft the user can adjust, then into a download job.
 * analyze starts a coroutine that asks the coordinator to resolve the source; its answer fills the
 * draft and selects its videos, and start hands both to the coordinator. A held draft must leave
 * by exactly one way, either discard or a successful enqueue. Closing the sheet through the shared
 * window state discards what is left and cancels the running resolution.
 */
#include "app/downloads/TorrentComposerModel.h"

#include "app/downloads/DownloadWindowState.h"
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "downloads/TorrentCoordinator.h"
#include "platform/Bookmark.h"

#include <algorithm>

namespace quorvel {

const QList<qint64>& TorrentComposerModel::uploadLimitChoices()
{
    // The initial limit matches one of these: 128 << 10 is 131072 bytes per second.
    static const QList<qint64> choices = {64, 128, 512, 1024};
    return choices;
}

TorrentComposerModel::TorrentComposerModel(TorrentCoordinator& manager, LibraryGroupStore& groups,
                                           DownloadWindowState& state, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_groups(groups)
    , m_state(state)
{
    // Listening to the shared state catches a close from elsewhere as well as from cancel and
    // start.
    connect(&m_state, &DownloadWindowState::showsComposerChanged, this, [this] {
        if (!m_state.showsComposer()) {
            discardOnClose();
        }
    });
    connect(&m_groups, &LibraryGroupStore::changed, this, &TorrentComposerModel::changed);
}

TorrentComposerModel::~TorrentComposerModel()
{
    // The coordinator is held by reference, so it must outlive a model that still has a draft.
    discardOnClose();
}

// MARK: - Fields

void TorrentComposerModel::setAddress(const QString& address)
{
    if (address == m_address) {
        return;
    }
    m_address = address;
    // A draft belongs to the source it was resolved from, so a changed address drops it.
    resetDraft();
}

void TorrentComposerModel::setFileSelected(qint64 index, bool selected)
{
    if (selected) {
        m_selected.insert(index);
    } else {
        m_selected.remove(index);
    }
    emit changed();
}

void TorrentComposerModel::setGroupID(const std::optional<QUuid>& id)
{
    m_groupID = id;
    emit changed();
}

void TorrentComposerModel::setUploadLimit(qint64 bytesPerSecond)
{
    m_uploadLimit = bytesPerSecond;
    emit changed();
}

void TorrentComposerModel::setAddressFocused(bool focused)
{
    m_addressFocused = focused;
    emit changed();
}

void TorrentComposerModel::setDraft(std::optional<TorrentDraft> draft)
{
    m_draft = std::move(draft);
    m_videoFiles.clear();
    if (m_draft) {
        for (const TorrentFile& file : m_draft->metadata.files) {
            if (file.isVideo) {
                m_videoFiles.append(file);
            }
        }
    }
}

qint64 TorrentComposerModel::selectedSize() const
{
    qint64 total = 0;
    for (const TorrentFile& file : m_videoFiles) {
        if (m_selected.contains(file.index)) {
            total += file.size;
        }
    }
    return total;
}

int TorrentComposerModel::fileListHeight() const
{
    // Four files give 4 * 48 = 192; five would need 240 and are held at 220.
    return std::min(fileRowHeight * int(m_videoFiles.size()), fileListMaximumHeight);
}

bool TorrentComposerModel::analyzeEnabled() const
{
    return !m_loading && (m_sourceFile || !m_address.trimmed().isEmpty());
}

bool TorrentComposerModel::groupPickerEnabled() const
{
    return m_groups.isAvailable();
}

// MARK: - Operations

void TorrentComposerModel::resetDraft()
{
    // The draft goes back before setDraft drops it, as this is the model's only hold on it.
    if (m_draft) {
        m_manager.discard(*m_draft);
    }
    setDraft(std::nullopt);
    m_selected.clear();
    m_error.reset();
    emit changed();
}

void TorrentComposerModel::clearSource()
{
    m_sourceFile.reset();
    resetDraft();
}

void TorrentComposerModel::analyze()
{
    if (m_loading) {
        return;
    }
    resetDraft();
    m_loading = true;
    m_token.cancel();
    m_token = CancellationToken();
    const QUuid id = QUuid::createUuid();
    // The id marks this run as the current one; runResolution compares it before ending the
    // loading state.
    m_requestID = id;
    emit changed();
    const QString source = m_sourceFile ? *m_sourceFile : m_address.trimmed();
    runResolution(QPointer(this), id, source, m_sourceFile, m_token);
}

// The coroutine can outlive the model, so it is static, owns copies of its arguments and checks
// self again after the await. Before the await it uses self unchecked, which holds because analyze
// passes a live model and the task starts running at once.
QCoro::Task<void> TorrentComposerModel::runResolution(QPointer<TorrentComposerModel> self, QUuid id, QString source,
                                                      std::optional<QString> file, CancellationToken token)
{
    TorrentCoordinator* manager = &self->m_manager;
    QPointer<TorrentCoordinator> coordinator(manager);
    // Access is asked for all the same when it is refused; the coordinator's checks decide.
    const bool accessing = file && SecurityScope::startAccessing(*file);
    std::optional<TorrentDraft> draft;
    std::optional<QString> failure;
    try {
        auto resolving = manager->resolve(source, token);
        TorrentDraft answer = co_await std::move(resolving);
        // The sheet may have closed or the model gone during the await. The draft then has no
        // holder, so it is returned here if the coordinator still exists.
        if (token.isCancelled() || !self) {
            // Nobody shows it any more: back to the coordinator.
            if (coordinator) {
                coordinator->discard(answer);
            }
        } else {
            draft = std::move(answer);
        }
    } catch (const CancelledError&) {
    } catch (const LibraryFailure& error) {
        failure = error.code();
    } catch (...) {
        failure = QStringLiteral("torrent_failed");
    }
    if (accessing) {
        SecurityScope::stopAccessing(*file);
    }
    if (!self) {
        co_return;
    }
    if (draft) {
        self->setDraft(draft);
        self->m_selected.clear();
        // All videos start out selected, so start is enabled at once unless the draft has none.
        for (const TorrentFile& video : self->videoFiles()) {
            self->m_selected.insert(video.index);
        }
    } else if (failure && !token.isCancelled()) {
        // A failure that comes after cancellation is dropped, so a closed sheet keeps no late
        // error.
        self->m_error = failure;
    }
    if (self->m_requestID == id) {
        self->m_loading = false;
    }
    emit self->changed();
}

void TorrentComposerModel::fileChosen(const QString& path)
{
    resetDraft();
    m_sourceFile = path;
    analyze();
}

void TorrentComposerModel::selectAll(const QList<TorrentFile>& files)
{
    m_selected.clear();
    for (const TorrentFile& file : files) {
        m_selected.insert(file.index);
    }
    emit changed();
}

void TorrentComposerModel::selectNone()
{
    m_selected.clear();
    emit changed();
}

void TorrentComposerModel::start()
{
    if (!m_draft) {
        return;
    }
    QUuid id;
    try {
        id = m_manager.enqueue(*m_draft, m_selected, m_groupID, m_uploadLimit);
    } catch (const LibraryFailure& failure) {
        // A failed enqueue leaves the draft and the selection in place, so start can be tried
        // again.
        m_error = failure.code();
        emit changed();
        return;
    } catch (...) {
        m_error = QStringLiteral("torrent_failed");
        emit changed();
        return;
    }
    // The coordinator has taken the draft over.
    setDraft(std::nullopt);
    m_state.setPage(DownloadWindowState::Page::downloads);
    m_state.setSelectedID(id);
    m_state.setRevealRequest(QUuid::createUuid());
    // Closing the sheet runs discardOnClose through showsComposerChanged. The draft must already
    // be cleared by then, or the one just enqueued would be discarded.
    m_state.setShowsComposer(false);
    m_state.clearRequestIfHidden();
    emit changed();
}

void TorrentComposerModel::cancel()
{
    m_state.setShowsComposer(false);
    m_state.clearRequestIfHidden();
}

void TorrentComposerModel::focusAddress()
{
    setAddressFocused(true);
}

void TorrentComposerModel::discardOnClose()
{
    // Both the closing sheet and the destructor come here; a second call finds no draft and
    // discards nothing twice.
    m_token.cancel();
    if (m_draft) {
        m_manager.discard(*m_draft);
        setDraft(std::nullopt);
    }
}

} // namespace quorvel
