#pragma once
// The in-player queue and history panel: a two-segment switch between the queue and the history
// of the player's continuous playback, the list (rows painted by a delegate, so only the rows
// on screen cost anything, even with 500 queued records), its empty state, and a footer that
// adds files to the queue and clears the shown list after a confirmation. GUI thread only.

#include "data/MediaRecord.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;

namespace quorvel {

class ContinuousPlayback;
class PlaybackLibraryRow;
class PlayerModel;
class SegmentedPicker;

// The shown list as an item model: the queue or the history, as published, never sorted.
class PlaybackLibraryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RecordIDRole = Qt::UserRole + 1, IsCurrentRole };

    PlaybackLibraryListModel(PlayerModel& model, ContinuousPlayback& library, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    bool isHistory() const { return m_isHistory; }
    const QList<MediaRecord>& records() const { return m_records; }
    bool isCurrent(int row) const;
    PlaybackLibraryRow row(int row) const;

private:
    void refresh();

    PlayerModel& m_model;
    ContinuousPlayback& m_library;
    QList<MediaRecord> m_records;
    std::optional<QString> m_currentID;
    bool m_isHistory = false;
};

class PlaybackLibraryView final : public QWidget {
    Q_OBJECT
public:
    PlaybackLibraryView(PlayerModel& model, ContinuousPlayback& library, QWidget* parent = nullptr);

    // For tests and the benchmark.
    PlaybackLibraryListModel& listModel() const { return *m_list; }
    QListView* listView() const { return m_view; }
    SegmentedPicker* picker() const { return m_picker; }
    QAbstractButton* closeButton() const { return m_close; }
    QAbstractButton* addFilesButton() const { return m_addFiles; }
    QAbstractButton* clearButton() const { return m_clear; }
    QWidget* emptyState() const { return m_empty; }
    QLabel* emptySymbol() const { return m_emptySymbol; }
    QLabel* emptyText() const { return m_emptyText; }
    // The actions menu of a row, built as a click on its ellipsis builds it (caller owns it).
    QMenu* makeRowMenu(int row);
    // The rectangle of a row's ellipsis button, in the list's viewport.
    QRect menuButtonRect(int row) const;

    // The clear button: asks first; the answer runs the clear step for the list shown when the
    // button was clicked.
    void askToClear();
    // The confirmation's destructive button.
    void clear(bool history);

private:
    void refresh();

    PlayerModel& m_model;
    QPointer<ContinuousPlayback> m_library;
    PlaybackLibraryListModel* m_list = nullptr;
    SegmentedPicker* m_picker = nullptr;
    QAbstractButton* m_close = nullptr;
    QStackedWidget* m_body = nullptr;
    QListView* m_view = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptySymbol = nullptr;
    QLabel* m_emptyText = nullptr;
    QAbstractButton* m_addFiles = nullptr;
    QAbstractButton* m_clear = nullptr;
    bool m_confirming = false;
};

} // namespace quorvel
