// The catalog's clock: when each SPU shows on the title's clock, and what the
// IFO says of each stream.
#include "catalog/subpiccatalog.h"
#include "spu/subpic.h"

namespace {

// The first sequence from `from` on with a command of one of the two codes; -1 when none.
int SequenceWith(const CSubpic* spu, int from, uint8_t code, uint8_t other)
{
    // Expects a non-null dcsq when dcsqCount is above zero; TimesAt checks that before it calls. A
    // `from` at or past the count gives -1.
    for (int s = from; s < spu->dcsqCount; ++s) {
        const Dcsq& sequence = spu->dcsq[s];
        for (int k = 0; k < sequence.commandCount; ++k)
            if (sequence.commands[k].code == code || sequence.commands[k].code == other) return s;
    }
    return -1;
}

}  // namespace

std::shared_ptr<const CNavTables> CSubpicCatalog::NavTables(IfoDomain domain) const
{
    // The lock covers just the copy of the pointer. The caller's copy keeps the tables alive after
    // the lock is released, so they can be read without it.
    std::lock_guard<std::mutex> lock(clutLock);
    return navTables[domain];
}

bool CSubpicCatalog::HasIfoTables() const
{
    return NavTables(DOMAIN_TITLES) != nullptr || NavTables(DOMAIN_MENUS) != nullptr;
}

// A table that lists the stream wins, titles before menus. When neither lists it, the unlisted
// entry of the titles' tables is returned, else that of the menus', else a default one.
StreamAttributes CSubpicCatalog::StreamAttributesOf(int stream) const
{
    if (stream < 0 || stream >= MAX_STREAMS) return {};
    const std::shared_ptr<const CNavTables> titles = NavTables(DOMAIN_TITLES);
    if (titles && titles->Stream(stream).listed) return titles->Stream(stream);
    const std::shared_ptr<const CNavTables> menus = NavTables(DOMAIN_MENUS);
    if (menus && menus->Stream(stream).listed) return menus->Stream(stream);
    return titles ? titles->Stream(stream) : menus ? menus->Stream(stream) : StreamAttributes{};
}

// The SPU's own domain is asked first, since one stream number can have different attributes in
// menus and titles. If its tables are absent or don't list the stream, the lookup by number alone
// decides.
StreamAttributes CSubpicCatalog::StreamAttributesOf(const CSubpic* spu) const
{
    if (!spu) return {};
    const std::shared_ptr<const CNavTables> own = NavTables(DomainOf(spu));
    if (own && own->Stream(spu->stream).listed) return own->Stream(spu->stream);
    return StreamAttributesOf(spu->stream);
}

TitleTimes CSubpicCatalog::SpuTimes(int index) const
{
    // The acquire load comes before the SPU is touched, so the read of the SPU can't be moved
    // ahead of the check of its index.
    if (index < 0 || index >= spuCount.load(std::memory_order_acquire)) return {};
    return TimesOf(Spu(index));
}

// Needs a non-null SPU with a PTS; TimesOf checks both. With a step found, the result is that
// step's time plus the PTS's distance from the step's PTM. With none, it is the distance from the
// first video PTS, or the bare PTS while that is still negative.
int64_t CSubpicCatalog::SetClockTime(const CSubpic* spu) const
{
    // The last step of the clock at or before the SPU's NAV pack.
    int32_t low = 0, high = spu->afterNav ? clockStepCount.load(std::memory_order_acquire) : 0;
    // Steps below `low` lie at or before the SPU's NAV pack, steps from `high` on lie after it;
    // this needs the steps in ascending pack order. With steps at packs 0, 500 and 900 and a NAV
    // pack at 600, `low` ends at 2 and step 1 is used.
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        if (clockStepNav.At(mid) <= spu->vobuPack) low = mid + 1;
        else high = mid;
    }
    if (low > 0) return clockStepTime.At(low - 1) + PtsDifference(spu->pts, clockStepPtm.At(low - 1));
    const int64_t first = firstVideoPts.load(std::memory_order_acquire);
    return first >= 0 ? PtsDifference(spu->pts, first) : spu->pts;
}

std::shared_ptr<const CNavTables> CSubpicCatalog::TitleTables() const
{
    return NavTables(DOMAIN_TITLES);
}

// Tries three clocks in turn: the first place a title plays the cell, then the cell start the
// tables give, then the set's own clock. A cell played in several places gets just the first here;
// PlacesOf returns them all.
TitleTimes CSubpicCatalog::TimesOf(const CSubpic* spu) const
{
    if (!spu || spu->pts < 0) return {};
    const std::shared_ptr<const CNavTables> tables = NavTables(DomainOf(spu));
    if (tables && spu->afterNav) {
        // The VOB ID sits above the low eight bits, which hold the cell ID: VOB 3, cell 2 gives
        // 770. TitleRangeOf must build the same key.
        const int32_t key = spu->vobId * 256 + spu->cellId;
        const CNavTables::PlaceRange places = tables->PlacesOf(key);
        if (places.first) return TimesAt(spu, tables.get(), places.first->start);
        int64_t cellStart = 0;
        if (tables->CellStart(key, cellStart)) return TimesAt(spu, tables.get(), cellStart);
    }
    return TimesAt(spu, nullptr, 0);
}

// Menu SPUs, and those without a PTS or a NAV pack before them, get an empty range, so no title
// counts as playing them.
CNavTables::PlaceRange CSubpicCatalog::TitleRangeOf(const CSubpic* spu, const CNavTables& tables) const
{
    if (!spu || spu->pts < 0 || !spu->afterNav || DomainOf(spu) != DOMAIN_TITLES) return {};
    return tables.PlacesOf(spu->vobId * 256 + spu->cellId);
}

// Takes the tables from the caller, so a run over many SPUs can fetch them once and judge each SPU
// by the same tables.
bool CSubpicCatalog::TitlePlaysIn(const CSubpic* spu, const CNavTables& tables, int title) const
{
    const CNavTables::PlaceRange places = TitleRangeOf(spu, tables);
    // p->title is an index into Titles(), not the title's number, so the number has to be looked
    // up for the comparison.
    for (const TitleCellPlace* p = places.first; p != places.last; ++p)
        if (tables.Titles()[static_cast<size_t>(p->title)].number == title) return true;
    return false;
}

bool CSubpicCatalog::TitlePlays(const CSubpic* spu, int title) const
{
    const std::shared_ptr<const CNavTables> tables = NavTables(DOMAIN_TITLES);
    return tables && TitlePlaysIn(spu, *tables, title);
}

std::vector<TitlePlace> CSubpicCatalog::PlacesOf(const CSubpic* spu) const
{
    std::vector<TitlePlace> out;
    const std::shared_ptr<const CNavTables> tables = NavTables(DOMAIN_TITLES);
    if (!tables) return out;
    const CNavTables::PlaceRange places = TitleRangeOf(spu, *tables);
    if (!places.first) return out;
    // The same times shifted to each cell start.
    const TitleTimes base = TimesAt(spu, tables.get(), 0);
    for (const TitleCellPlace* p = places.first; p != places.last; ++p) {
        const TitleInfo& title = tables->Titles()[static_cast<size_t>(p->title)];
        TitlePlace place;
        place.title = title.number;
        place.angle = p->angle;
        place.angles = title.angles;
        place.times = base;
        // `base` was computed with a cell start of 0, so adding the place's start is all that
        // differs between places. A ptsTime of 90000 in a cell that starts at 900000 becomes
        // 990000. The raw pts stays as it is, and `end` still counts only where hasEnd is set.
        place.times.ptsTime += p->start;
        place.times.start += p->start;
        place.times.end += p->start;
        // A caption's packs may lie in the cell after the one it shows in:
        // the chapter is the one playing at its start.
        place.chapter = title.ChapterAt(place.times.start);
        out.push_back(place);
    }
    return out;
}

TitleTimes CSubpicCatalog::TimesAt(const CSubpic* spu, const CNavTables* tables, int64_t cellStart) const
{
    TitleTimes t;
    t.known = true;
    t.pts = spu->pts;
    if (tables) {
        // Three parts add up: the cell's start, the time elapsed in the cell at the NAV pack, and
        // the PTS's distance from that VOBU's start. A cell start of 900000, 45000 elapsed and a
        // PTS 9000 past the VOBU's start give 954000.
        t.ptsTime = cellStart + DvdTimeTicks(spu->cellElapsed, tables->frameRate) +
                    PtsDifference(spu->pts, spu->vobuStartPtm);
    } else {
        t.relativeToSet = true;
        t.ptsTime = SetClockTime(spu);
    }
    t.start = t.ptsTime;
    // Without a complete SPU there are no sequences to go by: the start stays at the PTS and
    // hasEnd stays false.
    if (!spu->complete || !spu->dcsq) return t;
    // The delays count from the PTS: the display starts with the sequence
    // that holds the (forced) start, and ends with the next one that stops it.
    const int starts = SequenceWith(spu, 0, CMD_START, CMD_FORCED_START);
    if (starts >= 0) t.start = t.ptsTime + spu->dcsq[starts].delay * SPU_DELAY_TICKS;
    // The search begins after the starting sequence, so a stop in that sequence or an earlier one
    // is not taken for the end. With no start found, it covers all sequences.
    const int stops = SequenceWith(spu, starts >= 0 ? starts + 1 : 0, CMD_STOP, CMD_STOP);
    if (stops >= 0) {
        t.hasEnd = true;
        t.end = t.ptsTime + spu->dcsq[stops].delay * SPU_DELAY_TICKS;
    }
    return t;
}
