// CVobSet: the VOB files of one drop, put in the order of their VOB numbers.
//
// Names are taken one by one in drop order. VTS_tt_v.VOB goes to slot v; a
// name without the two numbers takes the slot of its place in the drop. All
// numbered names must give one title-set number; a later file for a slot
// replaces the earlier one. The window's drop handler and tessera-cli both
// use it before they reset the catalog, so a refused drop changes nothing.
#pragma once

#include <string>
#include <vector>

class CVobSet {
public:
    static constexpr int SLOTS = 64;

    // Takes the next name of the drop: 0, or -1 with Error() telling why.
    int Add(const char* path);
    // The paths in slot order, or an empty list with Error() when the set
    // cannot be opened whole (more files than the catalog holds).
    std::vector<std::string> Ordered();
    const std::string& Error() const { return error; }

    // Why the last name was refused, for callers that word their own message:
    // the refused name, and for another title set the earlier name whose
    // number the set took.
    enum Refusal { REFUSED_NONE, REFUSED_NOT_VOB, REFUSED_OTHER_TITLE_SET, REFUSED_BEYOND_SLOTS, REFUSED_TOO_MANY };
    Refusal Why() const { return why; }
    const std::string& RefusedPath() const { return refusedPath; }
    const std::string& TitleSetPath() const { return titleSetPath; }

    // A name that a later name of the drop put out of its slot (a drop keeps
    // the later one; tessera-cli refuses such a list).
    struct Replacement {
        std::string earlier, later;
        int slot;
    };
    const std::vector<Replacement>& Replaced() const { return replaced; }

private:
    std::string slots[SLOTS];
    int titleSet = 0;  // 0: none remembered yet; -1: a name without numbers
    int place = 0;     // place in the drop of the next name
    std::string titleSetPath;  // the name that gave titleSet
    std::string error;
    Refusal why = REFUSED_NONE;
    std::string refusedPath;
    std::vector<Replacement> replaced;
};

// The message for a file that AddFile could not open (format, one %s).
constexpr const char* OPEN_ERROR_FORMAT = "Error opening %s\nIs the file writeable?";
