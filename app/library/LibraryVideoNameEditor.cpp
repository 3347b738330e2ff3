/*
 * Sets up the shared editing sheet for renaming a video and passes the text given to `runSave()`
 * on to the save callback, which must hold a function because it is called unchecked.
 */
#include "app/library/LibraryVideoNameEditor.h"

#include <QLineEdit>

namespace quorvel {

LibraryVideoNameEditor::LibraryVideoNameEditor(const QString& name, Save save, QWidget* parent)
    : LibraryEditingSheet(QStringLiteral("library_video_rename_title"), QStringLiteral("library_video_name"), name, 420,
                          QStringLiteral("download_storage_error"), parent),
      m_save(std::move(save))
{
    setObjectName(QStringLiteral("LibraryVideoNameEditor"));
    field()->setAccessibleName(QStringLiteral("library-video-name"));
    field()->setObjectName(QStringLiteral("library-video-name"));
}

} // namespace quorvel
