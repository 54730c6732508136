// CLetterboxFinder: the rows of the frame that hold the film's picture, found
// from the film itself. A letterboxed film is coded with black bars above and
// below its picture; the finder decodes pictures spread over the set and
// looks for the rows that are not black.
//
// A row is black when its mean luma is at most BLACK_LUMA (on 0..255; video
// black is 16). The mean over a whole row of 720 samples smooths film grain
// and coding noise away, so bars stay well below the threshold, while any
// picture content that is not near-black lifts a row above it. A dark scene
// may darken rows of the picture too, and a title card or burned-in text in
// a bar makes it seem larger: so each picture gives its own rows, and the
// rows that most pictures agree on (within AGREE_ROWS at both edges) win;
// the others are reported. A picture with no row above the threshold (a
// fade to black) does not count.
// A run of at most STRAY_ROWS bright rows set off by black from the rest (a
// line of data or a scratch in a bar) is not the picture.
//
// Not thread-safe: one finder belongs to one thread; the files may be shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "video/videodecoder.h"

class CPreviewFiles;

class CLetterboxFinder {
public:
    static constexpr int BLACK_LUMA = 24;
    static constexpr int STRAY_ROWS = 3;
    static constexpr int DEFAULT_PICTURES = 24;
    // Rows that two pictures may differ by and still agree.
    static constexpr int AGREE_ROWS = 2;

    // One picture's rows, and where it was found: the pack of the set that
    // its decode started from.
    struct Seen {
        int64_t pack = 0;
        int firstRow = 0, lastRow = -1;
    };
    struct Result {
        int firstRow = 0;  // the picture, in rows of a frame of `frameLines`
        int lastRow = -1;
        int decoded = 0;   // pictures that were decoded
        int used = 0;      // of those, not wholly black
        int agreed = 0;    // of those, the ones that decided: the most that agree
        std::vector<Seen> disagreed;  // the others, in the film's order
    };

    // The picture's rows in one luma plane: false when every row is black.
    static bool RowsOf(const uint8_t* luma, int stride, int width, int height, int& first, int& last);
    // The vote over the pictures' rows (firstRow, lastRow, agreed and
    // disagreed of `result`): the picture that most others agree with within
    // AGREE_ROWS at both edges (on a tie the larger one), widened to the rows
    // of those that agree with it.
    static void Decide(const std::vector<Seen>& seen, Result& result);

    // Decodes `pictures` pictures spread evenly over the set, the first and
    // last 2 % of its packs left out (opening titles and end credits): each
    // the first whole picture from an evenly placed pack on, an intra picture
    // after a NAV pack, so one seek and one decode. Rows are given for a
    // frame of `frameLines` lines (a smaller coded picture is scaled to it).
    // `progress` is called before each picture with k of n; when it answers
    // false the search stops. Returns the result; `used` 0 means no picture
    // could be decoded (decoded 0) or every one was black.
    Result Find(const CPreviewFiles& files, int pictures, int frameLines,
                const std::function<bool(int k, int n)>& progress = {});

private:
    CVideoDecoder decoder;
};
