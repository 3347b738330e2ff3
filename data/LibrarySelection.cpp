/*
 * Keeps the selected ids and the anchor of range clicks in step as clicks, marquees and list
 * changes come in. Plain and Command clicks set the anchor, a Shift range leaves it alone, and a
 * marquee drops it. Positions are looked up in the list passed with each click, so no index is
 * stored that could go stale.
 */
#include "data/LibrarySelection.h"

#include <algorithm>

namespace quorvel {

namespace {

// Rectangles meet when their standardised forms overlap with positive extent on both axes,
// or when a zero-sized one lies strictly inside the other; touching edges do not meet.
bool intersects(const QRectF& first, const QRectF& second)
{
    const QRectF a = first.normalized();
    const QRectF b = second.normalized();
    // With strict comparisons, spans 0 to 10 and 10 to 20 do not meet, since 10 < 10 fails, while
    // an empty span at 5 meets 0 to 10.
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

} // namespace

void LibrarySelection::select(const QUuid& id, const QList<QUuid>& shown, bool adding, bool extending)
{
    const qsizetype clicked = shown.indexOf(id);
    if (clicked < 0) {
        return;
    }
    // The anchor stays put here, so ranges pivot on it: with A B C D shown and anchor B,
    // Shift-clicking D gives B C D, then Shift-clicking A gives A B. An anchor no longer shown
    // falls through to a normal click.
    if (extending && m_anchor) {
        const qsizetype anchor = shown.indexOf(*m_anchor);
        if (anchor >= 0) {
            const qsizetype from = std::min(anchor, clicked);
            const qsizetype to = std::max(anchor, clicked);
            if (!adding) {
                m_ids.clear();
            }
            for (qsizetype i = from; i <= to; ++i) {
                m_ids.insert(shown.at(i));
            }
            return;
        }
    }
    if (adding) {
        if (!m_ids.remove(id)) {
            m_ids.insert(id);
        }
    } else {
        m_ids = {id};
    }
    // A Command-click that deselects the id still makes it the anchor.
    m_anchor = id;
}

void LibrarySelection::select(const QRectF& marquee, const QHash<QUuid, QRectF>& frames, const QSet<QUuid>& addingTo)
{
    QSet<QUuid> selected = addingTo;
    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
        if (intersects(marquee, it.value())) {
            selected.insert(it.key());
        }
    }
    m_ids = std::move(selected);
    m_anchor.reset();
}

void LibrarySelection::selectAll(const QList<QUuid>& shown)
{
    m_ids = QSet<QUuid>(shown.cbegin(), shown.cend());
    m_anchor = shown.isEmpty() ? std::nullopt : std::optional<QUuid>(shown.first());
}

void LibrarySelection::clear()
{
    m_ids.clear();
    m_anchor.reset();
}

void LibrarySelection::retainVisible(const QList<QUuid>& shown)
{
    QSet<QUuid> kept;
    for (const QUuid& id : shown) {
        if (m_ids.contains(id)) {
            kept.insert(id);
        }
    }
    m_ids = std::move(kept);
    if (m_anchor && !shown.contains(*m_anchor)) {
        m_anchor.reset();
    }
}

QSet<QUuid> LibrarySelection::dragIDs(const QUuid& id) const
{
    return m_ids.contains(id) ? m_ids : QSet<QUuid>{id};
}

} // namespace quorvel
