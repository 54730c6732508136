#include "video/videodecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "video/packdemux.h"
#include "video/previewfiles.h"

namespace {

constexpr int READ_PACKS = 32;  // packs per read

void FreeFrame(const AVFrame* f)
{
    AVFrame* p = const_cast<AVFrame*>(f);
    av_frame_free(&p);
}

// Every picture buffer starts black: libavcodec reuses its buffers and does
// not write the macroblocks of a damaged picture that it could not decode,
// which would otherwise show whatever an earlier picture left there, so
// that the same place gave another picture each time.
int BlackBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    const int r = avcodec_default_get_buffer2(context, frame, flags);
    if (r < 0) return r;
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
        const int rows = plane == 0 || !format ? frame->height : AV_CEIL_RSHIFT(frame->height, format->log2_chroma_h);
        std::memset(frame->data[plane], plane == 0 ? 16 : 128, static_cast<size_t>(frame->linesize[plane]) * rows);
    }
    return 0;
}

}  // namespace

CVideoDecoder::CVideoDecoder()
    : packs(static_cast<size_t>(READ_PACKS) * 2048), feed(2048 + AV_INPUT_BUFFER_PADDING_SIZE, 0)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec) return;
    context = avcodec_alloc_context3(codec);
    if (context) {
        context->get_buffer2 = BlackBuffer;
        // BlackBuffer may be called from libavcodec's threads; later versions
        // take every callback as such.
#if LIBAVCODEC_VERSION_MAJOR < 60
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    }
    frame = av_frame_alloc();
    if (!context || !frame || avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        av_frame_free(&frame);
    }
}

CVideoDecoder::~CVideoDecoder()
{
    if (parser) av_parser_close(parser);
    avcodec_free_context(&context);
    av_frame_free(&frame);
}

// Before each seek: flush the decoder and take a fresh parser, or the parser's
// buffered bytes of the old place end up in the first picture of the new one.
void CVideoDecoder::Restart()
{
    avcodec_flush_buffers(context);
    if (parser) av_parser_close(parser);
    parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    started = false;
}

PictureRef CVideoDecoder::DecodeFirstPicture(const CPreviewFiles& files, int64_t first)
{
    if (!context) return nullptr;
    Restart();
    if (!parser) return nullptr;
    const int64_t end = std::min<int64_t>(files.TotalPacks(), first + MAX_SEARCH_PACKS);
    bool got = false;
    for (int64_t at = first; at < end && !got;) {
        const int n = files.ReadPacks(at, static_cast<int>(std::min<int64_t>(READ_PACKS, end - at)), packs.data());
        if (n <= 0) break;
        for (int i = 0; i < n && !got; ++i) {
            VideoPayload payloads[8];
            const ByteView pack{packs.data() + static_cast<size_t>(i) * 2048, 2048};
            const int count = FindVideoPayloads(pack, payloads, 8);
            for (int k = 0; k < count && !got; ++k) {
                // A payload lies within its pack; a longer one before it may
                // have left bytes where the padding goes.
                const size_t size = std::min<size_t>(payloads[k].size, 2048);
                std::memcpy(feed.data(), pack.data + payloads[k].offset, size);
                std::memset(feed.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
                got = Feed(feed.data(), static_cast<int>(size));
            }
        }
        at += n;
    }
    // The end of the data: the parser still holds the last picture.
    if (!got) got = Feed(nullptr, 0);
    if (!got) return nullptr;
    AVFrame* picture = av_frame_clone(frame);
    av_frame_unref(frame);
    if (!picture) return nullptr;
    return PictureRef(picture, FreeFrame);
}

// Parses `size` bytes (0: the end of the data); true once a picture is out.
bool CVideoDecoder::Feed(const uint8_t* data, int size)
{
    do {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used =
            av_parser_parse2(parser, context, &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) return false;
        data += used;
        size -= used;
        if (outSize > 0 && Decode(out, outSize)) return true;
        if (used == 0 && outSize == 0) break;
    } while (size > 0);
    return false;
}

// One parsed picture. Pictures before the first intra picture cannot be
// shown whole and are skipped. Once the intra picture is in, a null packet
// makes the decoder give it out at once instead of waiting for the next one.
bool CVideoDecoder::Decode(const uint8_t* data, int size)
{
    if (!started) {
        if (parser->pict_type != AV_PICTURE_TYPE_I) return false;
        started = true;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    packet->data = const_cast<uint8_t*>(data);
    packet->size = size;
    const int sent = avcodec_send_packet(context, packet);
    av_packet_free(&packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        // A broken picture: look for the next intra picture.
        started = false;
        return false;
    }
    if (avcodec_receive_frame(context, frame) == 0) return true;
    avcodec_send_packet(context, nullptr);
    if (avcodec_receive_frame(context, frame) == 0) return true;
    // Drained without a picture (no sequence header yet, or damage): the
    // decoder must be flushed before it takes more.
    avcodec_flush_buffers(context);
    started = false;
    return false;
}
