// Arbitrary bytes as an IFO file, read as a title set's and as the video
// manager's: every lookup, both searches, the colour conversion and the
// cell start and stream tables must stay inside the bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_reached.h"
#include "ifo/ifofile.h"
#include "ifo/navtables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the V/CID searched for; the rest is the file.
    const uint16_t vobId = data[0] >> 4;
    const uint8_t cellId = data[0] & 0x0F;
    static uint16_t lus[MAX_CELL_MATCHES], pgcs[MAX_CELL_MATCHES], cells[MAX_CELL_MATCHES];
    for (bool vmg : {false, true}) {
        CIfoFile ifo;
        ifo.Adopt(data + 1, size - 1, vmg);
        ifo.MenuPgcUnitTable();
        const int units = ifo.LanguageUnitCount();
        for (int lu = 0; lu <= (units < 4 ? units : 4); ++lu) {
            const int count = ifo.PgcCount(lu);
            for (int pgc = 0; pgc <= (count < 4 ? count : 4) + 1; ++pgc) {
                Clut clut;
                ifo.ReadClut(&clut, lu, pgc);
                const int cellCount = ifo.CellCount(lu, pgc);
                for (int cell = 0; cell <= cellCount + 1 && cell < 8; ++cell) ifo.CellPosition(lu, pgc, cell);
            }
        }
        const int titleMatches = ifo.FindCell(vobId, cellId, nullptr, pgcs, cells);
        for (int n = 0; n < titleMatches && n < 8; ++n) {
            Clut clut;
            if (ifo.ReadClut(&clut, 0, pgcs[n]) != 0) __builtin_trap();  // a match has a CLUT
            ++g_fuzzReached;
        }
        const int menuMatches = ifo.FindCell(vobId, cellId, lus, pgcs, cells);
        for (int n = 0; n < menuMatches && n < 8; ++n) {
            Clut clut;
            if (ifo.ReadClut(&clut, lus[n], pgcs[n]) != 0) __builtin_trap();
            ++g_fuzzReached;
        }
        for (bool menus : {false, true}) {
            CNavTables tables;
            // The same bytes as their own VIDEO_TS.IFO: its title table is read too.
            tables.Build(ifo, menus, &ifo, 1);
            int64_t start = 0;
            tables.CellStart(vobId * 256 + cellId, start);
            const CNavTables::PlaceRange places = tables.PlacesOf(vobId * 256 + cellId);
            for (const TitleCellPlace* p = places.first; p != places.last; ++p) {
                const TitleInfo& title = tables.Titles().at(static_cast<size_t>(p->title));
                if (p->angle < 1 || p->angle > title.angles) __builtin_trap();
                if (title.ChapterAt(p->start) > title.chapters) __builtin_trap();
                ++g_fuzzReached;
            }
            for (int s = 0; s < MAX_STREAMS; ++s) {
                const StreamAttributes& a = tables.Stream(s);
                // A role only with a logical stream, and the language's letters only.
                if (a.roles && !a.listed) __builtin_trap();
                if (a.language[0] && (a.language[0] < 'a' || a.language[0] > 'z')) __builtin_trap();
            }
        }
    }
    return 0;
}
