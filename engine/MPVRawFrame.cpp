/*
 * Checks a raw frame's format, dimensions, stride and buffer size, then copies it row by row into
 * a QImage that owns its pixels, swapping blue and red where needed.
 */
#include "engine/MPVRawFrame.h"

namespace quorvel {

bool MPVRawFrame::isValid() const
{
    if (format != QLatin1String("bgr0") && format != QLatin1String("rgba")) {
        return false;
    }
    // The sides are checked before the product, which therefore cannot overflow.
    if (width < 1 || width > maxSide || height < 1 || height > maxSide || width * height > maxPixels) {
        return false;
    }
    if (stride < 4 * width || stride > maxStride) {
        return false;
    }
    if (!data) {
        return false;
    }
    // The last row needs no padding: width 2, height 3 and stride 12 need 8 + 12 * 2 = 32 bytes,
    // not 36.
    const auto needed = static_cast<std::uint64_t>(4 * width + stride * (height - 1));
    return size >= needed;
}

std::optional<QImage> MPVRawFrame::toImage() const
{
    if (!isValid()) {
        return std::nullopt;
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
    if (image.isNull()) {
        return std::nullopt;
    }
    const bool bgr = format == QLatin1String("bgr0");
    for (std::int64_t row = 0; row < height; ++row) {
        const unsigned char* source = data + row * stride;
        unsigned char* target = image.scanLine(static_cast<int>(row));
        if (!bgr) {
            std::copy(source, source + 4 * width, target);
            continue;
        }
        for (std::int64_t x = 0; x < width; ++x) {
            target[4 * x + 0] = source[4 * x + 2];
            target[4 * x + 1] = source[4 * x + 1];
            target[4 * x + 2] = source[4 * x + 0];
            // The fourth byte of "bgr0" is padding, not alpha.
            target[4 * x + 3] = 255;
        }
    }
    return image;
}

} // namespace quorvel
