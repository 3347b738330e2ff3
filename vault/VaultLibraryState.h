#pragma once
// How the private library is organised: groups, assignments, layout, tombstones, finished
// moves and library-wide counters. Kept in the sealed catalog beside the items.

#include "data/LibraryGroup.h"
#include "data/MediaRevisions.h"
#include "data/PortableTransition.h"
#include "vault/VaultItem.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QUuid>

#include <optional>

namespace quorvel {

struct VaultLibraryState {
    enum class Layout { grid, list };
    static QString rawValue(Layout layout);
    static std::optional<Layout> layoutFromRawValue(const QString& text);

    static constexpr qsizetype maximumGroups = 10'000;
    static constexpr qsizetype maximumTombstones = 100'000;
    static constexpr qsizetype maximumGroupNameLength = 80;

    std::optional<QMap<QUuid, MediaRevisions>> groupTombstones;
    std::optional<QMap<QUuid, PortableTransition>> completedTransitions;
    std::optional<MediaRevisions> revisions;
    qint64 version = 1;
    QList<LibraryGroup> groups;
    QMap<QUuid, QUuid> assignments;
    Layout layout = Layout::grid;
    QMap<QUuid, MediaRevisions> tombstones;

    // The empty organisation.
    VaultLibraryState() = default;
    VaultLibraryState(qint64 version, QList<LibraryGroup> groups, QMap<QUuid, QUuid> assignments, Layout layout,
                      QMap<QUuid, MediaRevisions> tombstones,
                      std::optional<QMap<QUuid, MediaRevisions>> groupTombstones,
                      std::optional<QMap<QUuid, PortableTransition>> completedTransitions)
        : groupTombstones(std::move(groupTombstones)), completedTransitions(std::move(completedTransitions)),
          version(version), groups(std::move(groups)), assignments(std::move(assignments)), layout(layout),
          tombstones(std::move(tombstones)) {}

    friend bool operator==(const VaultLibraryState&, const VaultLibraryState&) = default;

    // VaultError::invalidFormat at the first broken rule; never changes the value.
    void validate(const QSet<QUuid>& mediaIDs) const;

    struct Accepted;
    // The store's acceptance of a proposed organisation against the current one and the
    // current items: group, library and item counters advanced, group tombstones and finished
    // moves taken from the current state. Throws VaultError::invalidFormat.
    static Accepted accept(const VaultLibraryState& current, const QList<VaultItem>& items,
                           const VaultLibraryState& proposal);

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static VaultLibraryState fromJson(const QJsonValue& value);
};

struct VaultLibraryState::Accepted {
    VaultLibraryState state;
    QList<VaultItem> items;
};

// counters with metadata + 1 (absent counts as 0, 0, 0); VaultError::invalidFormat when they
// are invalid or cannot be advanced.
MediaRevisions advancingMetadata(const std::optional<MediaRevisions>& revisions);

} // namespace quorvel
