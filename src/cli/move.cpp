// tessera-cli move: moves every selected SPU through CSubpic::Move and
// MoveRight, the moves the window applies, and with --write saves them in
// place.
#include <cstdio>
#include <string>

#include "cli/cliset.h"
#include "spu/subpic.h"

int RunMove(const CliOptions& options)
{
    CSubpicCatalog catalog;
    // A dry run only reads, so it works on a read-only copy too.
    if (OpenAndScan(catalog, options.files, options.write) != 0) return 1;
    std::vector<CSubpic*> selected;
    if (const int r = SelectSpus(catalog, options, selected)) return r;
    const bool vertical = options.Given("--lines"), horizontal = options.Given("--right");
    // Moves are even, toward zero: an odd move would put each line into the
    // other field.
    const int asked = options.lines / 2 * 2;
    if (vertical && asked != options.lines)
        std::fprintf(stderr, "moved %d lines: moves keep each line in its field\n", asked);
    nlohmann::json out = {{"spus", nlohmann::json::array()}};
    int moved = 0, failures = 0;
    for (CSubpic* spu : selected) {
        const SpuState before = StateOf(spu);
        if ((vertical && spu->Move(options.lines) != 0) || (horizontal && spu->MoveRight(options.right) != 0)) {
            // Move or MoveRight has said why; a half-done move is not kept.
            if (spu->modified) spu->Reload();
            ++failures;
            continue;
        }
        ++moved;
        const SpuState after = StateOf(spu);
        const bool clamped = (vertical && spu->moveOffset != asked) ||
                             (horizontal && after.sx - before.sx != options.right);
        if (options.json) {
            nlohmann::json o = SpuChangeJson(spu, before, after);
            o["clamped"] = clamped;
            out["spus"].push_back(o);
        } else {
            // Each asked move is shown, also when the clamp left nothing of it.
            std::string text;
            if (vertical)
                text = "rows " + std::to_string(before.sy) + "-" + std::to_string(before.ey) + " -> " +
                       std::to_string(after.sy) + "-" + std::to_string(after.ey);
            if (horizontal)
                text += (vertical ? ", columns " : "columns ") + std::to_string(before.sx) + "-" +
                        std::to_string(before.ex) + " -> " + std::to_string(after.sx) + "-" + std::to_string(after.ex);
            std::printf("%d: %s%s\n", spu->number, text.c_str(), clamped ? " clamped" : "");
        }
    }
    return FinishEdit(catalog, options, moved, failures, out, "moved");
}
