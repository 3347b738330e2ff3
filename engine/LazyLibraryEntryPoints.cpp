// The libmpv and libav functions the application calls, each opening its library on first use
// (see LazyLibraries.h). The compiler checks every signature against the library's own header.
#include "engine/LazyLibraries.h"

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/stream_cb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <type_traits>

namespace {

using quorvel::LazyLibrary;

// What a function answers when its library is missing. Callers meet the failure of their first
// call (no handle, no context) and go no further.
template <typename R>
R unavailable(int code)
{
    // The return type picks the branch at compile time, and the branches not taken are discarded,
    // which is what lets `return nullptr` stand in a template also used for int. `code` reaches
    // the caller only through the last branch; pointers, floating-point values, AVRational and
    // unsigned integers each get a neutral value of their own.
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        // For allocating functions such as mpv_create or av_frame_alloc this looks like a failed
        // allocation, so the caller's usual null check covers it. mpv_error_string comes here too:
        // with libmpv missing it gives null, not a text.
        return nullptr;
    } else if constexpr (std::is_floating_point_v<R>) {
        // av_display_rotation_get is the entry that needs this. It also returns NaN for a singular
        // matrix, so one isnan check covers both cases, whereas 0 would pass for a real angle of
        // no rotation.
        return NAN;
    } else if constexpr (std::is_same_v<R, AVRational>) {
        // Used by av_guess_sample_aspect_ratio, where 0/1 is also FFmpeg's answer for an unknown
        // ratio. The denominator of 1 keeps a conversion to double at 0 and free of a division by
        // zero.
        return AVRational{0, 1};
    } else if constexpr (std::is_unsigned_v<R>) {
        // mpv_render_context_update returns a set of flag bits, where a negative code would turn
        // into nearly all ones: -3 becomes 0xFFFFFFFFFFFFFFFD, whose lowest bit is
        // MPV_RENDER_UPDATE_FRAME and would announce a frame to draw. Zero means there is nothing
        // to do.
        return 0;
    } else {
        // The signed integers. Both APIs report errors as negative numbers, so a caller's `< 0`
        // check catches a missing library like any other failure. av_rescale_q ends here as well,
        // though its result is a timestamp and not a status, so its callers must have met the
        // missing library at an earlier call.
        return R(code);
    }
}

// Negative like libmpv's other errors, where 0 or more is success, so mpv_initialize or
// mpv_command fails in the ordinary way.
constexpr int mpvFailure = MPV_ERROR_UNINITIALIZED;
// AVERROR negates the errno value: ENOSYS is 38 on x86 Linux, which gives -38. It differs from
// AVERROR(EAGAIN) and AVERROR_EOF, which decoding loops read as "feed more" and "finished", so a
// missing library is not mistaken for either.
constexpr int avFailure = AVERROR(ENOSYS);

} // namespace

// Defines a function with the C name and signature from the library's header, so callers are
// written as if they were linked to the library. The static pointer is initialised once, by the
// first call, even when several threads arrive together; that call may take as long as opening the
// library does. A failed lookup is kept as well: the pointer stays null and later calls return the
// fallback without trying again. `params` and `args` bring their own parentheses, which keeps
// their commas from splitting the macro's arguments, and `return function args;` is also valid
// when R is void.
#define QUORVEL_ENTRY(library, failure, R, name, params, args)                                           \
    extern "C" R name params                                                                             \
    {                                                                                                    \
        using Function = R(*) params;                                                                    \
        static const Function function =                                                                 \
            reinterpret_cast<Function>(quorvel::lazyLibrarySymbol(LazyLibrary::library, #name));        \
        if (!function) {                                                                                 \
            return unavailable<R>(failure);                                                              \
        }                                                                                                \
        return function args;                                                                            \
    }
// Ties an entry to its library and to that API's failure code; the four libav families have
// wrappers of the same shape further down. The choice of wrapper matters: dlsym on a handle
// searches that library and its dependencies, so a function listed under a library that does not
// reach it compiles, but is never found and always gives the fallback.
#define MPV_ENTRY(R, name, params, args) QUORVEL_ENTRY(mpv, mpvFailure, R, name, params, args)

// Each entry lists the return type, the name, the parameters and the arguments to pass on. The
// compiler checks the parameters against the header, but swapping two arguments of the same type
// in the last list would still compile, so keep both lists in the same order. A function without
// parameters takes (void) and (): mpv_create becomes `mpv_handle* mpv_create (void)` and ends in
// `return function ();`. A library function newly called by the application needs its own entry to
// be opened on first use.
MPV_ENTRY(const char*, mpv_error_string, (int error), (error))
MPV_ENTRY(void, mpv_free, (void* data), (data))
MPV_ENTRY(mpv_handle*, mpv_create, (void), ())
MPV_ENTRY(int, mpv_initialize, (mpv_handle* ctx), (ctx))
MPV_ENTRY(void, mpv_terminate_destroy, (mpv_handle* ctx), (ctx))
MPV_ENTRY(void, mpv_free_node_contents, (mpv_node* node), (node))
MPV_ENTRY(int, mpv_set_option, (mpv_handle* ctx, const char* name, mpv_format format, void* data),
          (ctx, name, format, data))
MPV_ENTRY(int, mpv_set_option_string, (mpv_handle* ctx, const char* name, const char* data), (ctx, name, data))
MPV_ENTRY(int, mpv_command, (mpv_handle* ctx, const char** args), (ctx, args))
MPV_ENTRY(int, mpv_command_async, (mpv_handle* ctx, uint64_t reply, const char** args), (ctx, reply, args))
MPV_ENTRY(int, mpv_set_property, (mpv_handle* ctx, const char* name, mpv_format format, void* data),
          (ctx, name, format, data))
MPV_ENTRY(int, mpv_set_property_string, (mpv_handle* ctx, const char* name, const char* data), (ctx, name, data))
MPV_ENTRY(int, mpv_set_property_async,
          (mpv_handle* ctx, uint64_t reply, const char* name, mpv_format format, void* data),
          (ctx, reply, name, format, data))
MPV_ENTRY(int, mpv_get_property, (mpv_handle* ctx, const char* name, mpv_format format, void* data),
          (ctx, name, format, data))
MPV_ENTRY(char*, mpv_get_property_string, (mpv_handle* ctx, const char* name), (ctx, name))
MPV_ENTRY(int, mpv_get_property_async, (mpv_handle* ctx, uint64_t reply, const char* name, mpv_format format),
          (ctx, reply, name, format))
MPV_ENTRY(int, mpv_observe_property, (mpv_handle* ctx, uint64_t reply, const char* name, mpv_format format),
          (ctx, reply, name, format))
MPV_ENTRY(mpv_event*, mpv_wait_event, (mpv_handle* ctx, double timeout), (ctx, timeout))
MPV_ENTRY(void, mpv_set_wakeup_callback, (mpv_handle* ctx, void (*callback)(void*), void* data), (ctx, callback, data))
MPV_ENTRY(int, mpv_render_context_create, (mpv_render_context** result, mpv_handle* ctx, mpv_render_param* params),
          (result, ctx, params))
MPV_ENTRY(void, mpv_render_context_set_update_callback,
          (mpv_render_context* ctx, mpv_render_update_fn callback, void* data), (ctx, callback, data))
MPV_ENTRY(uint64_t, mpv_render_context_update, (mpv_render_context* ctx), (ctx))
MPV_ENTRY(int, mpv_render_context_render, (mpv_render_context* ctx, mpv_render_param* params), (ctx, params))
MPV_ENTRY(void, mpv_render_context_report_swap, (mpv_render_context* ctx), (ctx))
MPV_ENTRY(void, mpv_render_context_free, (mpv_render_context* ctx), (ctx))
MPV_ENTRY(int, mpv_stream_cb_add_ro,
          (mpv_handle* ctx, const char* protocol, void* data, mpv_stream_cb_open_ro_fn open),
          (ctx, protocol, data, open))

#define AVFORMAT_ENTRY(R, name, params, args) QUORVEL_ENTRY(avformat, avFailure, R, name, params, args)
#define AVCODEC_ENTRY(R, name, params, args) QUORVEL_ENTRY(avcodec, avFailure, R, name, params, args)
#define AVUTIL_ENTRY(R, name, params, args) QUORVEL_ENTRY(avutil, avFailure, R, name, params, args)
#define SWSCALE_ENTRY(R, name, params, args) QUORVEL_ENTRY(swscale, avFailure, R, name, params, args)

AVFORMAT_ENTRY(AVFormatContext*, avformat_alloc_context, (void), ())
AVFORMAT_ENTRY(int, avformat_open_input,
               (AVFormatContext** context, const char* url, const AVInputFormat* format, AVDictionary** options),
               (context, url, format, options))
AVFORMAT_ENTRY(void, avformat_close_input, (AVFormatContext** context), (context))
AVFORMAT_ENTRY(int, avformat_find_stream_info, (AVFormatContext* context, AVDictionary** options), (context, options))
AVFORMAT_ENTRY(int, av_find_best_stream,
               (AVFormatContext* context, enum AVMediaType type, int wanted, int related, const AVCodec** decoder,
                int flags),
               (context, type, wanted, related, decoder, flags))
AVFORMAT_ENTRY(int, av_read_frame, (AVFormatContext* context, AVPacket* packet), (context, packet))
AVFORMAT_ENTRY(int, av_seek_frame, (AVFormatContext* context, int stream, int64_t timestamp, int flags),
               (context, stream, timestamp, flags))
AVFORMAT_ENTRY(uint8_t*, av_stream_get_side_data, (const AVStream* stream, enum AVPacketSideDataType type, size_t* size),
               (stream, type, size))
AVFORMAT_ENTRY(AVIOContext*, avio_alloc_context,
               (unsigned char* buffer, int size, int writable, void* opaque,
                int (*read)(void*, uint8_t*, int), int (*write)(void*, uint8_t*, int),
                int64_t (*seek)(void*, int64_t, int)),
               (buffer, size, writable, opaque, read, write, seek))
AVFORMAT_ENTRY(void, avio_context_free, (AVIOContext** context), (context))
AVFORMAT_ENTRY(AVRational, av_guess_sample_aspect_ratio, (AVFormatContext* context, AVStream* stream, AVFrame* frame),
               (context, stream, frame))

AVCODEC_ENTRY(AVPacket*, av_packet_alloc, (void), ())
AVCODEC_ENTRY(void, av_packet_free, (AVPacket** packet), (packet))
AVCODEC_ENTRY(void, av_packet_unref, (AVPacket* packet), (packet))
AVCODEC_ENTRY(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
AVCODEC_ENTRY(void, avcodec_free_context, (AVCodecContext** context), (context))
AVCODEC_ENTRY(int, avcodec_open2, (AVCodecContext* context, const AVCodec* codec, AVDictionary** options),
              (context, codec, options))
AVCODEC_ENTRY(int, avcodec_parameters_to_context, (AVCodecContext* context, const AVCodecParameters* parameters),
              (context, parameters))
AVCODEC_ENTRY(int, avcodec_send_packet, (AVCodecContext* context, const AVPacket* packet), (context, packet))
AVCODEC_ENTRY(int, avcodec_receive_frame, (AVCodecContext* context, AVFrame* frame), (context, frame))

AVUTIL_ENTRY(AVDictionaryEntry*, av_dict_get,
             (const AVDictionary* dictionary, const char* key, const AVDictionaryEntry* previous, int flags),
             (dictionary, key, previous, flags))
AVUTIL_ENTRY(int, av_dict_set, (AVDictionary** dictionary, const char* key, const char* value, int flags),
             (dictionary, key, value, flags))
AVUTIL_ENTRY(void, av_dict_free, (AVDictionary** dictionary), (dictionary))
AVUTIL_ENTRY(void*, av_malloc, (size_t size), (size))
AVUTIL_ENTRY(void, av_free, (void* pointer), (pointer))
AVUTIL_ENTRY(void, av_freep, (void* pointer), (pointer))
AVUTIL_ENTRY(double, av_display_rotation_get, (const int32_t matrix[9]), (matrix))
AVUTIL_ENTRY(AVFrame*, av_frame_alloc, (void), ())
AVUTIL_ENTRY(void, av_frame_free, (AVFrame** frame), (frame))
AVUTIL_ENTRY(void, av_frame_move_ref, (AVFrame* destination, AVFrame* source), (destination, source))
AVUTIL_ENTRY(void, av_frame_unref, (AVFrame* frame), (frame))
AVUTIL_ENTRY(int64_t, av_rescale_q, (int64_t value, AVRational from, AVRational to), (value, from, to))

SWSCALE_ENTRY(SwsContext*, sws_getContext,
              (int sourceWidth, int sourceHeight, enum AVPixelFormat sourceFormat, int width, int height,
               enum AVPixelFormat format, int flags, SwsFilter* sourceFilter, SwsFilter* filter, const double* parameters),
              (sourceWidth, sourceHeight, sourceFormat, width, height, format, flags, sourceFilter, filter, parameters))
SWSCALE_ENTRY(void, sws_freeContext, (SwsContext* context), (context))
SWSCALE_ENTRY(int, sws_scale,
              (SwsContext* context, const uint8_t* const source[], const int sourceStride[], int sliceY, int sliceHeight,
               uint8_t* const destination[], const int stride[]),
              (context, source, sourceStride, sliceY, sliceHeight, destination, stride))
