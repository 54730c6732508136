// The title times of arbitrary SPUs from an arbitrary IFO and VOB
// (fuzz_set.h): each SPU's PTS, the NAV pack before it and the IFO's cell
// starts make its start and end. A time is known exactly when the SPU has a
// PTS; start and end never lie before the PTS's own time (delays count
// forward); a time on the title's clock needs the IFO's tables; and each
// time's text reads back to the same millisecond. Reached: an SPU timed on
// the title's clock.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalog/subpiccatalog.h"
#include "catalog/titletime.h"
#include "common/sinks.h"
#include "fuzz_reached.h"
#include "fuzz_set.h"
#include "ifo/navtables.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

void CheckText(int64_t ticks)
{
    const std::string text = FormatTitleTime(ticks);
    if (ticks < 0) {
        FUZZ_CHECK(text[0] == '-');
        return;
    }
    int64_t back = 0;
    FUZZ_CHECK(ParseTitleTime(text.c_str(), back));
    const int64_t off = back - ticks;
    FUZZ_CHECK(!(off < -TICKS_PER_MS / 2 || off > TICKS_PER_MS / 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_statusSink = Quiet;
    g_errorSink = Quiet;
    static CSubpicCatalog* catalog = new CSubpicCatalog;
    bool hasIfo = false;
    if (!fuzz_set::Write(data, size, hasIfo)) return 0;
    catalog->Reset();
    if (catalog->AddFile(fuzz_set::Folder().vob.c_str(), false) != 0) return 0;
    catalog->Scan();
    const bool tables = catalog->HasIfoTables();
    FUZZ_CHECK(!tables || hasIfo);
    for (int k = 0; k < catalog->spuCount.load(); ++k) {
        const CSubpic* spu = catalog->Spu(k);
        const TitleTimes t = catalog->SpuTimes(k);
        FUZZ_CHECK(t.known == (spu->pts >= 0));
        if (!t.known) continue;
        FUZZ_CHECK(!(t.pts != spu->pts || t.start < t.ptsTime || (t.hasEnd && t.end < t.ptsTime)));
        FUZZ_CHECK(t.relativeToSet || tables);
        FUZZ_CHECK(DvdTimeTicks(spu->cellElapsed) >= 0);
        CheckText(t.start);
        if (t.hasEnd) CheckText(t.end);
        if (!t.relativeToSet) ++g_fuzzReached;
    }
    return 0;
}
