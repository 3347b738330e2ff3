#pragma once
// The network addresses played recently, listed inside the network-address sheet: the newest 8
// network records of the playback history. The sheet decides whether it shows: never while it
// replaces a record, and not while the list is empty.

#include "data/MediaRecord.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class ContinuousPlayback;

class RecentNetworkAddressesView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int limit = 8;
    static constexpr int rowHeight = 38;
    static constexpr int maximumHeight = 190;

    RecentNetworkAddressesView(ContinuousPlayback& library, std::function<void(const MediaRecord&)> onSelect,
                               QWidget* parent = nullptr);

    // The history's network records, newest first, at most 8.
    static QList<MediaRecord> shownRecords(const QList<MediaRecord>& history);
    // The scroll view's height for that many rows: 38 each, at most 190.
    static int listHeight(qsizetype count);

    QScrollArea* scrollArea() const { return m_scroll; }
    // The row buttons, in order.
    QList<QWidget*> rows() const;
    // No network record to list: the owner draws nothing at all.
    bool isEmpty() const { return m_shownIDs.isEmpty(); }

signals:
    // The listed records changed (also to or from none).
    void shownRecordsChanged();

private:
    void rebuild();

    QPointer<ContinuousPlayback> m_library;
    std::function<void(const MediaRecord&)> m_onSelect;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowLayout = nullptr;
    QList<QString> m_shownIDs;
    bool m_built = false;
};

} // namespace quorvel
