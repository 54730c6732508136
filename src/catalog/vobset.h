// CVobSet: the one place that decides which files make a set, and in which
// order: the window's drop and tessera-cli both use it before they reset the
// catalog, so that a refused set changes nothing and both refuse the same
// sets with the same words.
//
// Names are taken one by one in drop order. VTS_tt_v.VOB goes to slot v; a
// name without the two numbers takes the slot of its place in the drop. All
// numbered names must give one title-set number, and no two files may take
// one slot (the same name twice is one file). Ordered() then looks at the
// files themselves: each must exist, be a regular file and begin with an
// MPEG-2 pack.
#pragma once

#include <string>
#include <vector>

class CVobSet {
public:
    static constexpr int SLOTS = 64;

    // Takes the next name of the drop: 0, or -1 with Error() telling why.
    int Add(const char* path);
    // The paths in slot order, or an empty list with Error() when the set
    // cannot be opened whole: more files than the catalog holds, or a file
    // that is missing or no VOB file.
    std::vector<std::string> Ordered();
    // The message for the user, the same in the window and on the command line.
    const std::string& Error() const { return error; }

    // Why the last name was refused, for callers that word their own message:
    // the refused name, and for another title set the earlier name whose
    // number the set took.
    enum Refusal {
        REFUSED_NONE,
        REFUSED_NOT_VOB,          // by its extension
        REFUSED_OTHER_TITLE_SET,
        REFUSED_BEYOND_SLOTS,
        REFUSED_SAME_SLOT,        // two files for one VOB number
        REFUSED_TOO_MANY,
        REFUSED_MISSING,
        REFUSED_NOT_A_FILE,
        REFUSED_NO_PACKS,         // by its bytes: no MPEG-2 pack at its start
        REFUSED_UNREADABLE,
    };
    Refusal Why() const { return why; }
    const std::string& RefusedPath() const { return refusedPath; }
    const std::string& TitleSetPath() const { return titleSetPath; }

private:
    int Refuse(Refusal reason, const std::string& path, std::string message);
    // "" when the file may be a VOB file, else the refusal's message.
    std::string CheckFile(const std::string& path);

    std::string slots[SLOTS];
    int titleSet = 0;  // 0: none remembered yet; -1: a name without numbers
    int place = 0;     // place in the drop of the next name
    std::string titleSetPath;  // the name that gave titleSet
    std::string error;
    Refusal why = REFUSED_NONE;
    std::string refusedPath;
};
