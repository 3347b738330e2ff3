#pragma once
// The welcome screen's recent playback: a heading with a link to the whole history and the three
// most recently played records, each a row that resumes it. The welcome screen shows it only
// while the history holds records and the queue and history panel is closed.

#include "data/MediaRecord.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QVBoxLayout;

namespace quorvel {

class ContinuousPlayback;

class RecentPlaybackView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int limit = 3;

    RecentPlaybackView(ContinuousPlayback& library, std::function<void()> onShowHistory, QWidget* parent = nullptr);

    static QList<MediaRecord> shownRecords(const QList<MediaRecord>& history);
    // A row's click: a network record plays from the history; a file record becomes the queue.
    static void activate(ContinuousPlayback& library, const MediaRecord& record);

    QAbstractButton* moreButton() const { return m_more; }
    QList<QWidget*> rows() const;

private:
    void rebuild();

    QPointer<ContinuousPlayback> m_library;
    std::function<void()> m_onShowHistory;
    QAbstractButton* m_more = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QList<QString> m_shownKeys;
    bool m_built = false;
};

} // namespace quorvel
