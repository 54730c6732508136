/*
 * Takes a VOB file's name apart by the fixed shape of DVD names, working on the text of the path
 * alone, and finds the IFO name that goes with it.
 */
#include "catalog/vobname.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {

bool Digits(const char* text, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

VobName VobNameOf(const char* path)
{
    VobName out;
    if (!path) return out;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (strcasecmp(name, "VIDEO_TS.VOB") == 0) {
        out.kind = VobName::DISC_MENU;
        out.titleSet = 0;
        out.vob = 0;
        return out;
    }
    // VTS_, two digits, _, one or two digits, .VOB
    const size_t length = std::strlen(name);
    // The length is tested first, so that the fixed positions read here lie within the name.
    if (length < 12 || length > 13 || strncasecmp(name, "VTS_", 4) != 0 || !Digits(name + 4, 2) || name[6] != '_')
        return out;
    // The fixed parts take 11 characters: vts_01_10.vob has 13, which leaves 2 digits and VOB 10.
    const size_t vobDigits = length - 11;
    if (!Digits(name + 7, vobDigits) || strcasecmp(name + 7 + vobDigits, ".VOB") != 0) return out;
    const int titleSet = (name[4] - '0') * 10 + (name[5] - '0');
    const int vob = vobDigits == 1 ? name[7] - '0' : (name[7] - '0') * 10 + (name[8] - '0');
    // VTS_00_1.VOB has the right shape but stays OTHER, because title set 0 means the disc's menu.
    if (titleSet < 1) return out;
    out.kind = vob == 0 ? VobName::MENU : VobName::TITLE;
    out.titleSet = titleSet;
    out.vob = vob;
    return out;
}

std::string VmgPathBeside(const char* vobPath)
{
    const char* slash = std::strrchr(vobPath, '/');
    const char* name = slash ? slash + 1 : vobPath;
    const std::string folder(vobPath, static_cast<size_t>(name - vobPath));
    return folder + (name[0] == 'v' ? "video_ts.ifo" : "VIDEO_TS.IFO");
}
