#pragma once

#include <QHash>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QUuid>

#include <optional>

namespace quorvel {

// The selected videos of a library view, with the anchor from which Shift-clicks extend.
// Every operation works over the identifiers the view currently shows, in display order.
class LibrarySelection {
public:
    LibrarySelection() = default;

    const QSet<QUuid>& ids() const { return m_ids; }
    std::optional<QUuid> anchor() const { return m_anchor; }

    // A click: `adding` is the Command key, `extending` the Shift key. An id that is not
    // shown changes nothing.
    void select(const QUuid& id, const QList<QUuid>& shown, bool adding, bool extending);
    // Marquee: the base selection plus every item whose frame meets the rectangle.
    void select(const QRectF& marquee, const QHash<QUuid, QRectF>& frames, const QSet<QUuid>& addingTo);
    void selectAll(const QList<QUuid>& shown);
    void clear();
    // After the shown list changed (search, group, deletion).
    void retainVisible(const QList<QUuid>& shown);
    // What a drag that starts on `id` carries; the selection itself does not change.
    QSet<QUuid> dragIDs(const QUuid& id) const;

    friend bool operator==(const LibrarySelection&, const LibrarySelection&) = default;

private:
    QSet<QUuid> m_ids;
    std::optional<QUuid> m_anchor;
};

} // namespace quorvel
