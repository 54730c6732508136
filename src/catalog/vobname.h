// What a VOB file's name says: the disc's menu VIDEO_TS.VOB, a title set's
// menu VTS_nn_0.VOB, its titles VTS_nn_1.VOB to VTS_nn_9.VOB (and, read the
// same way, higher numbers), or some other name. Matched without regard to
// case. Every rule that goes by a VOB file's name asks here.
#pragma once

#include <string>

struct VobName {
    enum Kind { DISC_MENU, MENU, TITLE, OTHER };
    Kind kind = OTHER;
    int titleSet = -1;  // 0 for the disc's menu, -1 for another name
    int vob = -1;       // the VOB number; -1 for another name
    // Which tables of the IFO describe the file's SPUs: the menus' for the
    // two menus, the titles' for the titles and for other names.
    bool InMenuDomain() const { return kind == DISC_MENU || kind == MENU; }
};

// Of the file name at the end of `path`.
VobName VobNameOf(const char* path);
inline VobName VobNameOf(const std::string& path) { return VobNameOf(path.c_str()); }
// The disc's VIDEO_TS.IFO in the folder of a VOB, in the case of the VOB's
// name ("video_ts.ifo" beside "vts_01_1.vob").
std::string VmgPathBeside(const char* vobPath);
