#pragma once
// The torrent composer's widgets: a thin layer over TorrentComposerModel, redrawn from it on
// every change.

#include "app/downloads/TorrentComposerModel.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class DownloadInputStyle;
namespace composer {
class CheckList;
}

class TorrentComposerView final : public QWidget {
    Q_OBJECT

public:
    // Answers the chosen ".torrent" file, or nothing when the user cancelled.
    using FilePanel = std::function<std::optional<QString>(QWidget* parent)>;

    TorrentComposerView(TorrentCoordinator& manager, LibraryGroupStore& groups, DownloadWindowState& state,
                        QWidget* parent = nullptr);
    ~TorrentComposerView() override;

    TorrentComposerModel& model() { return m_model; }
    QLineEdit* addressField() const { return m_address; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* importButton() const { return m_import; }
    QComboBox* groupPicker() const { return m_group; }
    QComboBox* uploadPicker() const { return m_upload; }
    composer::CheckList* fileList() const { return m_files; }
    DownloadInputStyle* input() const { return m_input; }

    // The most the file list may be high, for the sheet to stay on screen (it scrolls); nothing:
    // as high as the model asks.
    void setFileListLimit(std::optional<int> limit);

    // The open panel (default: a modal file dialog for ".torrent" files).
    void setFilePanel(FilePanel panel) { m_filePanel = std::move(panel); }
    void chooseFile();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildFiles();

    TorrentComposerModel m_model;
    FilePanel m_filePanel;
    DownloadInputStyle* m_input = nullptr;
    QWidget* m_linkSymbol = nullptr;
    QLineEdit* m_address = nullptr;
    QLabel* m_fileLabel = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_import = nullptr;
    QWidget* m_resolving = nullptr;
    QWidget* m_draftBlock = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_noVideos = nullptr;
    QWidget* m_chooser = nullptr;
    composer::CheckList* m_files = nullptr;
    QLabel* m_selectedSize = nullptr;
    QComboBox* m_group = nullptr;
    QComboBox* m_upload = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_cancel = nullptr;
    std::optional<QUuid> m_shownDraft;
    std::optional<int> m_fileListLimit;
    bool m_appeared = false;
};

} // namespace quorvel
