/*
 * Holds the library window's shared state as a set of values with change signals. Each setter goes
 * through one macro that emits objectWillChange, stores the value and then emits the member's own
 * signal. Categories can also be turned into strings and back.
 */
#include "app/library/MacLibraryState.h"

namespace quorvel {

// Anything other than history is written as all.
QString MacLibraryState::rawValue(Category category)
{
    return category == Category::history ? QStringLiteral("history") : QStringLiteral("all");
}

// The inverse of rawValue. The match is exact and case-sensitive, so History gives nothing, and
// the caller has to choose a fallback.
std::optional<MacLibraryState::Category> MacLibraryState::categoryFromRawValue(const QString& rawValue)
{
    if (rawValue == QLatin1String("all")) {
        return Category::all;
    }
    if (rawValue == QLatin1String("history")) {
        return Category::history;
    }
    return std::nullopt;
}

// The reveal request starts as a random id, so it is never null.
MacLibraryState::MacLibraryState(QObject* parent) : QObject(parent), m_revealRequest(QUuid::createUuid()) {}

// Published: every assignment is announced, even of an equal value, like the views expect.
#define QUORVEL_PUBLISH(member, signal)                                                                                \
    emit objectWillChange();                                                                                           \
    member = value;                                                                                                    \
    emit signal();

// A directly connected slot still reads the old value during objectWillChange and the new one
// during the second signal. The macro refers to its input as value, so each setter's parameter
// must keep that name.
void MacLibraryState::setPrivateSelected(bool value) { QUORVEL_PUBLISH(m_privateSelected, privateSelectedChanged) }
void MacLibraryState::setMovingPrivate(const QSet<QUuid>& value) { QUORVEL_PUBLISH(m_movingPrivate, movingPrivateChanged) }
void MacLibraryState::setAwaitingPrivateMove(const QSet<QUuid>& value)
{
    QUORVEL_PUBLISH(m_awaitingPrivateMove, awaitingPrivateMoveChanged)
}
void MacLibraryState::setCategory(Category value) { QUORVEL_PUBLISH(m_category, categoryChanged) }
void MacLibraryState::setSelectedID(const std::optional<QUuid>& value) { QUORVEL_PUBLISH(m_selectedID, selectedIDChanged) }
void MacLibraryState::setRevealRequest(const QUuid& value) { QUORVEL_PUBLISH(m_revealRequest, revealRequestChanged) }
void MacLibraryState::setExporting(const QSet<QUuid>& value) { QUORVEL_PUBLISH(m_exporting, exportingChanged) }
void MacLibraryState::setSelectedGroupID(const std::optional<QUuid>& value)
{
    QUORVEL_PUBLISH(m_selectedGroupID, selectedGroupIDChanged)
}
void MacLibraryState::setImportStatus(const std::optional<QString>& value)
{
    QUORVEL_PUBLISH(m_importStatus, importStatusChanged)
}
void MacLibraryState::setImportReport(const std::optional<QString>& value)
{
    QUORVEL_PUBLISH(m_importReport, importReportChanged)
}
void MacLibraryState::setReceivingFiles(bool value) { QUORVEL_PUBLISH(m_receivingFiles, receivingFilesChanged) }

#undef QUORVEL_PUBLISH

} // namespace quorvel
