// tessera-cli: inspect, export and move the subpictures of a VOB set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cliset.h"

namespace {

const char* USAGE =
    "Usage: tessera-cli COMMAND [OPTIONS] FILES...\n"
    "  info [--json] FILES...                    the files, video format, streams and V/CIDs\n"
    "  list [--json] [--commands] FILES...       one line per SPU\n"
    "  export --out DIR [--stream 0x2N] [--vcid V/C] [--no-clut] FILES...\n"
    "                                            one PNG per selected SPU\n"
    "  move --lines N [--stream 0x2N] [--vcid V/C] [--write] FILES...\n"
    "                                            move the selected SPUs N lines up (negative: down)\n";

int Usage(const char* problem)
{
    if (problem) std::fprintf(stderr, "Error: %s\n", problem);
    std::fputs(USAGE, stderr);
    return 2;
}

bool ParseInt(const char* text, int base, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, base);
    if (!*text || *end || v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

// "0x21" or "33": a sub-stream ID 0x20..0x3F.
bool ParseStream(const char* text, int& stream)
{
    int id = 0;
    if (!ParseInt(text, 0, id) || id < 0x20 || id > 0x3F) return false;
    stream = id - 0x20;
    return true;
}

bool ParseVcid(const char* text, int& vobId, int& cellId)
{
    unsigned v = 0, c = 0;
    char tail = 0;
    if (std::sscanf(text, "%u/%u%c", &v, &c, &tail) != 2 || v > 0xFFFF || c > 0xFF) return false;
    vobId = static_cast<int>(v);
    cellId = static_cast<int>(c);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage(nullptr);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    CliOptions o;
    bool filesOnly = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (filesOnly || a.empty() || a[0] != '-') {
            o.files.push_back(a);
        } else if (a == "--") {
            filesOnly = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--commands") {
            o.commands = true;
        } else if (a == "--no-clut") {
            o.noClut = true;
        } else if (a == "--write") {
            o.write = true;
        } else if (a == "--out") {
            const char* v = value("--out");
            if (!v) return Usage("--out needs a folder");
            o.outDir = v;
        } else if (a == "--stream") {
            const char* v = value("--stream");
            if (!v || !ParseStream(v, o.stream)) return Usage("--stream needs a sub-stream ID from 0x20 to 0x3f");
        } else if (a == "--vcid") {
            const char* v = value("--vcid");
            if (!v || !ParseVcid(v, o.vobId, o.cellId)) return Usage("--vcid needs VOB ID/Cell ID, e.g. 1/2");
        } else if (a == "--lines") {
            const char* v = value("--lines");
            if (!v || !ParseInt(v, 10, o.lines) || o.lines < -600 || o.lines > 600)
                return Usage("--lines needs a number of lines from -600 to 600");
            o.haveLines = true;
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    UseCliSinks();
    if (command == "info") return RunInfo(o);
    if (command == "list") return RunList(o);
    if (command == "export") {
        if (o.outDir.empty()) return Usage("export needs --out DIR");
        return RunExport(o);
    }
    if (command == "move") {
        if (!o.haveLines) return Usage("move needs --lines N");
        return RunMove(o);
    }
    return Usage(("unknown command " + command).c_str());
}
