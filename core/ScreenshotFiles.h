#pragma once
// File-level operations of screenshots: the base name from title and position, the
// conversion of a captured PNG into the chosen format, and the write that never overwrites.

#include "core/ScreenshotOptions.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace quorvel {

class CancellationToken;

// The file errors of the screenshot operations, numbered as the platform's file errors.
struct ScreenshotFileError : std::exception {
    enum Code { fileReadCorruptFile = 259, fileWriteUnknown = 512, fileWriteFileExists = 516 };
    explicit ScreenshotFileError(Code code) : code(code) {}
    const char* what() const noexcept override;
    Code code;
};

namespace ScreenshotFiles {

// Names tried per base name: the base itself, then " (1)" up to " (9999)".
inline constexpr int maximumCollisionNumber = 9999;

// "<title> - HH-MM-SS.mmm": separators in the title become "-", the title is cut to 60
// characters (fewer when they would not fit a file name), and an empty title gives "Quorvel".
QString baseName(const QString& title, double position);

// "png" or "jpg".
QString fileExtension(ScreenshotOptions::Format format);

// PNG bytes unchanged (once they are known to be an image), or JPEG with `quality` (0...1).
// Throws ScreenshotFileError: fileReadCorruptFile for no readable image, fileWriteUnknown
// when no JPEG comes out.
QByteArray encode(const QByteArray& png, ScreenshotOptions::Format format, double quality);

// Writes `bytes` into `directory` under the first free name and answers the file's path.
// Never replaces an existing file. Throws CancelledError when `cancellation` is set before an
// attempt, ScreenshotFileError(fileWriteFileExists) when every name is taken, and
// std::system_error for any other failure.
QString write(const QByteArray& bytes, const QString& directory, const QString& baseName,
              ScreenshotOptions::Format format, const CancellationToken& cancellation);

} // namespace ScreenshotFiles

} // namespace quorvel
