/*
 * Stores the shared downloads interface state and publishes each assignment: a setter emits
 * objectWillChange, stores the value, then emits its own signal, even when the value is unchanged.
 */
#include "app/downloads/DownloadWindowState.h"

namespace quorvel {

DownloadWindowState::DownloadWindowState(QObject* parent) : LibraryWindowState(parent) {}

void DownloadWindowState::setPage(Page value)
{
    emit objectWillChange();
    m_page = value;
    emit pageChanged();
}

void DownloadWindowState::setComposerRequest(const std::optional<ComposerRequest>& value)
{
    emit objectWillChange();
    m_composerRequest = value;
    emit composerRequestChanged();
}

void DownloadWindowState::setShowsComposer(bool value)
{
    emit objectWillChange();
    m_showsComposer = value;
    emit showsComposerChanged();
    // Runs after showsComposerChanged, so direct listeners to that signal can still read the
    // pending request.
    clearRequestIfHidden();
}

void DownloadWindowState::setShowsClearDownloads(bool value)
{
    emit objectWillChange();
    m_showsClearDownloads = value;
    emit showsClearDownloadsChanged();
}

void DownloadWindowState::clearRequestIfHidden()
{
    if (!m_showsComposer && m_composerRequest) {
        setComposerRequest(std::nullopt);
    }
}

} // namespace quorvel
