// libavcodec's MPEG-2 decoder behind our own demuxer: from a given pack on,
// the first picture the decoder can show. One decoder belongs to one thread
// at a time (the preview's decoding worker).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
class CPreviewFiles;

using PictureRef = std::shared_ptr<const AVFrame>;

class CVideoDecoder {
public:
    // How far from the given pack a picture is looked for: a GOP of DVD
    // video spans a few hundred packs, garbage must not read a whole disc.
    static constexpr int MAX_SEARCH_PACKS = 4096;

    CVideoDecoder();
    ~CVideoDecoder();
    CVideoDecoder(const CVideoDecoder&) = delete;
    CVideoDecoder& operator=(const CVideoDecoder&) = delete;

    bool Ready() const { return context != nullptr; }

    // The first picture that starts at or after pack `first` and decodes
    // whole: an intra picture with the sequence header before it, so that no
    // half-decoded picture of an open GOP is shown. Null when there is none.
    PictureRef DecodeFirstPicture(const CPreviewFiles& files, int64_t first);

private:
    void Restart();
    bool Feed(const uint8_t* data, int size);
    bool Decode(const uint8_t* data, int size);

    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVFrame* frame = nullptr;
    bool started = false;  // an intra picture has gone to the decoder
    std::vector<uint8_t> packs;
    // One payload at a time, followed by zeroed padding: libavcodec's parser
    // and decoder may read that far past the bytes they are given.
    std::vector<uint8_t> feed;
};
