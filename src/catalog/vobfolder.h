// The title sets of a folder: a dropped or chosen VIDEO_TS folder (or any
// folder that holds VOB files) is opened as one of its title sets, each the
// files of a drop. A DVD folder holds, per title set nn, its menu VTS_nn_0.VOB
// and its titles VTS_nn_1.VOB to VTS_nn_9.VOB, and the disc's menu
// VIDEO_TS.VOB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TitleSetFiles {
    // "VTS_01: 3 files, 2.1 GB, titles", "VTS_01 menu: 1 file, 12.6 MB".
    std::string label;
    std::vector<std::string> paths;  // in VOB-number order
    int64_t bytes = 0;
    // How tessera-cli's --vts names it: "1" for the titles of VTS_01, "1:menu"
    // for its menu, "0" for the disc's menu, "other" for the other names.
    std::string choice;
    // What its IFO says of it, a line each (DescribeTitleSets): each title
    // ("Title 2: 0:21:03.120, 5 chapters, subtitles 0x20, 0x21"), then the
    // subtitle streams ("Subtitles: 0x20 en (wide), 0x21 fr (wide)").
    std::vector<std::string> details;
};

// The title sets whose VOB files lie in `folder` (names matched without
// regard to case): for each title-set number its titles, then its menu; the
// disc's menu, then VOB files of other names (one group), last. A folder
// without VOB files that holds a VIDEO_TS folder stands for it, and a disc
// image for its VIDEO_TS folder (its files named inside it, setfile.h).
// Empty when there are none or the folder cannot be read.
std::vector<TitleSetFiles> TitleSetsInFolder(const std::string& folder);

// Fills each set's `details` from the IFO beside its first VOB file (and,
// for titles, VIDEO_TS.IFO, for the disc's title numbers): "No IFO: titles
// and streams unknown" when there is none to read.
void DescribeTitleSets(std::vector<TitleSetFiles>& sets);

// The one of `sets` that `choice` names (as TitleSetFiles::choice, the
// number without its leading zeros or with them: "01", "1:MENU"); null
// when none.
const TitleSetFiles* FindTitleSet(const std::vector<TitleSetFiles>& sets, const std::string& choice);

// "2.1 GB", "12.6 MB", "40 KB": decimal units, as disc sizes are given.
std::string SizeText(int64_t bytes);
