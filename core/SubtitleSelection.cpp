#include "core/SubtitleSelection.h"

namespace quorvel {

void SubtitleSelection::selectPrimary(const std::optional<QString>& id)
{
    primary = id;
    if (id && secondary == id) {
        secondary.reset();
    }
}

void SubtitleSelection::selectSecondary(const std::optional<QString>& id)
{
    secondary = id;
    if (id && primary == id) {
        primary.reset();
    }
}

void SubtitleSelection::retainAvailableTracks(const QSet<QString>& available)
{
    if (primary && !available.contains(*primary)) {
        primary.reset();
    }
    if (secondary && !available.contains(*secondary)) {
        secondary.reset();
    }
}

QList<QString> SubtitleSelection::selectedIDs() const
{
    QList<QString> ids;
    if (primary) {
        ids.append(*primary);
    }
    if (secondary) {
        ids.append(*secondary);
    }
    return ids;
}

} // namespace quorvel
