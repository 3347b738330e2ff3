/*
 * Implements the observable state of the library window: each setter emits objectWillChange,
 * stores the value, then emits the property's own signal. A slot directly connected to the first
 * signal therefore still reads the old value, while one on the second reads the new one. Setters
 * don't touch other properties, so changing the category leaves the selection as it was.
 */
#include "app/library/LibraryWindowState.h"

namespace quorvel {

QString LibraryWindowState::rawValue(Category category)
{
    return category == Category::history ? QStringLiteral("history") : QStringLiteral("all");
}

// Inverse of rawValue: "history" gives Category::history, while "History" or an empty string gives
// nullopt, leaving the fallback to the caller.
std::optional<LibraryWindowState::Category> LibraryWindowState::categoryFromRawValue(const QString& rawValue)
{
    if (rawValue == QLatin1String("all")) {
        return Category::all;
    }
    if (rawValue == QLatin1String("history")) {
        return Category::history;
    }
    return std::nullopt;
}

LibraryWindowState::LibraryWindowState(QObject* parent) : QObject(parent), m_revealRequest(QUuid::createUuid()) {}

// Published: every assignment is announced, even of an equal value, like the views expect.
#define QUORVEL_PUBLISH(member, signal)                                                                                \
    emit objectWillChange();                                                                                           \
    member = value;                                                                                                    \
    emit signal();

// The macro expands to several statements, so it has to stay the whole body of a braced function;
// after an unbraced if, only the first emit would be conditional.
void LibraryWindowState::setPrivateSelected(bool value) { QUORVEL_PUBLISH(m_privateSelected, privateSelectedChanged) }
// Replaces the whole set; to add one ID, copy movingPrivate(), insert into the copy and pass it
// back, otherwise no signal goes out.
void LibraryWindowState::setMovingPrivate(const QSet<QUuid>& value) { QUORVEL_PUBLISH(m_movingPrivate, movingPrivateChanged) }
void LibraryWindowState::setAwaitingPrivateMove(const QSet<QUuid>& value)
{
    QUORVEL_PUBLISH(m_awaitingPrivateMove, awaitingPrivateMoveChanged)
}
void LibraryWindowState::setCategory(Category value) { QUORVEL_PUBLISH(m_category, categoryChanged) }
void LibraryWindowState::setSelectedID(const std::optional<QUuid>& value) { QUORVEL_PUBLISH(m_selectedID, selectedIDChanged) }
void LibraryWindowState::setRevealRequest(const QUuid& value) { QUORVEL_PUBLISH(m_revealRequest, revealRequestChanged) }
void LibraryWindowState::setExporting(const QSet<QUuid>& value) { QUORVEL_PUBLISH(m_exporting, exportingChanged) }
void LibraryWindowState::setSelectedGroupID(const std::optional<QUuid>& value)
{
    QUORVEL_PUBLISH(m_selectedGroupID, selectedGroupIDChanged)
}
void LibraryWindowState::setImportStatus(const std::optional<QString>& value)
{
    QUORVEL_PUBLISH(m_importStatus, importStatusChanged)
}
void LibraryWindowState::setImportReport(const std::optional<QString>& value)
{
    QUORVEL_PUBLISH(m_importReport, importReportChanged)
}
void LibraryWindowState::setReceivingFiles(bool value) { QUORVEL_PUBLISH(m_receivingFiles, receivingFilesChanged) }

#undef QUORVEL_PUBLISH

} // namespace quorvel
