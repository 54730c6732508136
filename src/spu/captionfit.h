// CCaptionFit: where each caption goes so that a viewer's screen shows it,
// given the rows of the frame that hold the film's picture (a letterboxed
// film leaves black bars above and below). A caption wholly in the upper
// half of the frame is a top caption, wholly in the lower half a bottom one;
// one across the middle row is never moved. Into the picture (the default),
// a caption that reaches outside the picture less the margin moves by the
// least amount to lie within it; into the bars, a caption that reaches into
// the picture moves into its bar (within the frame less the margin); aligned,
// every top or bottom caption moves so that its edge on its own side lies at
// the target's edge. Moves are those of CSubpic::Move: even, absolute,
// clamped. A move that would put a caption on the other side of the middle
// row, where that side would want it elsewhere, is refused: a second fit
// under the same rules moves nothing.
// Rules that cannot be followed (see Check) refuse every caption. Pure
// arithmetic on rows, plus Plan/Apply over an SPU.
#pragma once

#include <string>
#include <vector>

class CSubpic;

struct FitRules {
    int firstRow = 0;     // the picture: its first and last row in the frame
    int lastRow = 575;
    int frameLines = 576;  // 576 (PAL) or 480 (NTSC)
    bool outside = false;  // into the bars
    bool align = false;    // every top or bottom caption at the target's edge
    int margin = 0;        // lines kept free inside the target's edges, 0 or more
};                         // (into the bars: from the frame's top and bottom)

enum class FitPlace { Top, Bottom, Middle, None };  // None: nothing visible
enum class FitResult { Moved, Kept, Middle, Refused };

struct FitPlan {
    FitPlace place = FitPlace::None;
    FitResult result = FitResult::Kept;
    int before[2] = {0, 0};  // visible rows now, first and last
    int after[2] = {0, 0};   // visible rows after the move
    int lines = 0;           // the change, positive up (even)
    int offset = 0;          // the move to give CSubpic::Move (absolute)
    bool taller = false;     // does not fit its target: its own edge is aligned
    bool clamped = false;    // the move's bounds kept it from its target
    bool crosses = false;    // refused: its target would take it across the middle row
};

class CCaptionFit {
public:
    explicit CCaptionFit(const FitRules& given);

    // Whether the rules can be followed: false, with the reason, for rows
    // outside the frame, a negative margin, a margin that leaves no row of
    // the picture, or, into the bars, a bar that is missing or lies wholly
    // within the margin (captions would land on the frame's edge or across
    // the middle).
    bool Check(std::string& why) const;
    // The title-safe margin: 5 % of the frame's height, which a television
    // may cut off at the top and at the bottom.
    static int SafeMargin(int frameLines);

    // The plan for a caption whose visible rows are first..last now, moved
    // `offset` lines already, which Move keeps within down..up (absolute).
    // Refused, with nothing moved, under rules Check refuses.
    FitPlan PlanRows(int first, int last, int offset, int down, int up) const;

    // The plan for an SPU (decoded when it was not yet). Refused when Move
    // would refuse it (reported when `report`); None when nothing is visible.
    FitPlan Plan(CSubpic& spu, bool report) const;
    // Measures (CSubpic::Measure) every SPU of `spus` that was never
    // decoded, on as many threads as the machine has cores (at most 8), so
    // that the plans that follow decode nothing. The caller makes sure that
    // no other thread decodes these SPUs meanwhile.
    static void MeasureAll(const std::vector<CSubpic*>& spus);
    // Makes the move of a plan that moves: 0, or -1 when Move refused.
    static int Apply(CSubpic& spu, const FitPlan& plan);

    // The target rows of a caption of that place: first and last.
    void Target(FitPlace place, int& first, int& last) const;

    // The picture's rows from the film's aspect ratio.
    // "2.35", "1.85", "21:9", "64:27": false when it is no ratio above 0.
    static bool ParseRatio(const char* text, double& ratio);
    // The display aspect of a frame of that sequence-header aspect code (1
    // square samples, 2 4:3, 3 16:9, 4 2.21:1); 0 when the code is unknown.
    static double FrameAspect(int aspectCode, int frameLines);
    // A film of `ratio` fills the frame's width and leaves two equal bars of
    // round(lines x (1 - frame aspect / ratio) / 2) rows. False for a ratio at
    // or below the frame's own, which leaves no bars, and for one so wide that
    // it leaves no row of picture (`noRows` then true).
    static bool RowsFromRatio(double ratio, double frameAspect, int frameLines, int& first, int& last,
                              bool* noRows = nullptr);

    static const char* PlaceName(FitPlace place);
    static const char* ResultName(FitResult result);

private:
    FitPlace PlaceOf(int first, int last) const;
    // The even move up (negative: down) that takes first..last into the
    // target of `place`, at its edge when aligned or taller than it.
    int Wanted(FitPlace place, int first, int last, bool& taller) const;

    FitRules rules;
    bool valid = false;  // Check's answer
};
