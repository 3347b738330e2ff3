#pragma once
// The rows of the library window's history page: the main player's history, newest first, each
// record with the managed file its thumbnail uses, and what a row's buttons do. Checkpoints
// change the history every few seconds while something plays, so the rows follow it in place
// (a changed row, a moved row, an inserted or removed row) instead of being rebuilt, a
// record's managed file is looked up once (again only when its library item changes), and
// nothing at all happens while the page is not shown: it catches up when it is shown again.
// Widget-free; GUI thread only.

#include "app/library/LibraryRecordLookup.h"
#include "data/MediaLibraryItem.h"
#include "data/MediaRecord.h"
#include "playback/ContinuousPlayback.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

namespace quorvel {

class LibraryPlayer;
class MediaLibraryService;

class LibraryHistoryModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RecordIDRole = Qt::UserRole + 1 };

    LibraryHistoryModel(LibraryPlayer& player, ContinuousPlayback& library, MediaLibraryService& media,
                        std::function<void(const MediaRecord&)> play, QObject* parent = nullptr);

    // Only an active model follows the history and the library; it starts inactive.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const MediaRecord& record(int row) const { return m_rows.at(row).record; }
    const std::optional<QUrl>& managedURL(int row) const { return m_rows.at(row).managedURL; }
    int row(const QString& recordID) const;

    // The texts of a row: the day last played, and the resume position as minutes and seconds
    // (nothing for a position of 0).
    static std::optional<QString> dateText(const MediaRecord& record);
    static std::optional<QString> positionText(const MediaRecord& record);

    // A row's buttons.
    void play(int row) const;
    // Through the main player's hook; nothing while it is unset.
    void enqueue(int row, ContinuousPlayback::QueuePlacement placement) const;
    void remove(int row) const;
    // The confirmed clear: the history, then the file remembered for reopening.
    void clear() const;

    // How many managed-file lookups the rows have needed so far (each asks the file system).
    int fileLookups() const { return m_fileLookups; }

private:
    struct Row {
        MediaRecord record;
        std::optional<QUrl> managedURL;
        // The item the file was looked up for (its id, file and how it was found), so that
        // the lookup is repeated only when that changes.
        std::optional<std::tuple<QUuid, MediaLibraryItem::Source, bool>> lookedUpFor;
    };

    void historyChanged();
    void entriesChanged();
    void sync();
    void resolve(Row& row, const Row* previous);
    void apply(QList<Row> next);

    LibraryPlayer& m_player;
    QPointer<ContinuousPlayback> m_library;
    MediaLibraryService& m_media;
    std::function<void(const MediaRecord&)> m_play;
    QList<Row> m_rows;
    std::optional<LibraryRecordLookup> m_lookup;
    bool m_active = false;
    bool m_stale = true;
    bool m_entriesChanged = true;
    int m_fileLookups = 0;
};

} // namespace quorvel
