// The command edits on a real set, saved and read back by the peer decoder:
// forced display, horizontal position, colours and contrasts as libavcodec
// reports them, and on disk only the edited command bytes differ. Undo gives
// back the original files byte for byte, after several saves and after a
// save that failed half way.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <utility>

#include "catalog/subpiccatalog.h"
#include "common/packio.h"
#include "e2e_util.h"
#include "fixtures/test_util.h"
#include "peer_oracle.h"

namespace {

using namespace fixtures;
using FileBytes = std::vector<std::vector<uint8_t>>;
using Place = std::pair<int, int64_t>;  // file, byte

FileBytes ReadAll(const std::vector<std::string>& paths)
{
    FileBytes all;
    for (const auto& p : paths) all.push_back(e2e::ReadFile(p));
    return all;
}

std::set<Place> Differences(const FileBytes& a, const FileBytes& b)
{
    std::set<Place> out;
    for (size_t f = 0; f < a.size(); ++f)
        for (size_t i = 0; i < a[f].size() && i < b[f].size(); ++i)
            if (a[f][i] != b[f][i]) out.insert({static_cast<int>(f), static_cast<int64_t>(i)});
    return out;
}

int FileIndex(const CSubpicCatalog& c, FILE* f)
{
    for (int i = 0; i < c.fileCount; ++i)
        if (c.files[i] == f) return i;
    return -1;
}

// The file places of bytes [from, from + count) after the code byte of
// `code` in the SPU's first sequence (from 0: the code byte itself).
void AddCommandBytes(const CSubpicCatalog& c, const CSubpic& spu, uint8_t code, int from, int count,
                     std::set<Place>& out)
{
    int k = spu.FindCommand(code, 0);
    if (code == CMD_START && k < 0) k = spu.FindCommand(CMD_FORCED_START, 0);
    ASSERT_GE(k, 0) << "no command " << int(code);
    for (int i = from; i < from + count; ++i) {
        int pack = -1;
        const int64_t pos = e2e::FilePosition(spu, k + i, &pack);
        ASSERT_GE(pos, 0);
        out.insert({FileIndex(c, spu.packFile[pack]), pos});
    }
}

// 16 distinct colours: entry i is red 16 i + 5, green 200 - i, blue i, so
// each code's colour tells its colour index.
uint32_t Entry(int i) { return static_cast<uint32_t>((16 * i + 5) << 16 | (200 - i) << 8 | i); }

std::string Colours()
{
    std::string text;
    char entry[16];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(entry, sizeof entry, "%s%06x", i ? "," : "", Entry(i));
        text += entry;
    }
    return text;
}

struct PeerView {
    e2e::PeerBitmap bitmap;
    int colorIndex[4] = {-1, -1, -1, -1};  // by pixel code
    int alpha[4] = {};
};

// The peer's view of every SPU, in catalog order.
std::vector<PeerView> PeerViews(const CSubpicCatalog& c)
{
    std::vector<PeerView> out;
    for (int k = 0; k < c.spuCount.load(); ++k) {
        PeerView v;
        v.bitmap = e2e::PeerDecode(e2e::Bytes(*c.Spu(k)), "", Colours());
        for (int code = 0; code < 4; ++code) {
            v.alpha[code] = static_cast<int>(v.bitmap.palette[code] >> 24);
            for (int i = 0; i < 16; ++i)
                if ((v.bitmap.palette[code] & 0xFFFFFF) == Entry(i)) v.colorIndex[code] = i;
        }
        out.push_back(v);
    }
    return out;
}

struct FaultGuard {
    ~FaultGuard() { g_packWriteFault = nullptr; }
};

}  // namespace

TEST(EditUndoOracle, EveryEditReadsBackThroughThePeerAndUndoRestoresTheFiles)
{
    AuthoredSet cached;
    E2E_AUTHOR_OR_SKIP(AuthoringDesc{}, cached);
    const std::string dir = test_util::ScratchDir("e2e_edit_undo");
    const AuthoredSet set = CopyAuthoredSet(cached, dir + "/set");
    const FileBytes original = ReadAll(set.vobPaths);

    auto catalog = e2e::ScanSet(set.vobPaths, true);
    catalog->undoRoot = dir + "/journal";
    const int n = catalog->spuCount.load();
    ASSERT_EQ(n, set.spuCount);
    const std::vector<PeerView> before = PeerViews(*catalog);
    for (const auto& b : before) {
        ASSERT_TRUE(b.bitmap.found);
        ASSERT_FALSE(b.bitmap.forced);
        for (int c = 0; c < 4; ++c) ASSERT_GE(b.colorIndex[c], 0);
    }

    // Save 1: each SPU gets one kind of edit, by its number.
    const uint8_t colors[4] = {9, 7, 4, 1}, contrasts[4] = {15, 12, 9, 0};
    std::set<Place> allowed;
    std::vector<int> shift(n, 0);
    for (int k = 0; k < n; ++k) {
        CSubpic* spu = catalog->Spu(k);
        switch (k % 4) {
        case 0:
            ASSERT_EQ(spu->SetForced(true), 0);
            AddCommandBytes(*catalog, *spu, CMD_START, 0, 1, allowed);
            break;
        case 1:
            shift[k] = k % 8 == 1 ? 23 : -17;  // any amount, odd ones too
            ASSERT_EQ(spu->MoveRight(shift[k]), 0);
            AddCommandBytes(*catalog, *spu, CMD_SET_DISPLAY_AREA, 1, 3, allowed);
            break;
        case 2:
            ASSERT_EQ(spu->SetColors(colors), 0);
            AddCommandBytes(*catalog, *spu, CMD_SET_COLOR, 1, 2, allowed);
            break;
        default:
            ASSERT_EQ(spu->SetContrasts(contrasts), 0);
            AddCommandBytes(*catalog, *spu, CMD_SET_CONTRAST, 1, 2, allowed);
            break;
        }
    }
    int written = 0, failed = 0;
    ASSERT_EQ(catalog->SaveModified(&written, &failed), 0);
    ASSERT_EQ(written, n);
    const FileBytes saved1 = ReadAll(set.vobPaths);
    const auto changed = Differences(original, saved1);
    EXPECT_FALSE(changed.empty());
    for (const Place& at : changed) EXPECT_TRUE(allowed.count(at)) << "file " << at.first << " byte " << at.second;

    // What the peer reads from the files now.
    {
        auto again = e2e::ScanSet(set.vobPaths);
        ASSERT_EQ(again->spuCount.load(), n);
        const std::vector<PeerView> after = PeerViews(*again);
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(testing::Message() << "SPU " << k);
            const e2e::PeerBitmap &b = before[k].bitmap, &a = after[k].bitmap;
            ASSERT_TRUE(a.found);
            EXPECT_EQ(a.forced, k % 4 == 0);
            if (a.forced) {
                // The peer leaves a forced SPU's rectangle uncropped: the
                // cropped picture of before lies inside it, unchanged.
                ASSERT_LE(a.x, b.x);
                ASSERT_LE(a.y, b.y);
                ASSERT_GE(a.x + a.w, b.x + b.w);
                ASSERT_GE(a.y + a.h, b.y + b.h);
                int differing = 0;
                for (int y = 0; y < b.h; ++y)
                    for (int x = 0; x < b.w; ++x)
                        differing += b.codes[static_cast<size_t>(y) * b.w + x] !=
                                     a.codes[static_cast<size_t>(y + b.y - a.y) * a.w + (x + b.x - a.x)];
                EXPECT_EQ(differing, 0);
            } else {
                EXPECT_EQ(a.codes, b.codes);
                EXPECT_EQ(a.y, b.y);
                EXPECT_EQ(a.x, b.x + shift[k]);
            }
            for (int c = 0; c < 4; ++c) {
                // By pixel code b, p, e1, e2; the commands' order is e2, e1, p, b.
                EXPECT_EQ(after[k].colorIndex[c], k % 4 == 2 ? colors[3 - c] : before[k].colorIndex[c]) << "code " << c;
                EXPECT_EQ(after[k].alpha[c], k % 4 == 3 ? contrasts[3 - c] * 17 : before[k].alpha[c]) << "code " << c;
            }
        }
    }

    // Saves 2 and 3: every kind on every SPU, then a vertical move as well.
    for (int k = 0; k < n; ++k) {
        CSubpic* spu = catalog->Spu(k);
        ASSERT_EQ(spu->SetForced(k % 2 == 0), 0);
        ASSERT_EQ(spu->MoveRight(-600), 0);
        ASSERT_EQ(spu->SetColors(contrasts), 0);
        ASSERT_EQ(spu->SetContrasts(colors), 0);
    }
    ASSERT_EQ(catalog->SaveModified(&written, &failed), 0);
    const FileBytes saved2 = ReadAll(set.vobPaths);
    for (int k = 0; k < n; ++k) ASSERT_EQ(catalog->Spu(k)->Move(20), 0);
    ASSERT_EQ(catalog->SaveModified(&written, &failed), 0);

    // Save 4 fails at its third pack write: the packs before it are written.
    {
        FaultGuard guard;
        for (int k = 0; k < n; ++k) ASSERT_EQ(catalog->Spu(k)->SetForced(k % 2 == 1), 0);
        const FileBytes saved3 = ReadAll(set.vobPaths);
        const int base = g_packWriteCount.load();
        g_packWriteFault = [base](int index) { return index == base + 2; };
        EXPECT_EQ(catalog->SaveModified(&written, &failed), -1);
        EXPECT_GE(failed, 1);
        g_packWriteFault = nullptr;
        EXPECT_FALSE(ReadAll(set.vobPaths) == saved3);
        ASSERT_GE(catalog->UndoLastSave(), 0);
        EXPECT_TRUE(ReadAll(set.vobPaths) == saved3) << "the failed save was not undone";
    }
    ASSERT_EQ(catalog->UndoLastSave(), 0);
    EXPECT_TRUE(ReadAll(set.vobPaths) == saved2);
    ASSERT_EQ(catalog->UndoLastSave(), 0);
    EXPECT_TRUE(ReadAll(set.vobPaths) == saved1);
    ASSERT_EQ(catalog->UndoLastSave(), 0);
    EXPECT_TRUE(ReadAll(set.vobPaths) == original) << "undo did not give back the original files";
    EXPECT_EQ(catalog->UndoLastSave(), -1);  // nothing left
    // The catalog shows what the files hold again.
    for (int k = 0; k < n; ++k) EXPECT_FALSE(catalog->Spu(k)->IsForced());
}
