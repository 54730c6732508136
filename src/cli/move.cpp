// tessera-cli move: moves every selected SPU through CSubpic::Move, the
// same move the window applies, and with --write saves them in place.
#include <cstdio>

#include "cli/cliset.h"
#include "spu/subpic.h"

int RunMove(const CliOptions& options)
{
    CSubpicCatalog catalog;
    // A dry run only reads, so it works on a read-only copy too.
    if (OpenAndScan(catalog, options.files, options.write) != 0) return 1;
    SelectFromOptions(catalog, options);
    const int count = catalog.selectionCount.load();
    // Moves are even, toward zero: an odd move would put each line into the
    // other field.
    const int asked = options.lines / 2 * 2;
    if (asked != options.lines)
        std::fprintf(stderr, "moved %d lines: moves keep each line in its field\n", asked);
    int failures = 0;
    for (int k = 0; k < count; ++k) {
        CSubpic* spu = catalog.Selected(k);
        const int oldSy = spu->sy, oldEy = spu->ey;
        if (spu->Move(options.lines) != 0) {
            ++failures;  // Move has said why
            continue;
        }
        std::printf("%d: rows %d-%d -> %d-%d%s\n", spu->number, oldSy, oldEy, spu->sy, spu->ey,
                    spu->moveOffset != asked ? " clamped" : "");
    }
    if (!options.write) {
        std::printf("%d SPUs moved, nothing written (--write saves)\n", count - failures);
        return failures ? 1 : 0;
    }
    int written = 0, failed = 0;
    catalog.SaveModified(&written, &failed);
    std::printf("%d SPUs written\n", written);
    if (failed) std::fprintf(stderr, "Error: %d SPUs could not be saved\n", failed);
    return failed || failures ? 1 : 0;
}
