#pragma once
// A file panel that leaves no trace of the folders it went to. The toolkit's file panels share
// the last folder visited (the next panel opens there) and, when one is destroyed, write that
// folder, the panel's history and its sidebar to the toolkit's own settings file. This one
// puts all three back as it found them before it goes. GUI thread only.

#include <QFileDialog>
#include <QList>
#include <QStringList>
#include <QUrl>

namespace quorvel {

class UnrecordedFileDialog : public QFileDialog {
    Q_OBJECT
public:
    // A widget panel (the desktop's own panel keeps records of its own).
    explicit UnrecordedFileDialog(QWidget* parent = nullptr);
    ~UnrecordedFileDialog() override;

private:
    QUrl m_startFolder;
    QStringList m_history;
    QList<QUrl> m_sidebar;
};

} // namespace quorvel
