// tessera [VOB files... | FOLDER]: the main window, with the given files (or
// a folder's title set) as a drop. --help and --version answer without a
// window, and need no display.
#include <cstdio>
#include <cstring>

#include "ui/tesseraapp.h"

namespace {

constexpr const char* USAGE =
    "Usage: tessera [VOB FILE... | FOLDER]\n"
    "Opens the window on the VOB files of one title set, or on a folder that holds them (a disc's\n"
    "VIDEO_TS folder or the folder above it), as if they were dropped on it.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "  --         what follows is a file name, even if it starts with -\n"
    "\n"
    "tessera-cli does the same work without a window: \"tessera-cli help\".\n";

}  // namespace

int main(int argc, char** argv)
{
    // Options are looked at before Qt takes the command line.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) break;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("tessera %s\n", TESSERA_VERSION);
            return 0;
        }
        // Qt's own options (-platform, -style ...) have one dash.
        if (std::strncmp(a, "--", 2) == 0) {
            std::fprintf(stderr, "tessera: unknown option %s\n(\"tessera --help\" lists the options)\n", a);
            return 2;
        }
    }
    CTesseraApp app(argc, argv);
    app.InitInstance();
    return 0;
}
