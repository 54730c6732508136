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

constexpr int64_t PTS_MASK = (int64_t{1} << 33) - 1;
// VOBUs walked from the one given to the one that holds a time: an SPU's
// packs lie a few VOBUs before its time at most.
constexpr int MAX_VOBU_STEPS = 32;
// A request for a time this far after the picture held decodes on from it;
// a later one seeks (a GOP decodes faster than the pictures between).
constexpr int64_t DECODE_ON_TICKS = 45000;

// a - b on the 33-bit PTS clock, the short way round.
int64_t PtsDiff(int64_t a, int64_t b)
{
    int64_t d = (a - b) & PTS_MASK;
    return d > PTS_MASK / 2 ? d - PTS_MASK - 1 : d;
}

void FreeFrame(const AVFrame* f)
{
    AVFrame* p = const_cast<AVFrame*>(f);
    av_frame_free(&p);
}

// Whether a sequence header (start code 00 00 01 B3) comes before the first
// picture (00 00 01 00) of a parsed packet.
bool SequenceHeaderFirst(const uint8_t* data, int size)
{
    for (int i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (data[i + 3] == 0xB3) return true;
        if (data[i + 3] == 0x00) return false;
    }
    return false;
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
    : runPacks(static_cast<size_t>(READ_PACKS) * 2048),
      packs(static_cast<size_t>(READ_PACKS) * 2048),
      feed(2048 + AV_INPUT_BUFFER_PADDING_SIZE, 0)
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
    run = Run{};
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

// One parsed picture. Pictures before the first intra picture with its
// sequence header cannot be shown whole and are skipped: the decoder keeps
// the last sequence header it saw across a flush, and would decode an intra
// picture without one by that of an earlier search, so that the same place
// gave a picture or none by what was decoded before. Once the intra picture
// is in, a null packet makes the decoder give it out at once instead of
// waiting for the next one.
bool CVideoDecoder::Decode(const uint8_t* data, int size)
{
    if (!started) {
        if (parser->pict_type != AV_PICTURE_TYPE_I || !SequenceHeaderFirst(data, size)) return false;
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

bool CVideoDecoder::ReadNav(const CPreviewFiles& files, int64_t index, NavClock& out)
{
    if (index < 0 || index >= files.TotalPacks() || files.ReadPacks(index, 1, packs.data()) != 1) return false;
    return ReadNavClock(ByteView{packs.data(), 2048}, out);
}

// The NAV pack after the one at `index`: where its vobu_ea says, else the
// next one found; -1 when none lies within MAX_SEARCH_PACKS.
int64_t CVideoDecoder::NextNav(const CPreviewFiles& files, int64_t index, const NavClock& at, NavClock& out)
{
    if (at.endAddress > 0 && at.endAddress < MAX_SEARCH_PACKS && ReadNav(files, index + at.endAddress + 1, out))
        return index + at.endAddress + 1;
    const int64_t end = std::min<int64_t>(files.TotalPacks(), index + 1 + MAX_SEARCH_PACKS);
    for (int64_t from = index + 1; from < end;) {
        const int n = files.ReadPacks(from, static_cast<int>(std::min<int64_t>(READ_PACKS, end - from)), packs.data());
        if (n <= 0) break;
        for (int i = 0; i < n; ++i)
            if (ReadNavClock(ByteView{packs.data() + static_cast<size_t>(i) * 2048, 2048}, out)) return from + i;
        from += n;
    }
    return -1;
}

int64_t CVideoDecoder::PreviousNav(const CPreviewFiles& files, int64_t index, NavClock& out)
{
    const int64_t stop = std::max<int64_t>(0, index - MAX_SEARCH_PACKS);
    for (int64_t high = std::min(index, files.TotalPacks()); high > stop;) {
        const int64_t low = std::max<int64_t>(stop, high - READ_PACKS);
        const int count = static_cast<int>(high - low);
        if (files.ReadPacks(low, count, packs.data()) != count) break;
        for (int i = count - 1; i >= 0; --i)
            if (ReadNavClock(ByteView{packs.data() + static_cast<size_t>(i) * 2048, 2048}, out)) return low + i;
        high = low;
    }
    return -1;
}

// The NAV pack of the VOBU whose span holds `pts`, walking from `nav` in one
// direction within its VOB ID while the spans go that way; -1 when none.
int64_t CVideoDecoder::FindVobu(const CPreviewFiles& files, int64_t nav, int64_t pts, NavClock& out)
{
    NavClock clock;
    if (!ReadNav(files, nav, clock)) return -1;
    int direction = 0;
    for (int step = 0; step < MAX_VOBU_STEPS; ++step) {
        const bool after = PtsDiff(pts, clock.endPtm) >= 0;
        if (PtsDiff(pts, clock.startPtm) >= 0 && !after) {
            out = clock;
            return nav;
        }
        // A time between two spans, or spans that do not follow each other,
        // hold no answer.
        if (direction == (after ? -1 : 1)) return -1;
        direction = after ? 1 : -1;
        NavClock other;
        const int64_t next = after ? NextNav(files, nav, clock, other) : PreviousNav(files, nav, other);
        if (next < 0 || other.vobId != clock.vobId ||
            (after ? PtsDiff(other.startPtm, clock.startPtm) <= 0 : PtsDiff(other.startPtm, clock.startPtm) >= 0))
            return -1;
        nav = next;
        clock = other;
    }
    return -1;
}

bool CVideoDecoder::StartRun(const CPreviewFiles& files, int64_t nav, const NavClock& clock)
{
    Restart();
    if (!parser) return false;
    run.files = &files;
    run.vobId = clock.vobId;
    run.feedAt = nav;
    run.nextPts = clock.startPtm;
    return true;
}

PictureRef CVideoDecoder::DecodePictureAt(const CPreviewFiles& files, int64_t nav, int64_t pts)
{
    lastPictureAt = PictureAtReport{};
    if (!context) return nullptr;
    pts &= PTS_MASK;
    NavClock clock;
    const int64_t vobu = FindVobu(files, nav, pts, clock);
    if (vobu < 0) return DecodeFirstPicture(files, nav);
    lastPictureAt.found = true;
    lastPictureAt.vobuNav = vobu;
    const bool onward = run.files == &files && run.vobId == clock.vobId && run.current.picture &&
                        PtsDiff(pts, run.current.pts) >= 0 && PtsDiff(pts, run.current.pts) < DECODE_ON_TICKS;
    lastPictureAt.decodedOn = onward;
    if (!onward && !StartRun(files, vobu, clock)) return nullptr;
    bool beforeFirst = false;
    PictureRef picture = RunTo(files, pts, beforeFirst);
    if (beforeFirst) {
        // The time falls on the pictures that an open GOP shows before its
        // intra picture: they decode whole from the VOBU before on.
        NavClock before;
        const int64_t previous = PreviousNav(files, vobu, before);
        if (previous >= 0 && before.vobId == clock.vobId && StartRun(files, previous, before)) {
            lastPictureAt.decodedOn = false;
            PictureRef again = RunTo(files, pts, beforeFirst);
            if (again) picture = again;
        }
    }
    lastPictureAt.pts = picture ? run.current.pts : -1;
    return picture;
}

// Takes the run's pictures in order until one spans `pts`; the picture that
// spans it, or the last one before it when a gap follows. beforeFirst: the
// first whole picture of the run comes after `pts` (it is given).
PictureRef CVideoDecoder::RunTo(const CPreviewFiles& files, int64_t pts, bool& beforeFirst)
{
    beforeFirst = false;
    const int64_t end = std::min<int64_t>(files.TotalPacks(), run.feedAt + MAX_SEARCH_PACKS);
    bool drained = false;
    for (;;) {
        while (!run.ahead.empty()) {
            HeldPicture& next = run.ahead.front();
            if (PtsDiff(next.pts, pts) > 0) {
                if (run.current.picture) return run.current.picture;
                // Nothing at or before the time: the first picture there is.
                beforeFirst = true;
                run.current = std::move(next);
                run.ahead.pop_front();
                return run.current.picture;
            }
            run.current = std::move(next);
            run.ahead.pop_front();
            if (PtsDiff(pts, run.current.end) < 0) return run.current.picture;
        }
        if (drained) break;
        if (run.feedAt >= end) {
            // The end of the data, or of the search: what the parser and
            // the decoder still hold comes out, and the run ends with it.
            FeedRun(nullptr, 0, AV_NOPTS_VALUE);
            avcodec_send_packet(context, nullptr);
            TakeRunPictures();
            drained = true;
            continue;
        }
        if (run.blockStart < 0 || run.feedAt < run.blockStart || run.feedAt >= run.blockStart + run.blockCount) {
            run.blockStart = run.feedAt;
            run.blockCount = files.ReadPacks(run.feedAt, static_cast<int>(std::min<int64_t>(READ_PACKS, end - run.feedAt)),
                                             runPacks.data());
            if (run.blockCount <= 0) {
                run.blockStart = -1;
                run.feedAt = end;
                continue;
            }
        }
        const ByteView pack{runPacks.data() + static_cast<size_t>(run.feedAt - run.blockStart) * 2048, 2048};
        ++run.feedAt;
        VideoPayload payloads[8];
        const int count = FindVideoPayloads(pack, payloads, 8);
        for (int k = 0; k < count; ++k) {
            const size_t size = std::min<size_t>(payloads[k].size, 2048);
            std::memcpy(feed.data(), pack.data + payloads[k].offset, size);
            std::memset(feed.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            FeedRun(feed.data(), static_cast<int>(size), payloads[k].pts >= 0 ? payloads[k].pts : AV_NOPTS_VALUE);
        }
    }
    // The data ended: the decoder cannot go on from here.
    PictureRef last = run.current.picture;
    if (!last) beforeFirst = false;
    run.files = nullptr;
    return last;
}

// Parses `size` bytes of the run (0: the end of the data), each PES packet's
// PTS with them, and sends each picture the parser completes.
void CVideoDecoder::FeedRun(const uint8_t* data, int size, int64_t pts)
{
    do {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, context, &out, &outSize, data, size, pts, AV_NOPTS_VALUE, 0);
        if (used < 0) return;
        data += used;
        size -= used;
        // The parser keeps the PTS with the bytes it came with: it goes to
        // the first picture that starts in them, and is given once.
        pts = AV_NOPTS_VALUE;
        if (outSize > 0) SendToRun(out, outSize);
        if (used == 0 && outSize == 0) break;
    } while (size > 0);
}

void CVideoDecoder::SendToRun(const uint8_t* data, int size)
{
    // As in Decode: a run starts at an intra picture with its own sequence header.
    if (!started) {
        if (parser->pict_type != AV_PICTURE_TYPE_I || !SequenceHeaderFirst(data, size)) return;
        started = true;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    packet->data = const_cast<uint8_t*>(data);
    packet->size = size;
    packet->pts = parser->pts;
    const int sent = avcodec_send_packet(context, packet);
    av_packet_free(&packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        started = false;  // a broken picture: on from the next intra picture
        return;
    }
    TakeRunPictures();
}

// Every picture the decoder has ready, with its PTS (or the end of the one
// before when the stream gave it none) and duration, into run.ahead. Until
// the run's first intra picture comes out, the pictures before it (an open
// GOP's, decoded without their reference) are dropped.
void CVideoDecoder::TakeRunPictures()
{
    while (avcodec_receive_frame(context, frame) == 0) {
        ++lastPictureAt.pictures;
        const bool intra = frame->pict_type == AV_PICTURE_TYPE_I;
        if (!run.seenIntra && !intra) {
            av_frame_unref(frame);
            continue;
        }
        run.seenIntra = true;
        HeldPicture held;
        held.pts = frame->pts != AV_NOPTS_VALUE ? (frame->pts & PTS_MASK) : run.nextPts;
        const AVRational rate = context->framerate;
        const int64_t frameTicks = rate.num > 0 && rate.den > 0 ? 90000LL * rate.den / rate.num : 3600;
        held.end = (held.pts + frameTicks * (2 + frame->repeat_pict) / 2) & PTS_MASK;
        held.intra = intra;
        run.nextPts = held.end;
        AVFrame* picture = av_frame_clone(frame);
        av_frame_unref(frame);
        if (!picture) continue;
        held.picture = PictureRef(picture, FreeFrame);
        run.ahead.push_back(std::move(held));
    }
}
