#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel {

// A frame as libmpv's "screenshot-raw" answers it, checked against fixed limits before a single
// byte is copied. libmpv 0.35 answers "bgr0"; "rgba" is taken as it is.
struct MPVRawFrame {
    static constexpr std::int64_t maxSide = 16384;
    static constexpr std::int64_t maxPixels = 33554432;
    static constexpr std::int64_t maxStride = 1048576;

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;
    QString format;
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;

    bool isValid() const;
    // An RGBA image with opaque alpha, or nothing when the frame breaks a limit.
    std::optional<QImage> toImage() const;
};

} // namespace quorvel
