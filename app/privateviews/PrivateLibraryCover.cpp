/*
 * Keeps an entry for each card shown and fills it with a cover loaded by a coroutine. shown()
 * calls start() when a card's request is new, and start() gives the load a fresh ticket and
 * cancellation token. After its wait, load() keeps the image only if the ticket, the space's
 * generation and enabled() still hold. Cancelling merely saves work; those checks are what keep a
 * stale image out.
 */
#include "app/privateviews/PrivateLibraryCover.h"

#include <QPointer>

namespace quorvel {

PrivateLibraryCover::PrivateLibraryCover(PrivateSpaceAccess space, QObject* parent)
    : QObject(parent), m_space(std::move(space))
{
}

PrivateLibraryCover::~PrivateLibraryCover()
{
    for (const Card& card : std::as_const(m_cards)) {
        card.caller.cancel();
    }
}

bool PrivateLibraryCover::enabled() const
{
    // An empty showsCovers function counts as covers turned off.
    return m_space.isUnlocked() && m_space.showsCovers && m_space.showsCovers();
}

void PrivateLibraryCover::shown(const VaultItem& item)
{
    // The lock state is not part of the request; unlockedChanged() makes up for that by dropping
    // the cards.
    const Request request{item.fileID, m_space.showsCovers && m_space.showsCovers()};
    auto found = m_cards.find(item.id);
    if (found != m_cards.end() && found->request == request) {
        return;
    }
    Card& card = m_cards[item.id];
    card.request = request;
    start(item, card);
}

void PrivateLibraryCover::start(const VaultItem& item, Card& card)
{
    card.caller.cancel();
    card.caller = CancellationToken();
    // Counted up before use, so tickets start at 1 and 0 can mark an entry that no load matches.
    card.load = ++m_tickets;
    card.loading = false;
    const bool had = card.image.has_value();
    card.image.reset();
    if (had) {
        emit imageChanged(item.id);
    }
    if (!enabled() || !m_space.cover) {
        return;
    }
    // Set before the call, because the coroutine runs at once up to its first wait and may already
    // reset it.
    card.loading = true;
    load(item, card.load, card.caller);
}

QCoro::Task<void> PrivateLibraryCover::load(VaultItem item, quint64 ticket, CancellationToken caller)
{
    QPointer<PrivateLibraryCover> self(this);
    const QUuid generation = m_space.generation ? m_space.generation() : QUuid();
    auto loading = m_space.cover(item, caller);
    std::optional<QImage> image = co_await std::move(loading);
    if (!self) {
        co_return;
    }
    // Looked up again: the table may have changed during the wait, so nothing found earlier can be
    // reused.
    auto found = m_cards.find(item.id);
    if (found == m_cards.end() || found->load != ticket) {
        co_return; // the card left or asked again
    }
    found->loading = false;
    const QUuid now = m_space.generation ? m_space.generation() : QUuid();
    if (!enabled() || now != generation) {
        co_return; // locked (perhaps unlocked again) or covers turned off meanwhile
    }
    found->image = std::move(image);
    emit imageChanged(item.id);
}

void PrivateLibraryCover::disappeared(const QUuid& id)
{
    const auto found = m_cards.find(id);
    if (found == m_cards.end()) {
        return;
    }
    const bool had = found->image.has_value();
    found->caller.cancel();
    m_cards.erase(found);
    if (had) {
        emit imageChanged(id);
    }
}

std::optional<QImage> PrivateLibraryCover::image(const QUuid& id) const
{
    if (!enabled()) {
        return std::nullopt;
    }
    const auto found = m_cards.constFind(id);
    return found == m_cards.constEnd() ? std::nullopt : found->image;
}

bool PrivateLibraryCover::isLoading(const QUuid& id) const
{
    const auto found = m_cards.constFind(id);
    return found != m_cards.constEnd() && found->loading;
}

void PrivateLibraryCover::unlockedChanged(bool unlocked)
{
    if (!unlocked) {
        // The cards go with the browser; after the next unlock they are shown afresh.
        clearImages();
        // If the entries stayed, shown() would find an equal request after the next unlock and
        // load nothing.
        m_cards.clear();
    }
}

void PrivateLibraryCover::showsCoversChanged(bool on)
{
    if (!on) {
        clearImages();
    }
}

void PrivateLibraryCover::clearImages()
{
    for (auto it = m_cards.begin(); it != m_cards.end(); ++it) {
        // Any load still running is stale from now on.
        it->caller.cancel();
        it->load = 0;
        it->loading = false;
        if (it->image) {
            it->image.reset();
            emit imageChanged(it.key());
        }
    }
}

} // namespace quorvel
