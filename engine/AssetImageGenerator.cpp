/*
 * Decodes one still picture from a video, read either from a local file or through a resource
 * loader, and returns it scaled and turned upright. The blocking work is one straight run: open
 * the container, pick the video stream, seek to a keyframe before the wanted time, decode forward
 * to the frame on screen then, and convert it. A deadline and a cancellation token are tested
 * between steps and also from inside libavformat's blocking calls. Failures leave that run as
 * exceptions carrying an error code, while the coroutine moves the run to a worker thread and
 * reduces each failure to an empty result.
 */
#include "engine/AssetImageGenerator.h"

#include "engine/AssetResourceLoader.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The token is borrowed, so it must outlive this object. The object itself must stay at one
// address while libavformat holds a pointer to it.
struct Interrupt {
    SteadyClock::time_point deadline;
    const CancellationToken* token;

    bool cancelled() const { return token->isCancelled(); }
    bool expired() const { return SteadyClock::now() >= deadline; }

    // Between every step: cancellation wins over the deadline.
    void check() const
    {
        if (cancelled()) {
            throw CancelledError();
        }
        if (expired()) {
            throw AssetImageError(AssetImageError::Code::timedOut, "frame deadline passed");
        }
    }
};

// Polled by libavformat during blocking operations; a nonzero result makes the operation fail. It
// only reports the state, and the caller then runs check() to turn that failure into the right
// exception.
int interruptCallback(void* opaque)
{
    const auto* interrupt = static_cast<const Interrupt*>(opaque);
    return interrupt->cancelled() || interrupt->expired() ? 1 : 0;
}

// libavformat's reads and seeks over a resource loader: every read is one loading request for
// the bytes at the current position.
struct LoaderSource {
    static constexpr int bufferSize = 262'144;

    // The loader, token and interrupt must be set, and readContentInformation() must have run,
    // before libavformat calls read() or seek(), because both measure against length.
    std::shared_ptr<AssetResourceLoaderDelegate> loader;
    CancellationToken token;
    const Interrupt* interrupt = nullptr;
    qint64 length = 0;
    qint64 position = 0;

    // Throws AssetImageError when the loader gives no length.
    void readContentInformation()
    {
        // Asks for content information only, with no data range. The answer is examined as soon as
        // the delegate returns, so a request left unfinished counts as a failure.
        AssetLoadingRequest request(true, std::nullopt, token);
        if (!loader->shouldWaitForLoadingOfRequestedResource(request) || request.failed()
            || !request.isFinished()) {
            throw AssetImageError(AssetImageError::Code::unreadable, "the resource gave no content information");
        }
        // A negative length becomes 0, and the first read then reports the end of the data.
        length = std::max<qint64>(0, request.contentInformation()->contentLength);
    }

    static int read(void* opaque, uint8_t* buffer, int size)
    {
        auto* source = static_cast<LoaderSource*>(opaque);
        // Tested by hand instead of through check(), because an exception must not unwind through
        // libavformat's C frames.
        if (source->interrupt->cancelled() || source->interrupt->expired()) {
            return AVERROR_EXIT;
        }
        if (source->position >= source->length) {
            return AVERROR_EOF;
        }
        AssetLoadingRequest::DataRequest data;
        data.requestedOffset = source->position;
        data.currentOffset = source->position;
        data.requestedLength = size;
        // The requested length is the buffer size, not clipped to what remains. With a length of
        // 300000 and a position of 262144, a size of 262144 is still asked for and the loader may
        // return fewer bytes.
        AssetLoadingRequest request(false, data, source->token);
        if (!source->loader->shouldWaitForLoadingOfRequestedResource(request) || request.failed()) {
            return AVERROR(EIO);
        }
        const QByteArray& bytes = request.received();
        // A loader may return more than was asked for; the excess is dropped so that the copy
        // stays inside the buffer. A shorter answer is fine, since position moves by the count
        // copied and the next request starts there.
        const int count = int(std::min<qsizetype>(bytes.size(), size));
        // An empty answer is reported as the end of data, since libavformat expects a read
        // callback to return a positive count or an error code.
        if (count == 0) {
            return AVERROR_EOF;
        }
        std::memcpy(buffer, bytes.constData(), size_t(count));
        source->position += count;
        return count;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* source = static_cast<LoaderSource*>(opaque);
        // A size query, not a move: position stays as it is.
        if (whence & AVSEEK_SIZE) {
            return source->length;
        }
        int64_t target = -1;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = source->position + offset; break;
        case SEEK_END: target = source->length + offset; break;
        default: return AVERROR(EINVAL);
        }
        // A target equal to length is allowed, and the next read then reports the end. On a
        // rejected seek position is unchanged.
        if (target < 0 || target > source->length) {
            return AVERROR(EINVAL);
        }
        source->position = target;
        return target;
    }
};

struct IOCloser {
    void operator()(AVIOContext* context) const
    {
        // avio_context_free() does not release the buffer. It is freed through the context because
        // libavformat may have replaced the one first passed in.
        if (context) {
            av_freep(&context->buffer);
        }
        avio_context_free(&context);
    }
};

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleCloser {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

// The rotation, in degrees clockwise on screen, that shows the track upright: 0, 90, 180 or 270.
int uprightRotation(const AVStream* stream)
{
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) {
        return 0;
    }
    // av_display_rotation_get() gives counterclockwise degrees, hence the sign change. It yields
    // NaN for a singular matrix, which the next test treats as no rotation.
    const double angle = -av_display_rotation_get(matrix);
    if (!std::isfinite(angle)) {
        return 0;
    }
    // Rounds to the nearest quarter turn, then wraps negatives into 0 to 3. A matrix reading of 90
    // gives angle -90, quarter -1, then 3, so 270 is returned.
    const int quarter = int(std::lround(angle / 90.0));
    return ((quarter % 4) + 4) % 4 * 90;
}

// The size to scale the decoded picture to (before rotation), so that the upright picture at
// its display aspect ratio fits `maximum`; never larger than the display size.
QSize scaledSize(const AVFrame* frame, AVRational sampleAspect, int rotation, QSize maximum)
{
    double width = frame->width;
    const double height = frame->height;
    // Stretches the width for non-square pixels: 720 wide at 16:15 becomes 768. An unknown ratio,
    // with a zero part, leaves the pixels square.
    if (sampleAspect.num > 0 && sampleAspect.den > 0) {
        width *= av_q2d(sampleAspect);
    }
    const bool sideways = rotation == 90 || rotation == 270;
    const double shownWidth = sideways ? height : width;
    const double shownHeight = sideways ? width : height;
    // Starting at 1 prevents enlargement, and a maximum side of 0 or less sets no limit. For a
    // 1920x1080 frame turned by 90 within 540x540, the shown size is 1080x1920, the factor is
    // min(0.5, 0.28125), and the result is 540x304, which becomes 304x540 once rotated.
    double factor = 1.0;
    if (maximum.width() > 0 && shownWidth > maximum.width()) {
        factor = std::min(factor, maximum.width() / shownWidth);
    }
    if (maximum.height() > 0 && shownHeight > maximum.height()) {
        factor = std::min(factor, maximum.height() / shownHeight);
    }
    return QSize(std::max(1, int(std::lround(width * factor))), std::max(1, int(std::lround(height * factor))));
}

QImage toImage(const AVFrame* frame, AVRational sampleAspect, int rotation, QSize maximum)
{
    const QSize target = scaledSize(frame, sampleAspect, rotation, maximum);
    std::unique_ptr<SwsContext, ScaleCloser> scaler(
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), target.width(), target.height(),
                       AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) {
        throw AssetImageError(AssetImageError::Code::undecodable, "no conversion for the pixel format");
    }
    QImage image(target, QImage::Format_RGB32);
    if (image.isNull()) {
        throw AssetImageError(AssetImageError::Code::undecodable, "no memory for the frame");
    }
    // The scaler writes straight into the image's own pixels. The stride comes from bytesPerLine()
    // because QImage may pad its rows.
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) {
        throw AssetImageError(AssetImageError::Code::undecodable, "the frame could not be converted");
    }
    // Rotating after scaling handles fewer pixels when the picture shrinks. A quarter turn swaps
    // the sides, which scaledSize() has already allowed for.
    if (rotation != 0) {
        image = image.transformed(QTransform().rotate(rotation));
    }
    return image;
}

} // namespace

QImage AssetImageGenerator::generate(const AssetImageRequest& request, const CancellationToken& token)
{
    // The deadline runs from here and covers opening, seeking and decoding together. Being
    // declared first, this object outlives the contexts below that point to it.
    const Interrupt interrupt{SteadyClock::now() + request.deadline, &token};
    interrupt.check();
    const bool fromLoader = request.resourceLoader != nullptr;
    // Opening a FIFO or a device could block where no deadline reaches.
    if (!fromLoader && !QFileInfo(request.path).isFile()) {
        throw AssetImageError(AssetImageError::Code::unreadable, "not a regular file");
    }

    // Declared before the format context, which must go first.
    LoaderSource source;
    std::unique_ptr<AVIOContext, IOCloser> io;
    if (fromLoader) {
        source.loader = request.resourceLoader;
        source.token = token;
        source.interrupt = &interrupt;
        source.readContentInformation();
        auto* buffer = static_cast<unsigned char*>(av_malloc(LoaderSource::bufferSize));
        if (!buffer) {
            throw AssetImageError(AssetImageError::Code::unreadable, "no memory");
        }
        // On success the buffer belongs to the context and IOCloser frees it; on failure it is
        // still owned here. The context keeps the address of source, so source must not move.
        io.reset(avio_alloc_context(buffer, LoaderSource::bufferSize, 0, &source, &LoaderSource::read, nullptr,
                                    &LoaderSource::seek));
        if (!io) {
            av_free(buffer);
            throw AssetImageError(AssetImageError::Code::unreadable, "no memory");
        }
    }

    AVFormatContext* opened = avformat_alloc_context();
    if (!opened) {
        throw AssetImageError(AssetImageError::Code::unreadable, "no memory");
    }
    opened->interrupt_callback.callback = &interruptCallback;
    opened->interrupt_callback.opaque = const_cast<Interrupt*>(&interrupt);
    AVDictionary* options = nullptr;
    QByteArray address;
    if (fromLoader) {
        opened->pb = io.get();
        // Marks pb as the caller's, so closing the format context leaves it for io to free.
        opened->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Nothing but the loader's bytes: no protocol may be opened.
        av_dict_set(&options, "protocol_whitelist", "none", 0);
        address = request.resourceAddress.toUtf8();
    } else {
        // Local files only: a playlist inside the file must not make the demuxer reach anything else.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        // The "file:" prefix keeps a colon in the path from being read as a protocol.
        address = QByteArrayLiteral("file:") + request.path.toUtf8();
    }
    // On failure this call frees the context itself, which is why opened gets its owner only after
    // success. The options must be freed either way, since unused entries are handed back.
    const int openResult = avformat_open_input(&opened, address.constData(), nullptr, &options);
    av_dict_free(&options);
    if (openResult < 0) {
        // An interrupted open also fails, so cancellation and timeout are reported ahead of the
        // general error.
        interrupt.check();
        throw AssetImageError(AssetImageError::Code::unreadable, "the file could not be opened");
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        interrupt.check();
        throw AssetImageError(AssetImageError::Code::unreadable, "the file could not be read");
    }
    interrupt.check();

    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder) {
        throw AssetImageError(AssetImageError::Code::noVideo, "no video track");
    }
    AVStream* stream = format->streams[streamIndex];
    // Lets the demuxer skip data of the other streams. The read loop still compares the stream
    // index before decoding.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != streamIndex) {
            format->streams[i]->discard = AVDISCARD_ALL;
        }
    }

    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) {
        throw AssetImageError(AssetImageError::Code::noVideo, "no decoder for the video track");
    }
    codec->pkt_timebase = stream->time_base;
    // One frame is wanted: decoder threads would cost more to start than they save.
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        throw AssetImageError(AssetImageError::Code::noVideo, "the decoder could not be opened");
    }

    // Times count from the track's first timestamp, as a player's position does.
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // NaN, infinite and negative times all mean the start of the track.
    const double seconds = std::isfinite(request.seconds) && request.seconds > 0 ? request.seconds : 0;
    // Converts through microseconds into stream units. For 1.5 seconds, a time base of 1/90000 and
    // a start of 3000, this is 135000 + 3000 = 138000.
    const int64_t target = start + av_rescale_q(int64_t(std::llround(seconds * AV_TIME_BASE)), AV_TIME_BASE_Q,
                                                stream->time_base);
    // Seeks backward because decoding has to begin at a keyframe, which usually lies before the
    // target; drain() then passes over the frames in between.
    if (target > start && av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
        // Decode from where the file starts instead.
        av_seek_frame(format.get(), streamIndex, start, AVSEEK_FLAG_BACKWARD);
    }
    interrupt.check();

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    FramePtr decoded(av_frame_alloc());
    FramePtr chosen(av_frame_alloc());
    if (!packet || !decoded || !chosen) {
        throw AssetImageError(AssetImageError::Code::undecodable, "no memory");
    }
    bool haveFrame = false;
    bool reached = false;

    // Takes every frame the decoder has ready; the frame on screen at `target` ends the search.
    const auto drain = [&]() {
        while (!reached) {
            const int received = avcodec_receive_frame(codec.get(), decoded.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            if (received < 0) {
                return; // a damaged frame: keep looking
            }
            // Read before the move below, which resets decoded.
            const int64_t pts = decoded->best_effort_timestamp;
            // av_frame_move_ref() overwrites its destination without releasing it, so the previous
            // candidate must be dropped first.
            av_frame_unref(chosen.get());
            av_frame_move_ref(chosen.get(), decoded.get());
            haveFrame = true;
            // With frames at 0, 40 and 80 lasting 40 each and a target of 50, the frame at 40 wins
            // because 80 > 50. Without durations the search runs on to 80, the first at or after
            // the target. A frame with no timestamp cannot be compared, so it ends the search.
            if (pts == AV_NOPTS_VALUE || pts >= target
                || (chosen->pkt_duration > 0 && pts + chosen->pkt_duration > target)) {
                reached = true;
            }
        }
    };

    bool ended = false;
    while (!reached && !ended) {
        interrupt.check();
        const int read = av_read_frame(format.get(), packet.get());
        if (read < 0) {
            // Separates an interrupted read from a real end. Other read errors count as the end,
            // so the last frame decoded so far is still used.
            interrupt.check();
            ended = true;
            // A null packet switches the decoder to draining, which releases frames it was holding
            // back for reordering.
            avcodec_send_packet(codec.get(), nullptr);
            drain();
            break;
        }
        if (packet->stream_index == streamIndex) {
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                continue; // a damaged packet: keep looking
            }
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // The last test before scaling and rotation, which do not look at the deadline or the token.
    interrupt.check();
    // A time past the end shows the last frame.
    if (!haveFrame) {
        throw AssetImageError(AssetImageError::Code::undecodable, "no frame could be decoded");
    }
    return toImage(chosen.get(), av_guess_sample_aspect_ratio(format.get(), stream, chosen.get()),
                   uprightRotation(stream), request.maximumSize);
}

QCoro::Task<std::optional<QImage>> AssetImageGenerator::image(QUrl url, double seconds, CancellationToken token)
{
    if (!url.isLocalFile() || token.isCancelled()) {
        co_return std::nullopt;
    }
    AssetImageRequest request;
    request.path = url.toLocalFile();
    request.seconds = seconds;
    // The request and token are captured by copy, so the worker does not depend on the coroutine's
    // frame. Exceptions are caught inside the worker, so callers cannot tell a timeout from an
    // unreadable file.
    QFuture<std::optional<QImage>> running = QtConcurrent::run([request, token]() -> std::optional<QImage> {
        try {
            return generate(request, token);
        } catch (...) {
            return std::nullopt;
        }
    });
    std::optional<QImage> image = co_await running;
    // Cancellation may arrive after the worker has finished; the picture is then discarded.
    if (token.isCancelled()) {
        co_return std::nullopt;
    }
    co_return image;
}

} // namespace quorvel
