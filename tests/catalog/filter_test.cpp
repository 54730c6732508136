#include <gtest/gtest.h>

#include <vector>

#include "catalog/subpiccatalog.h"
#include "spu/subpic.h"

namespace {

struct SpuDesc {
    int stream;
    int32_t vobuPack;
    uint16_t vobId;
    uint8_t cellId;
    int32_t lba;
};

// A catalog holding hand-made SPUs, listed in the given order of completion.
class CFilledCatalog : public CSubpicCatalog {
public:
    explicit CFilledCatalog(const std::vector<SpuDesc>& spus)
    {
        for (const SpuDesc& d : spus) {
            auto* spu = new CSubpic;
            spu->stream = static_cast<uint8_t>(d.stream);
            spu->vobuPack = d.vobuPack;
            spu->vobId = d.vobId;
            spu->cellId = d.cellId;
            spu->packLba[0] = d.lba;
            spu->complete = true;
            AppendSpu(spu);  // owned from here on
        }
    }
    std::vector<int> SelectedNumbers() const
    {
        std::vector<int> numbers;
        for (int k = 0; k < selectionCount.load(); ++k) numbers.push_back(CSubpicCatalog::Selected(k)->number);
        return numbers;
    }
};

// SPU#: stream, vobuPack, V/CID, LBA
const std::vector<SpuDesc> SET = {
    {0, 100, 1, 1, 10},    // 0
    {2, 100, 1, 1, 12},    // 1
    {0, 4800, 1, 2, 1000},  // 2
    {2, 5000, 1, 2, 1500},  // 3
    {0, 5100, 2, 1, 2000},  // 4
    {0, 6000, 2, 2, 2001},  // 5
    {2, 300, 1, 2, 900},   // 6: completes late, begins early
};

}  // namespace

TEST(Filter, Table)
{
    struct Case {
        const char* name;
        int stream, lbaMin, lbaMax, vobId, cellId;
        std::vector<int> selected;
        int result;  // with no SPU shown before
    } cases[] = {
        {"all streams", -1, -1, -1, 0, 0, {0, 1, 2, 3, 4, 5, 6}, 0},
        {"one stream, in its own order", 2, -1, -1, 0, 0, {1, 3, 6}, 0},
        {"stream above maxStream", 3, -1, -1, 0, 0, {}, -1},
        {"stream -2", -2, -1, -1, 0, 0, {}, -1},
        {"stream 1 has no SPUs", 1, -1, -1, 0, 0, {}, -1},
        {"V/CID 1/2", -1, -1, -1, 1, 2, {2, 3, 6}, 0},
        {"VOB ID 1, any cell", -1, -1, -1, 1, 0, {0, 1, 2, 3, 6}, 0},
        {"cell 1 of any VOB", -1, -1, -1, 0, 1, {0, 1, 4}, 0},
        {"LBA 1000 to 2000", -1, 1000, 2000, 0, 0, {2, 3, 4}, 0},
        {"LBA from 2001", -1, 2001, -1, 0, 0, {5}, 0},
        {"stream 0 and V/CID 2/2", 0, -1, -1, 2, 2, {5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFilledCatalog cat(SET);
        EXPECT_EQ(cat.Filter(-1, c.stream, c.lbaMin, c.lbaMax, c.vobId, c.cellId), c.result);
        EXPECT_EQ(cat.SelectedNumbers(), c.selected);
    }
}

TEST(Filter, KeepsThePlaceInTheVideo)
{
    // Stream 0's SPUs lie at 100, 4800, 5100 and 6000; the SPU shown is at 5000.
    CFilledCatalog cat(SET);
    cat.Filter(-1, -1, -1, -1, 0, 0);
    ASSERT_EQ(cat.Selected(3)->vobuPack, 5000);
    EXPECT_EQ(cat.Filter(3, 0, -1, -1, 0, 0), 2);
    EXPECT_EQ(cat.SelectedNumbers(), (std::vector<int>{0, 2, 4, 5}));

    // Shown at 6000; every SPU of stream 2 lies before it.
    EXPECT_EQ(cat.Filter(3, 2, -1, -1, 0, 0), -1);
    EXPECT_EQ(cat.SelectedNumbers(), (std::vector<int>{1, 3, 6}));

    // From stream 2's SPU at 5000 to all streams: the first SPU in SPU#
    // order at or after it, not the nearest in the video.
    EXPECT_EQ(cat.Filter(1, -1, -1, -1, 0, 0), 3);
    // Shown: SPU 6 at 300, which completed last. In SPU# order SPU 2 at 4800
    // is the first at or after it, though SPU 6 itself comes later.
    cat.Filter(-1, 2, -1, -1, 0, 0);
    EXPECT_EQ(cat.Filter(2, -1, -1, -1, 0, 0), 2);
}

TEST(Filter, NoSpuShown)
{
    CFilledCatalog cat(SET);
    cat.Filter(-1, -1, -1, -1, 0, 0);
    for (int index : {7, 100, -1, -5}) {
        SCOPED_TRACE(index);
        cat.Filter(-1, -1, -1, -1, 0, 0);
        EXPECT_EQ(cat.Filter(index, 0, -1, -1, 0, 0), 0);
    }
    CFilledCatalog empty({});
    EXPECT_EQ(empty.Filter(-1, -1, -1, -1, 0, 0), -1);
    EXPECT_EQ(empty.selectionCount.load(), 0);
}
