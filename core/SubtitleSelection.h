#pragma once
// The subtitle tracks shown in the primary and the secondary slot. The select operations
// keep one track out of both slots at once; direct assignment does not.

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quorvel {

struct SubtitleSelection {
    std::optional<QString> primary;
    std::optional<QString> secondary;

    void selectPrimary(const std::optional<QString>& id);
    void selectSecondary(const std::optional<QString>& id);
    // Empties each slot whose track is not in `available`.
    void retainAvailableTracks(const QSet<QString>& available);
    // primary then secondary, empty slots left out.
    QList<QString> selectedIDs() const;

    friend bool operator==(const SubtitleSelection&, const SubtitleSelection&) = default;
};

} // namespace quorvel
