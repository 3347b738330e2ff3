#pragma once
// The website side of the add-download sheet without its widgets: the link, its analysis by the
// website coordinator, the title and quality of a single video, the parts of a multi-part video
// and the batch that queues them, and the hand-over to the library window once queued. The view
// (DownloadComposerView) draws it and forwards its controls here. GUI thread only.

#include "downloads/DownloadVideo.h"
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

class DownloadCoordinator;
class DownloadWindowState;

class DownloadComposerModel final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 initialQuality = 1080;
    static constexpr int partRowHeight = 32;
    static constexpr int partsListMaximumHeight = 192;

    DownloadComposerModel(DownloadCoordinator& manager, DownloadWindowState& state, QObject* parent = nullptr);
    // Cancels a running analysis or batch, as the sheet's closing does.
    ~DownloadComposerModel() override;

    DownloadCoordinator& manager() const { return m_manager; }
    DownloadWindowState& state() const { return m_state; }

    const QString& address() const { return m_address; }
    // Every change also runs resetResult().
    void setAddress(const QString& address);
    const std::optional<DownloadVideo>& video() const { return m_video; }
    const QString& downloadTitle() const { return m_downloadTitle; }
    void setDownloadTitle(const QString& title);
    qint64 quality() const { return m_quality; }
    void setQuality(qint64 quality);
    const QList<DownloadPart>& parts() const { return m_parts; }
    const QSet<QString>& selectedParts() const { return m_selectedParts; }
    void setPartSelected(const QString& videoID, bool selected);
    std::optional<QUuid> batchRequest() const { return m_batchRequest; }
    bool adding() const { return m_adding; }
    int addedCount() const { return m_addedCount; }
    int batchCount() const { return m_batchCount; }
    std::optional<QUuid> requestID() const { return m_requestID; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    bool addressFocused() const { return m_addressFocused; }
    void setAddressFocused(bool focused);

    // What the view shows, derived from the fields above.
    bool isMultiPart() const { return m_video && !m_parts.isEmpty(); }
    bool linkEnabled() const { return !m_loading && !m_adding; }
    bool analyzeEnabled() const;
    bool startEnabled() const;
    bool showsDuration() const;
    int partsListHeight() const;
    // "download_parts_none" when every part is selected, else "download_parts_all".
    QString togglePartsKey() const;
    // 0: the original quality; n: "np".
    static QString qualityLabel(qint64 quality);

    // The composer came on screen: focus, and the pending composer request if there is one.
    void appear();
    // The composer went away (the sheet closed or the source switched): its tasks end.
    void disappear();
    void analyze();
    void resetResult();
    void start();
    void toggleAllParts();
    // The cancel button: closes the sheet.
    void cancel();

signals:
    void changed();

private:
    static QCoro::Task<void> runAnalysis(QPointer<DownloadComposerModel> self, QUuid id, QString address,
                                         CancellationToken token);
    static QCoro::Task<void> runBatch(QPointer<DownloadComposerModel> self, QList<DownloadPart> parts,
                                      qint64 limit, CancellationToken token);
    void finishAnalysis(const QUuid& id);
    void showResult(bool videosPage, const QUuid& id);
    bool retriesExisting() const;

    DownloadCoordinator& m_manager;
    DownloadWindowState& m_state;
    QString m_address;
    std::optional<DownloadVideo> m_video;
    QString m_downloadTitle;
    qint64 m_quality = initialQuality;
    QList<DownloadPart> m_parts;
    QSet<QString> m_selectedParts;
    std::optional<QUuid> m_batchRequest;
    bool m_adding = false;
    int m_addedCount = 0;
    int m_batchCount = 0;
    std::optional<QUuid> m_requestID;
    bool m_loading = false;
    std::optional<QString> m_error;
    bool m_addressFocused = false;
    CancellationToken m_analysisToken;
    CancellationToken m_batchToken;
};

} // namespace quorvel
