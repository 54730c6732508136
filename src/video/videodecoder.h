// libavcodec's MPEG-2 decoder behind our own demuxer: from a given pack on,
// the first picture the decoder can show. One decoder belongs to one thread
// at a time (the preview's decoding worker).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
class CPreviewFiles;
struct NavClock;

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

    // The picture a player shows at `pts` (the PES clock): the VOBU whose
    // span holds it is looked for from the NAV pack `nav` on (the VOBU
    // before or after it, within its VOB ID) and decoded from its intra
    // picture on, up to the picture whose span holds `pts`. A request for a
    // time shortly after the last one's decodes on from there. Where no VOBU
    // near `nav` gives a span that holds `pts` (NAV packs without a clock),
    // the first picture from `nav` on, as DecodeFirstPicture gives it.
    PictureRef DecodePictureAt(const CPreviewFiles& files, int64_t nav, int64_t pts);

    // How the last DecodePictureAt went, for tests and benchmarks.
    struct PictureAtReport {
        bool found = false;      // a VOBU's span held the time
        bool decodedOn = false;  // from the picture of the request before
        int64_t vobuNav = -1;    // the NAV pack of that VOBU
        int64_t pts = -1;        // the PTS of the picture given
        int pictures = 0;        // pictures the decoder gave for it
    };
    PictureAtReport lastPictureAt;

private:
    struct HeldPicture {
        PictureRef picture;
        int64_t pts = 0;
        int64_t end = 0;  // pts + its duration
        bool intra = false;
    };
    // A decode that goes on from one request to the next.
    struct Run {
        const CPreviewFiles* files = nullptr;  // null: no run
        uint16_t vobId = 0;
        int64_t feedAt = 0;                    // next pack to feed
        int64_t nextPts = -1;                  // of a picture without one
        bool seenIntra = false;                // an intra picture came out
        HeldPicture current;                   // the last picture taken
        std::deque<HeldPicture> ahead;         // out of the decoder, not yet taken
        int64_t blockStart = -1;               // packs read into runPacks
        int blockCount = 0;
    };
    bool ReadNav(const CPreviewFiles& files, int64_t index, NavClock& out);
    int64_t NextNav(const CPreviewFiles& files, int64_t index, const NavClock& at, NavClock& out);
    int64_t PreviousNav(const CPreviewFiles& files, int64_t index, NavClock& out);
    int64_t FindVobu(const CPreviewFiles& files, int64_t nav, int64_t pts, NavClock& out);
    bool StartRun(const CPreviewFiles& files, int64_t nav, const NavClock& clock);
    PictureRef RunTo(const CPreviewFiles& files, int64_t pts, bool& beforeFirst);
    void FeedRun(const uint8_t* data, int size, int64_t pts);
    void SendToRun(const uint8_t* data, int size);
    void TakeRunPictures();

    Run run;
    std::vector<uint8_t> runPacks;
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
