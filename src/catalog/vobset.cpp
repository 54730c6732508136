#include "catalog/vobset.h"

#include <strings.h>

#include <cstdio>

#include "common/paths.h"
#include "common/types.h"

int CVobSet::Add(const char* path)
{
    const int g = place++;
    if (strcasecmp(PathExtension(path), ".vob") != 0) {
        error = "Error: I can only open VOB files";
        why = REFUSED_NOT_VOB;
        refusedPath = path;
        return -1;
    }
    int t = -1;
    int v = -1;
    std::sscanf(PathBaseName(path), "%*[^_]_%d_%d", &t, &v);
    int slot;
    if (t != -1 && v != -1) {
        if (titleSet == 0) {
            titleSet = t;
            titleSetPath = path;
        } else if (t != titleSet) {
            error = "All the VOB files must come from the same VTS";
            why = REFUSED_OTHER_TITLE_SET;
            refusedPath = path;
            return -1;
        }
        slot = v;
    } else {
        titleSet = t;
        titleSetPath = path;
        slot = g;
    }
    if (slot < 0 || slot >= SLOTS) {
        char text[SCRATCH_BUFFER_SIZE + 64];
        std::snprintf(text, sizeof text, "Error: %s is beyond the %d VOB files of a title set", path, SLOTS);
        error = text;
        why = REFUSED_BEYOND_SLOTS;
        refusedPath = path;
        return -1;
    }
    if (!slots[slot].empty() && slots[slot] != path) replaced.push_back({slots[slot], path, slot});
    slots[slot] = path;
    return 0;
}

std::vector<std::string> CVobSet::Ordered()
{
    std::vector<std::string> paths;
    for (const std::string& p : slots)
        if (!p.empty()) paths.push_back(p);
    if (static_cast<int>(paths.size()) > MAX_FILES) {
        char text[128];
        std::snprintf(text, sizeof text, "Error: at most %d VOB files can be opened at once", MAX_FILES);
        error = text;
        why = REFUSED_TOO_MANY;
        paths.clear();
    }
    return paths;
}
