/*
 * Runs FFmpeg's demuxers and DVD subtitle decoder over the same input as the code under test and
 * copies the results into plain structs, so no FFmpeg type reaches the callers. One path only
 * demuxes a program stream into raw SPUs; the other two end in DecodeIn, which needs an opened
 * decoder context and leaves its ownership with the caller. PeerDecode opens a new decoder for
 * each SPU, while ReadSubtitleStreams keeps one per stream for the whole file. Failure to open an
 * input is reported through `error`, a failed decode only through `found` staying false.
 */
#include "peer_oracle.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace e2e {

std::vector<DemuxedSpu> DemuxSubpictures(const std::vector<std::string>& paths, std::string& error)
{
    std::vector<DemuxedSpu> out;
    // The concat protocol joins the files, so an SPU split over two of them
    // reaches the demuxer whole.
    std::string url = "concat:";
    // The separator goes before every path but the first, so two files give "concat:a|b".
    for (size_t i = 0; i < paths.size(); ++i) url += (i ? "|" : "") + paths[i];
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, url.c_str(), av_find_input_format("mpeg"), nullptr) < 0) {
        error = "libavformat cannot open " + url;
        return out;
    }
    // Streams appear as the demuxer meets them; no probing needed.
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const AVStream* st = fmt->streams[pkt->stream_index];
        // DVD subpicture substream ids run from 0x20 to 0x3F, so id 0x23 becomes stream 3.
        if (st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE && st->id >= 0x20 && st->id <= 0x3F) {
            DemuxedSpu s;
            s.stream = st->id - 0x20;
            s.pos = pkt->pos;
            // The bytes are copied because av_packet_unref below releases the packet's buffer.
            s.bytes.assign(pkt->data, pkt->data + pkt->size);
            out.push_back(std::move(s));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

namespace {

// The decode of one SPU by an open DVD subtitle decoder.
PeerBitmap DecodeIn(AVCodecContext* ctx, const std::vector<uint8_t>& spu)
{
    PeerBitmap out;
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> data(spu);
    // libavcodec may read past the end of its input, so zeroed padding follows the SPU; pkt->size
    // leaves it out.
    data.resize(spu.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = data.data();
    pkt->size = static_cast<int>(spu.size());
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_decode_subtitle2(ctx, &sub, &got, pkt) >= 0 && got && sub.num_rects > 0) {
        const AVSubtitleRect* r = sub.rects[0];
        out.found = true;
        out.startMs = sub.start_display_time;
        out.endMs = sub.end_display_time;
        out.forced = (r->flags & AV_SUBTITLE_FLAG_FORCED) != 0;
        out.x = r->x;
        out.y = r->y;
        out.w = r->w;
        out.h = r->h;
        // data[1] holds the colours as 32-bit values, one per pixel code; with fewer than four the
        // palette stays all zero.
        if (r->nb_colors >= 4) std::memcpy(out.palette, r->data[1], sizeof out.palette);
        out.codes.resize(static_cast<size_t>(r->w) * r->h);
        // Rows lie linesize[0] bytes apart in the source, which may exceed w, but are packed
        // without gaps in codes.
        for (int y = 0; y < r->h; ++y)
            for (int x = 0; x < r->w; ++x) out.codes[static_cast<size_t>(y) * r->w + x] = r->data[0][y * r->linesize[0] + x];
    }
    if (got) avsubtitle_free(&sub);
    av_packet_free(&pkt);
    return out;
}

}  // namespace

PeerBitmap PeerDecode(const std::vector<uint8_t>& spu, const std::string& ifoPath, const std::string& colours)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVDictionary* options = nullptr;
    if (!ifoPath.empty()) av_dict_set(&options, "ifo_palette", ifoPath.c_str(), 0);
    if (!colours.empty()) av_dict_set(&options, "palette", colours.c_str(), 0);
    const int opened = avcodec_open2(ctx, codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether or
    // not opening succeeded.
    av_dict_free(&options);
    PeerBitmap out;
    if (opened >= 0) out = DecodeIn(ctx, spu);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<PeerStream> ReadSubtitleStreams(const std::string& path, std::string& error)
{
    std::vector<PeerStream> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        error = "libavformat cannot open " + path;
        return out;
    }
    std::vector<AVCodecContext*> decoders(fmt->nb_streams, nullptr);
    // Streams of video, subtitle, audio, subtitle give -1, 0, -1, 1.
    std::vector<int> index(fmt->nb_streams, -1);  // into out
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE) continue;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
        decoders[i] = avcodec_alloc_context3(codec);
        if (avcodec_parameters_to_context(decoders[i], st->codecpar) < 0 ||
            avcodec_open2(decoders[i], codec, nullptr) < 0)
            error = "libavcodec cannot open the decoder of stream " + std::to_string(i);
        const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
        index[i] = static_cast<int>(out.size());
        // The decoder takes the picture size from the header (the .idx's "size:").
        out.push_back({language ? language->value : "", decoders[i]->width, decoders[i]->height, {}});
    }
    AVPacket* pkt = av_packet_alloc();
    // A decoder that failed to open has set `error`, which skips reading but still reaches the
    // cleanup; `error` must therefore be empty on entry.
    while (error.empty() && av_read_frame(fmt, pkt) >= 0) {
        const unsigned i = static_cast<unsigned>(pkt->stream_index);
        // The demuxer can add streams while reading, so an index may lie beyond the decoders made
        // at opening.
        if (i < decoders.size() && decoders[i]) {
            PeerSubtitle sub;
            // With a 1/90000 time base, a PTS of 180000 becomes 2000 ms.
            sub.ms = av_rescale_q(pkt->pts, fmt->streams[i]->time_base, AVRational{1, 1000});
            sub.bytes.assign(pkt->data, pkt->data + pkt->size);
            sub.bitmap = DecodeIn(decoders[i], sub.bytes);
            out[static_cast<size_t>(index[i])].packets.push_back(std::move(sub));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (AVCodecContext*& ctx : decoders) avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    if (!error.empty()) out.clear();
    return out;
}

}  // namespace e2e
