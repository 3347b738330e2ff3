#pragma once
// One website download in the task list: cover frame, title, meta line, progress, the buttons
// its state allows and the failure popover. What it shows comes from `presentDownloadRow`; its
// own state is the cover frame and whether the popover is open. GUI thread only.

#include "app/downloads/DownloadTaskRowModel.h"
#include "app/downloads/TaskRowParts.h"
#include "app/kit/Popover.h"
#include "platform/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <QPointer>

class QHBoxLayout;
class QLabel;
class QProgressBar;

namespace quorvel {


class DownloadTaskRow : public TaskRowFrame {
    Q_OBJECT

public:
    explicit DownloadTaskRow(DownloadTaskRowInputs inputs, QWidget* parent = nullptr);
    ~DownloadTaskRow() override;

    void setInputs(DownloadTaskRowInputs inputs);
    const DownloadTaskRowInputs& inputs() const { return m_inputs; }
    const DownloadTaskRowPresentation& presentation() const { return m_presentation; }

    void performRecovery();
    bool showsFailure() const { return m_showsFailure; }
    void setShowsFailure(bool shows);
    Popover* failurePopover() const { return m_popover; }
    bool hasCoverImage() const { return m_tile->hasImage(); }

private:
    void render();
    void renderButtons();
    void buttonPressed(TaskRowButton::Kind kind);
    void startThumbnail();
    static QCoro::Task<void> loadThumbnail(QPointer<DownloadTaskRow> self, QString file, std::optional<double> duration,
                                           CancellationToken token);

    DownloadTaskRowInputs m_inputs;
    DownloadTaskRowPresentation m_presentation;
    bool m_showsFailure = false;
    std::optional<QString> m_thumbnailFile;
    bool m_thumbnailStarted = false;
    CancellationToken m_thumbnailToken;

    TaskRowTile* m_tile = nullptr;
    QList<TaskRowButton> m_shownButtons;
    QPointer<Popover> m_popover;
};

} // namespace quorvel
