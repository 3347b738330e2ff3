#pragma once
// The torrent side of the add-download sheet without its widgets: the magnet text or chosen
// ".torrent" file, its resolution into a draft by the torrent coordinator, the choice of video
// files, target group and upload limit, and the start that turns the draft into a job. Every
// draft it stops showing goes back to the coordinator. The view (TorrentComposerView) draws it.
// GUI thread only.

#include "downloads/TorrentModel.h"
#include "platform/Cancellation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel {

class DownloadWindowState;
class LibraryGroupStore;
class TorrentCoordinator;

class TorrentComposerModel final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 initialUploadLimit = 131072;
    static constexpr int fileRowHeight = 48;
    static constexpr int fileListMaximumHeight = 220;
    // The upload limit choices in KiB/s; each stands for n << 10 bytes per second.
    static const QList<qint64>& uploadLimitChoices();

    TorrentComposerModel(TorrentCoordinator& manager, LibraryGroupStore& groups, DownloadWindowState& state,
                         QObject* parent = nullptr);
    // Hands back a draft still shown and ends a running resolution, as the view's going does.
    ~TorrentComposerModel() override;

    TorrentCoordinator& manager() const { return m_manager; }
    LibraryGroupStore& groups() const { return m_groups; }

    const QString& address() const { return m_address; }
    // Every edit also runs resetDraft().
    void setAddress(const QString& address);
    const std::optional<QString>& sourceFile() const { return m_sourceFile; }
    const std::optional<TorrentDraft>& draft() const { return m_draft; }
    const QSet<qint64>& selected() const { return m_selected; }
    void setFileSelected(qint64 index, bool selected);
    const std::optional<QUuid>& groupID() const { return m_groupID; }
    void setGroupID(const std::optional<QUuid>& id);
    qint64 uploadLimit() const { return m_uploadLimit; }
    void setUploadLimit(qint64 bytesPerSecond);
    std::optional<QUuid> requestID() const { return m_requestID; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    bool addressFocused() const { return m_addressFocused; }
    void setAddressFocused(bool focused);

    // Derived while drawing.
    // The draft's video files, in its order.
    const QList<TorrentFile>& videoFiles() const { return m_videoFiles; }
    qint64 selectedSize() const;
    int fileListHeight() const;
    bool analyzeEnabled() const;
    bool startEnabled() const { return m_draft && !m_selected.isEmpty(); }
    bool groupPickerEnabled() const;

    void resetDraft();
    void clearSource();
    void analyze();
    // What the open panel's OK does with the chosen file.
    void fileChosen(const QString& path);
    void selectAll(const QList<TorrentFile>& files);
    void selectNone();
    void start();
    void cancel();
    void focusAddress();
    // The view went away: a shown draft goes back, a running resolution ends.
    void discardOnClose();

signals:
    void changed();

private:
    void setDraft(std::optional<TorrentDraft> draft);
    static QCoro::Task<void> runResolution(QPointer<TorrentComposerModel> self, QUuid id, QString source,
                                           std::optional<QString> file, CancellationToken token);

    TorrentCoordinator& m_manager;
    LibraryGroupStore& m_groups;
    DownloadWindowState& m_state;
    QString m_address;
    std::optional<QString> m_sourceFile;
    std::optional<TorrentDraft> m_draft;
    QList<TorrentFile> m_videoFiles;
    QSet<qint64> m_selected;
    std::optional<QUuid> m_groupID;
    qint64 m_uploadLimit = initialUploadLimit;
    std::optional<QUuid> m_requestID;
    bool m_loading = false;
    std::optional<QString> m_error;
    bool m_addressFocused = false;
    CancellationToken m_token;
};

} // namespace quorvel
