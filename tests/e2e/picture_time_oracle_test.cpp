// The picture under a caption is the one a player shows at its start: on a
// set whose pictures carry their own number, against libavformat's and
// libavcodec's decode of the same VOB with its timestamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "e2e_util.h"
#include "video/packdemux.h"
#include "video/previewfiles.h"
#include "video/videodecoder.h"

namespace {

using namespace fixtures;

struct PeerPicture {
    int64_t pts = 0;
    int number = 0;
};

// Every picture of the file in presentation order, with its PTS and number.
std::vector<PeerPicture> PeerPictures(const std::string& path, std::string& error)
{
    std::vector<PeerPicture> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("mpeg"), nullptr) < 0) {
        error = "libavformat cannot open " + path;
        return out;
    }
    avformat_find_stream_info(fmt, nullptr);
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = video >= 0 ? avcodec_find_decoder(fmt->streams[video]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[video]->codecpar) < 0 ||
        avcodec_open2(ctx, codec, nullptr) < 0) {
        error = "no video decoder";
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
        return out;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                out.push_back({frame->best_effort_timestamp, ReadFrameNumber(frame->data[0], frame->linesize[0])});
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, packet) >= 0) {
        if (packet->stream_index == video && avcodec_send_packet(ctx, packet) >= 0) take();
        av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

// The number of the picture shown at `pts`: the last one that starts at or
// before it.
int PeerNumberAt(const std::vector<PeerPicture>& pictures, int64_t pts)
{
    int number = -1;
    for (const PeerPicture& p : pictures)
        if (p.pts <= pts) number = p.number;
    return number;
}

int NumberOf(const PictureRef& picture)
{
    return picture ? ReadFrameNumber(picture->data[0], picture->linesize[0]) : -1;
}

// 8 seconds of video in one VOB file, two streams of 8 captions each: PAL
// of I and P pictures, and NTSC with two B pictures between, in open GOPs
// (their first B pictures refer to the GOP before).
std::vector<AuthoringDesc> NumberedDescs()
{
    AuthoringDesc pal;
    pal.seconds = 8;
    pal.spusPerStream = 8;
    pal.chapters = 3;
    pal.videoFilter = FrameNumberFilter();
    AuthoringDesc ntsc = pal;
    ntsc.ntsc = true;
    ntsc.encoderOptions = "-bf 2";
    return {pal, ntsc};
}

TEST(PictureTimeOracle, TheCaptionsPictureIsTheOneShownAtItsStart)
{
  for (const AuthoringDesc& desc : NumberedDescs()) {
    SCOPED_TRACE(desc.name());
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(desc, set);
    ASSERT_EQ(set.vobPaths.size(), 1u);
    std::string error;
    const std::vector<PeerPicture> peer = PeerPictures(set.vobPaths[0], error);
    ASSERT_EQ(error, "");
    ASSERT_GE(peer.size(), 190u);
    // The bars are read back as drawn: the numbers count the pictures.
    for (size_t i = 1; i < peer.size(); ++i) ASSERT_EQ(peer[i].number, peer[i - 1].number + 1) << i;

    const auto catalog = e2e::ScanSet(set.vobPaths);
    ASSERT_EQ(catalog->spuCount.load(), set.spuCount);
    CPreviewFiles files;
    ASSERT_EQ(files.OpenAll(set.vobPaths), 0);
    CVideoDecoder decoder;
    CVideoDecoder firstPictures;
    int elsewhere = 0;
    for (int k = 0; k < catalog->spuCount.load(); ++k) {
        const CSubpic* spu = catalog->Spu(k);
        const TitleTimes t = catalog->TimesOf(spu);
        ASSERT_TRUE(t.known && spu->afterNav) << k;
        const int64_t start = spu->pts + (t.start - t.ptsTime);
        const int expected = PeerNumberAt(peer, start);
        ASSERT_GE(expected, 0) << k;
        const PictureRef picture = decoder.DecodePictureAt(files, spu->vobuPack, start);
        EXPECT_TRUE(decoder.lastPictureAt.found) << k;
        EXPECT_EQ(NumberOf(picture), expected) << "SPU " << k << " at PTS " << start;
        // The first picture of the SPU's own VOBU, as shown before.
        elsewhere += NumberOf(firstPictures.DecodeFirstPicture(files, spu->vobuPack)) != expected;
    }
    EXPECT_GT(elsewhere, catalog->spuCount.load() / 2) << "the VOBU of the packs shows the start's picture";
  }
}

// Every picture's time, asked in order (each decodes on from the one before)
// and backwards (each seeks, across the VOBUs from the last NAV pack), from
// a NAV pack some VOBUs away; a time between two pictures gives the first.
TEST(PictureTimeOracle, EveryPictureAtItsTimeForwardAndBack)
{
  for (const AuthoringDesc& desc : NumberedDescs()) {
    SCOPED_TRACE(desc.name());
    AuthoredSet set;
    E2E_AUTHOR_OR_SKIP(desc, set);
    std::string error;
    const std::vector<PeerPicture> peer = PeerPictures(set.vobPaths[0], error);
    ASSERT_EQ(error, "");
    ASSERT_GE(peer.size(), 190u);
    CPreviewFiles files;
    ASSERT_EQ(files.OpenAll(set.vobPaths), 0);
    // The NAV packs of the set, to start from.
    std::vector<int64_t> navs;
    std::vector<uint8_t> pack(2048);
    for (int64_t i = 0; i < files.TotalPacks(); ++i) {
        NavClock clock;
        if (files.ReadPacks(i, 1, pack.data()) == 1 && ReadNavClock(ByteView{pack.data(), 2048}, clock))
            navs.push_back(i);
    }
    ASSERT_GE(navs.size(), 12u);

    CVideoDecoder decoder;
    int decodedOn = 0;
    const int64_t middle = navs[navs.size() / 2];
    for (size_t i = 0; i < peer.size(); ++i) {
        const int64_t at = peer[i].pts + (i % 3 == 1 ? 1800 : 0);
        const PictureRef picture = decoder.DecodePictureAt(files, middle, at);
        EXPECT_EQ(NumberOf(picture), peer[i].number) << "forward, PTS " << at;
        EXPECT_EQ(decoder.lastPictureAt.pts, peer[i].pts) << at;
        decodedOn += decoder.lastPictureAt.decodedOn;
    }
    EXPECT_GT(decodedOn, static_cast<int>(peer.size()) * 3 / 4);
    for (size_t i = peer.size(); i-- > 0;) {
        if (i % 4 != 0) continue;
        const PictureRef picture = decoder.DecodePictureAt(files, navs.back(), peer[i].pts);
        EXPECT_EQ(NumberOf(picture), peer[i].number) << "backwards, PTS " << peer[i].pts;
        EXPECT_FALSE(decoder.lastPictureAt.decodedOn) << peer[i].pts;
    }
    // A time that no VOBU holds: the first picture from the NAV pack given.
    const PictureRef none = decoder.DecodePictureAt(files, navs[2], peer.back().pts + 90000 * 60);
    EXPECT_FALSE(decoder.lastPictureAt.found);
    CVideoDecoder plain;
    EXPECT_EQ(NumberOf(none), NumberOf(plain.DecodeFirstPicture(files, navs[2])));
  }
}

}  // namespace

