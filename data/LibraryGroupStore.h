#pragma once
// The organisation of the ordinary library: groups in display order, which item belongs to
// which group, the counters that date the organisation, and the tombstones of removed groups,
// all kept in "library-groups.json". It alone decides group names and group counters.
// Main thread only. Every failure is a LibraryFailure with one of the "library_group_" codes.
// The file is written on a writer of its own, one rewrite at a time in the order they were
// made; a change waits there for its rewrite, except `moveInBackground`.

#include "data/LibraryGroup.h"
#include "data/MediaRevisions.h"
#include "platform/SerialFileWriter.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class QJsonObject;

namespace quorvel {

class LibraryGroupStore final : public QObject {
    Q_OBJECT

public:
    // Loads the file; never fails. A file that exists but cannot be read makes the store
    // unavailable for its whole life: it stays empty, every save fails and the file is kept.
    explicit LibraryGroupStore(const QString& url, QObject* parent = nullptr);

    bool isAvailable() const { return m_available; }
    // The location of "library-groups.json".
    QString url() const { return m_url; }

    const QList<LibraryGroup>& groups() const { return m_state.groups; }
    const QMap<QUuid, QUuid>& assignments() const { return m_state.assignments; }
    // 0, 0, 0 until the organisation first changes.
    MediaRevisions organizationRevisions() const;
    // Empty until the first removal.
    QMap<QUuid, MediaRevisions> groupTombstones() const;

    // The item's group, only when that group still exists.
    std::optional<QUuid> groupID(const QUuid& item) const;

    // Appends a group; returns its new identifier.
    QUuid createGroup(const QString& name, LibraryGroup::Icon icon);
    // Renames the group (the name is always required and validated) and, when given, re-icons it.
    void updateGroup(const QUuid& id, const QString& name, std::optional<LibraryGroup::Icon> icon);
    // Assigns the items to the group, or ungroups them with no group.
    void move(const QUuid& item, const std::optional<QUuid>& group);
    void move(const QSet<QUuid>& items, const std::optional<QUuid>& group);
    // The same without waiting for the file: the assignment shows at once, and the future
    // finishes once the file holds it, or with "library_group_storage_error". An assignment
    // whose rewrite failed stays shown and is saved by the next write that succeeds, as a drop
    // is; the caller that needs it on disk tries again.
    QFuture<void> moveInBackground(const QSet<QUuid>& items, const std::optional<QUuid>& group);
    // Ungroups items that left the library; never fails. While the file cannot be written the
    // assignments are dropped here only, and the next successful write saves that.
    void dropAssignments(const QSet<QUuid>& items);
    // `order` must be a permutation of the group identifiers.
    void reorderGroups(const QList<QUuid>& order);
    // Removes the group and its assignments and records its tombstone; an unknown id does nothing.
    void removeGroup(const QUuid& id);

signals:
    // Just before the state is replaced, and just after.
    void aboutToChange();
    void changed();

private:
    struct State {
        qint64 version = 1;
        QList<LibraryGroup> groups;
        QMap<QUuid, QUuid> assignments;
        std::optional<MediaRevisions> organizationRevisions;
        std::optional<QMap<QUuid, MediaRevisions>> groupTombstones;

        QJsonObject toJson() const;
        // Throws JsonDecodingError.
        static State fromJson(const QJsonObject& object);
    };

    QString validatedName(const QString& name, const std::optional<QUuid>& excluding) const;
    // `next` with the organisation counters advanced when it differs from the current state.
    State advancedState(State next) const;
    // The assignment of `items` to `group` as the next state; throws as move() does.
    State movedState(const QSet<QUuid>& items, const std::optional<QUuid>& group) const;
    // Queues the rewrite of the file with `next`.
    QFuture<void> queueWrite(const State& next);
    void write(State next);
    void replaceState(State next);

    QString m_url;
    bool m_available = true;
    State m_state;
    std::unique_ptr<SerialFileWriter> m_writer;
};

} // namespace quorvel
