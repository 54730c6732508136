// The test-data generators themselves: the video decodes to the numbered
// pictures it claims, the generated packs sit where the record says.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "fixtures/mpeg2_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/title_set.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using namespace fixtures;

// Decodes an elementary stream through the MPEG-2 parser; the picture
// numbers read back, in display order.
std::vector<int> DecodeNumbers(const std::vector<uint8_t>& es, int* width = nullptr, int* height = nullptr)
{
    std::vector<int> numbers;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&]() {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            numbers.push_back(ReadPictureNumber(frame->data[0], frame->linesize[0], frame->width, frame->height));
            if (width) *width = frame->width;
            if (height) *height = frame->height;
        }
    };
    // The parser may read AV_INPUT_BUFFER_PADDING_SIZE bytes past the end.
    std::vector<uint8_t> padded(es);
    padded.resize(es.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = padded.data();
    int left = static_cast<int>(es.size());
    while (left > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        if (outSize > 0) {
            pkt->data = out;
            pkt->size = outSize;
            avcodec_send_packet(ctx, pkt);
            receive();
        }
    }
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) {
        pkt->data = out;
        pkt->size = outSize;
        avcodec_send_packet(ctx, pkt);
        receive();
    }
    avcodec_send_packet(ctx, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return numbers;
}

// The aspect ratio information of the first sequence header.
int AspectCode(const std::vector<uint8_t>& es)
{
    for (size_t i = 0; i + 8 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) return es[i + 7] >> 4;
    return -1;
}

struct VideoCase {
    bool ntsc, wide, closedGop;
    int gopSize, bFrames;
};

TEST(Mpeg2Encoder, PicturesDecodeToTheirNumbersInEveryFormat)
{
    const VideoCase cases[] = {
        {false, false, true, 12, 2},
        {false, true, false, 12, 2},
        {true, false, false, 15, 2},
        {true, true, true, 6, 0},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "ntsc " << c.ntsc << " wide " << c.wide << " closed " << c.closedGop);
        Mpeg2Options o;
        o.ntsc = c.ntsc;
        o.wide = c.wide;
        o.closedGop = c.closedGop;
        o.gopSize = c.gopSize;
        o.bFrames = c.bFrames;
        o.pictures = 3 * c.gopSize;
        o.firstNumber = 1000;
        const Mpeg2Stream s = EncodeMpeg2(o);
        ASSERT_EQ(s.pictures.size(), size_t(o.pictures));
        EXPECT_EQ(AspectCode(s.bytes), c.wide ? 3 : 2);

        std::vector<int> gopNumbers;
        size_t expectedOffset = 0;
        for (const Mpeg2Picture& p : s.pictures) {
            EXPECT_EQ(p.offset, expectedOffset);
            expectedOffset += p.length;
            if (!p.gopStart) continue;
            gopNumbers.push_back(p.number);
            // A GOP begins with the sequence header: a player can start there.
            ASSERT_LE(p.offset + 4, s.bytes.size());
            EXPECT_EQ(s.bytes[p.offset + 3], 0xB3);
        }
        EXPECT_EQ(expectedOffset, s.bytes.size());
        // A GOP every gopSize pictures; with B pictures and open GOPs the
        // encoder also makes the very last picture an I picture.
        std::vector<int> expected = {1000, 1000 + c.gopSize, 1000 + 2 * c.gopSize};
        if (!c.closedGop && c.bFrames > 0) expected.push_back(1000 + o.pictures - 1);
        EXPECT_EQ(gopNumbers, expected);
        EXPECT_TRUE(s.pictures[0].gopStart);

        int w = 0, h = 0;
        const std::vector<int> numbers = DecodeNumbers(s.bytes, &w, &h);
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, c.ntsc ? 480 : 576);
        ASSERT_EQ(numbers.size(), size_t(o.pictures));
        for (int i = 0; i < o.pictures; ++i) EXPECT_EQ(numbers[i], 1000 + i) << "picture " << i;
    }
}

TEST(Mpeg2Encoder, ReaderRefusesWhatIsNotThePattern)
{
    std::vector<uint8_t> luma(720 * 576, 128);
    EXPECT_EQ(ReadPictureNumber(luma.data(), 720, 720, 576), -1);
    std::fill(luma.begin(), luma.end(), 16);
    EXPECT_EQ(ReadPictureNumber(luma.data(), 720, 720, 576), -1);
    std::fill(luma.begin(), luma.end(), 235);
    EXPECT_EQ(ReadPictureNumber(luma.data(), 720, 720, 576), -1);

    // Drawn at one size, read at another stride; a single flipped block fails the check.
    std::vector<uint8_t> wide(800 * 576);
    DrawPictureNumber(wide.data(), 800, 720, 576, 0xBEEF);
    EXPECT_EQ(ReadPictureNumber(wide.data(), 800, 720, 576), 0xBEEF);
    // Cell 0 spans x 90..179, y 72..179: turn it from white to black or back.
    for (int y = 72; y < 180; ++y)
        for (int x = 90; x < 180; ++x) wide[y * 800 + x] = static_cast<uint8_t>(16 + 235 - wide[y * 800 + x]);
    EXPECT_EQ(ReadPictureNumber(wide.data(), 800, 720, 576), -1);

    // A picture scaled down to a quarter still reads.
    std::vector<uint8_t> big(720 * 576), small(180 * 144);
    DrawPictureNumber(big.data(), 720, 720, 576, 4242);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 180; ++x) small[y * 180 + x] = big[(y * 4) * 720 + x * 4];
    EXPECT_EQ(ReadPictureNumber(small.data(), 180, 180, 144), 4242);
}

}  // namespace
