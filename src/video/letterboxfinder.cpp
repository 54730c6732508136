/*
 * Finds the rows of the film's picture by a vote among sample pictures. Find decodes a picture at
 * each sample position, has RowsOf measure its bright rows, converts them to frame lines and hands
 * the collection to Decide. RowsOf and Decide work on their arguments alone; Find needs the
 * decoder.
 */
#include "video/letterboxfinder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "video/previewfiles.h"

bool CLetterboxFinder::RowsOf(const uint8_t* luma, int stride, int width, int height, int& first, int& last)
{
    if (!luma || width <= 0 || height <= 0) return false;
    // Runs of rows whose mean luma is above BLACK_LUMA.
    std::vector<std::pair<int, int>> runs;
    // Comparing sums saves a division per row: at 720 samples the limit is 24 * 720 = 17280, and a
    // row of exactly that sum is still black.
    const int64_t limit = static_cast<int64_t>(BLACK_LUMA) * width;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = luma + static_cast<int64_t>(y) * stride;
        int64_t sum = 0;
        for (int x = 0; x < width; ++x) sum += row[x];
        if (sum <= limit) continue;
        if (!runs.empty() && runs.back().second == y - 1) runs.back().second = y;
        else runs.emplace_back(y, y);
    }
    // These values remain when no run is long enough, so the rows may be used only after a true
    // return.
    first = INT_MAX;
    last = -1;
    for (const auto& [a, b] : runs) {
        // Rows 10..12 are dropped, rows 10..13 count. Black gaps between the runs kept fall inside
        // the range.
        if (b - a + 1 <= STRAY_ROWS) continue;
        first = std::min(first, a);
        last = std::max(last, b);
    }
    return last >= 0;
}

CLetterboxFinder::Result CLetterboxFinder::Find(const CPreviewFiles& files, int pictures, int frameLines,
                                                const std::function<bool(int k, int n)>& progress)
{
    Result result;
    const int64_t total = files.TotalPacks();
    if (total <= 0 || pictures <= 0 || frameLines <= 0) return result;
    // With 1000 packs, skip is 20 and span 960; 24 pictures then sit 40 packs apart, from pack 40
    // to pack 960.
    const int64_t skip = total * 2 / 100;
    const int64_t span = std::max<int64_t>(1, total - 2 * skip);
    std::vector<Seen> seen;
    for (int k = 0; k < pictures; ++k) {
        // Stopping early still lets the pictures gathered so far vote.
        if (progress && !progress(k, pictures)) break;
        // The middle of the k-th of n equal parts.
        const int64_t pack = skip + span * (2 * k + 1) / (2 * static_cast<int64_t>(pictures));
        const PictureRef picture = decoder.DecodeFirstPicture(files, pack);
        if (!picture) continue;
        ++result.decoded;
        int a = 0, b = 0;
        if (!RowsOf(picture->data[0], picture->linesize[0], picture->width, picture->height, a, b)) continue;
        // A coded picture of fewer lines (352 x 288) is shown over the frame.
        if (picture->height != frameLines) {
            // The last row is scaled by its lower edge, so that all its lines are covered: of 288
            // lines shown on 576, rows 36..251 become 72..503.
            a = a * frameLines / picture->height;
            b = (b + 1) * frameLines / picture->height - 1;
        }
        seen.push_back({pack, a, b});
    }
    result.used = static_cast<int>(seen.size());
    Decide(seen, result);
    return result;
}

void CLetterboxFinder::Decide(const std::vector<Seen>& seen, Result& result)
{
    result.firstRow = 0;
    result.lastRow = -1;
    result.agreed = 0;
    result.disagreed.clear();
    if (seen.empty()) return;
    auto agree = [](const Seen& x, const Seen& y) {
        return std::abs(x.firstRow - y.firstRow) <= AGREE_ROWS && std::abs(x.lastRow - y.lastRow) <= AGREE_ROWS;
    };
    // Some dozens of pictures (at most 1000): every pair is cheap.
    size_t best = 0;
    int most = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        int n = 0;
        // Each picture also agrees with itself, so the winner has at least one vote.
        for (const Seen& other : seen) n += agree(seen[i], other);
        const int size = seen[i].lastRow - seen[i].firstRow;
        // Agreement does not carry over: with first rows 70, 72 and 74 and equal last rows, only
        // 72 agrees with both others and wins with three votes.
        if (n > most || (n == most && size > seen[best].lastRow - seen[best].firstRow)) {
            most = n;
            best = i;
        }
    }
    int first = INT_MAX, last = -1;
    for (const Seen& s : seen) {
        if (!agree(seen[best], s)) {
            result.disagreed.push_back(s);
            continue;
        }
        // Widening to the whole group gives first row 70 in that case, so no agreeing picture is
        // cropped.
        first = std::min(first, s.firstRow);
        last = std::max(last, s.lastRow);
    }
    result.firstRow = first;
    result.lastRow = last;
    result.agreed = most;
}
