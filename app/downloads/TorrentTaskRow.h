#pragma once
// One torrent download in the task list: a document tile, the torrent's name, the "BT" meta
// line with file count, state and rates or failure, the progress and the buttons its state
// allows. No state of its own: everything follows `presentTorrentRow`. GUI thread only.

#include "app/downloads/DownloadTaskRowModel.h"
#include "app/downloads/TaskRowParts.h"

class QLabel;
class QMenu;
class QProgressBar;

namespace quorvel {

class TorrentTaskRow : public TaskRowFrame {
    Q_OBJECT

public:
    explicit TorrentTaskRow(TorrentTaskRowInputs inputs, QWidget* parent = nullptr);

    void setInputs(TorrentTaskRowInputs inputs);
    const TorrentTaskRowInputs& inputs() const { return m_inputs; }
    const TorrentTaskRowPresentation& presentation() const { return m_presentation; }
    // The preview menu's entries (several previewable files), for tests.
    QMenu* previewMenu() const { return m_previewMenu; }

private:
    void render();
    void renderButtons();
    void buttonPressed(TaskRowButton::Kind kind);

    TorrentTaskRowInputs m_inputs;
    TorrentTaskRowPresentation m_presentation;
    QList<TaskRowButton> m_shownButtons;
    QList<QUuid> m_shownPreviewFiles;
    QMenu* m_previewMenu = nullptr;
};

} // namespace quorvel
