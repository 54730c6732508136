// The fit planner with arbitrary rules and caption rows, and on arbitrary
// SPUs: a second fit under the same rules moves nothing; rules that Check
// refuses refuse every caption; a move stays within Move's bounds, is even,
// and shifts the rows by what it says; a caption that fits its target and
// was moved without a clamp lies within the target.
//
// Input: 10 bytes of rules (first row, last row: 16 bits each; frame lines
// bit; outside and align bits; margin: 16 bits signed; 2 spare), then cases
// of 8 bytes (first row, height, 2 bytes: how much each bound is narrowed,
// 2 bytes: the offset within the bounds); after a zero-length marker (a case
// of 8 bytes 0xFF), an SPU whose plan is applied and planned again.
#include <cstdint>
#include <string>
#include <vector>

#include "common/bigendian.h"
#include "common/sinks.h"
#include "fuzz_files.h"
#include "fuzz_reached.h"
#include "spu/captionfit.h"
#include "spu/subpic.h"

namespace {

void Quiet(const char*) {}

int Even(int x) { return x / 2 * 2; }

bool Moves(const FitPlan& plan) { return plan.result == FitResult::Moved || plan.lines != 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_errorSink.store(&Quiet);
    if (size < 10) return 0;
    FitRules rules;
    rules.frameLines = (data[4] & 1) ? 480 : 576;
    rules.firstRow = static_cast<int16_t>(ReadBE16(data, 0));
    rules.lastRow = static_cast<int16_t>(ReadBE16(data, 2));
    rules.outside = data[4] & 2;
    rules.align = data[4] & 4;
    rules.margin = static_cast<int16_t>(ReadBE16(data, 5));
    g_videoLines = rules.frameLines;
    const CCaptionFit fit(rules);
    std::string why;
    const bool valid = fit.Check(why);
    FUZZ_CHECK(valid || !why.empty());  // a refusal says why

    size_t at = 10;
    for (; at + 8 <= size; at += 8) {
        const uint8_t* c = data + at;
        if (ReadBE32(c, 0) == 0xFFFFFFFFu && ReadBE32(c, 4) == 0xFFFFFFFFu) {
            at += 8;
            break;
        }
        const int first = ReadBE16(c, 0) % rules.frameLines;
        const int last = std::min(rules.frameLines - 1, first + c[2] % 200);
        // Move's bounds as MoveRange gives them for these rows (lines up to
        // row 1, down to the last row), narrowed, around an offset made.
        const int offset = Even(static_cast<int8_t>(c[7]) * 2);
        const int up = offset + Even(std::max(0, first - 1)) - 2 * (c[3] % 16);
        const int down = offset - Even(rules.frameLines - 1 - last) + 2 * (c[4] % 16);
        const FitPlan plan = fit.PlanRows(first, last, offset, down, up);
        FUZZ_CHECK(valid || plan.result == FitResult::Refused);
        FUZZ_CHECK(!(plan.lines % 2 != 0 || plan.offset != offset + plan.lines));
        FUZZ_CHECK(!(plan.after[0] != first - plan.lines || plan.after[1] != last - plan.lines));
        FUZZ_CHECK(!(plan.lines != 0 && (plan.offset < down || plan.offset > up)));
        FUZZ_CHECK(!(plan.result == FitResult::Refused && plan.lines != 0));
        if (plan.result == FitResult::Moved && !plan.clamped && !plan.taller && !rules.align) {
            int targetFirst = 0, targetLast = 0;
            fit.Target(plan.place, targetFirst, targetLast);
            FUZZ_CHECK(!(plan.after[0] < targetFirst || plan.after[1] > targetLast));
        }
        // The second fit, from where the first left it, within the same bounds.
        const FitPlan again = fit.PlanRows(plan.after[0], plan.after[1], plan.offset, down, up);
        FUZZ_CHECK(!Moves(again));
        ++g_fuzzReached;
    }

    // An SPU: plan, apply, plan again.
    if (at + 4 > size || size - at > 0xFFFF) return 0;
    std::vector<uint8_t> spu(data + at, data + size);
    spu[0] = static_cast<uint8_t>(spu.size() >> 8);
    spu[1] = static_cast<uint8_t>(spu.size());
    const std::vector<uint8_t> image = fuzz_files::Packs(spu.data(), spu.size(), 0);
    if (image.size() / PACK_SIZE > MAX_PACKS_PER_SPU) return 0;
    CSubpic sp;
    for (size_t i = 0; i * PACK_SIZE < image.size(); ++i)
        if (sp.AddPack(image.data() + i * PACK_SIZE, nullptr, static_cast<int32_t>(i), 0, 0, 0, 0) != 0) break;
    if (!sp.complete) return 0;
    const FitPlan plan = fit.Plan(sp, false);
    if (plan.result == FitResult::Moved && CCaptionFit::Apply(sp, plan) == 0) {
        FUZZ_CHECK(sp.moveOffset == plan.offset);
        FUZZ_CHECK(!Moves(fit.Plan(sp, false)));
        ++g_fuzzReached;
    }
    return 0;
}
