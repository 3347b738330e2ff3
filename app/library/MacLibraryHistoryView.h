#pragma once
// The library window's history page: the main player's playback history, newest first, with a
// thumbnail, the name, the day last played and the resume position; rows play, enqueue and
// remove their record, and a header button clears the whole history after a confirmation.

#include "data/MediaLibraryItem.h"
#include "data/MediaRecord.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class ContinuousPlayback;
class LibraryPlayer;
class MediaLibraryService;

class MacLibraryHistoryView : public QWidget {
    Q_OBJECT
public:
    MacLibraryHistoryView(LibraryPlayer& model, ContinuousPlayback& library, MediaLibraryService& media,
                          std::function<void(const MediaRecord&)> play, QWidget* parent = nullptr);

    // The managed file a record's thumbnail uses, or nothing.
    static std::optional<QUrl> managedURL(const MediaRecord& record, const MediaLibraryService& media);
    // The resume position as minutes and seconds; nothing for 0.
    static std::optional<QString> positionText(const MediaRecord& record);

    QAbstractButton* clearButton() const { return m_clear; }
    QWidget* emptyLabel() const { return m_empty; }
    int rowCount() const;
    QWidget* row(int index) const;

    // The header's clear button: asks first.
    void askToClear();

    // What draws a record's thumbnail (the home module's history thumbnail, installed by the
    // shell); without one, a plain cover from the cover-frame cache.
    using ThumbnailMaker = std::function<QWidget*(const MediaRecord& record, std::optional<QUrl> managedURL,
                                                  QWidget* parent)>;
    static void setThumbnailMaker(ThumbnailMaker maker);

private:
    void rebuild();
    QWidget* makeRow(const MediaRecord& record);

    LibraryPlayer& m_model;
    QPointer<ContinuousPlayback> m_library;
    MediaLibraryService& m_media;
    std::function<void(const MediaRecord&)> m_play;
    QAbstractButton* m_clear = nullptr;
    QWidget* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowLayout = nullptr;
};

} // namespace quorvel
