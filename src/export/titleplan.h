// The outputs of an export one title at a time: for a selection of SPUs,
// one list per title, angle and stream that plays them, each SPU with its
// times on that title's clock, in the order they show. Every export writes
// its files from such a plan, so that a caption of a cell that two titles
// play is in both, and no file mixes two titles' clocks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "catalog/titletime.h"

class IExportReport;

struct PlannedSpu {
    CSubpic* spu = nullptr;
    // On the output's clock. An SPU without a PTS has the time of the SPU
    // before it in its stream (0 for the first), known false and no end.
    TitleTimes times;
    int chapter = 0;  // of the output's title, from 1; 0 for title 0
};

struct TitleOutput {
    // The title's number as CNavTables::Titles() gives it. 0: SPUs that no
    // title plays (a set without titles, menus, a cell of no title), with
    // the times of CSubpicCatalog::TimesOf.
    int title = 0;
    int angle = 1;   // 1..angles
    int angles = 1;  // of the title; above 1 the names carry the angle
    int stream = 0;  // 0..31
    std::vector<PlannedSpu> spus;  // by PTS time (ptsTime), then SPU number
};

// Whether an export takes one place of an SPU; empty takes every place.
using TakesPlace = std::function<bool(const TitlePlace&)>;

// For the selected SPUs, every (title, angle, stream) that plays one, in
// title, angle then stream order (title 0 first). An SPU goes into each
// place of PlacesOf that `takes` takes; one without places into title 0,
// unless `takes` is given. Says in `report` how many SPUs had no PTS, how
// many no title plays, and when title 0's times are relative to the set.
std::vector<TitleOutput> PlanTitleOutputs(const CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected,
                                          IExportReport& report, const TakesPlace& takes = {});

// "T02", "T03_A2" (every angle of a title of several); "" for title 0.
std::string TitleTag(const TitleOutput& output);
// The stem of a title's files: "VTS_01_T02", "VTS_01_T03_A2"; the set's
// name alone for title 0.
std::string TitleOutputName(const std::string& setName, const TitleOutput& output);
// Whether two outputs are of the same title and angle (a VobSub pair holds
// all their streams).
inline bool SameTitle(const TitleOutput& a, const TitleOutput& b) { return a.title == b.title && a.angle == b.angle; }
