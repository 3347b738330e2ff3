#include "app/kit/UnrecordedFileDialog.h"

namespace quorvel {

UnrecordedFileDialog::UnrecordedFileDialog(QWidget* parent)
    : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    // Where a panel opens now, and what it would record: what every panel shares.
    m_startFolder = directoryUrl();
    m_history = history();
    m_sidebar = sidebarUrls();
}

UnrecordedFileDialog::~UnrecordedFileDialog()
{
    // Going to a folder makes it the shared last one; the history is set after, since going
    // there also adds to it. The base class records what it finds next.
    setDirectoryUrl(m_startFolder);
    setHistory(m_history);
    setSidebarUrls(m_sidebar);
}

} // namespace quorvel
