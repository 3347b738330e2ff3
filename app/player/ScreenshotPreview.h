#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

// The preview card's content after a screenshot.
struct ScreenshotPreview {
    QUuid id;                             // new for every screenshot
    QImage image;                         // the captured picture
    std::optional<QString> file;          // the saved file; absent when only copied
    std::optional<QByteArray> bookmark;   // the bookmark of the folder that holds `file`
};

} // namespace quorvel
