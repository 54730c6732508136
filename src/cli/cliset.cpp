#include "cli/cliset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalog/vobset.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

bool g_progressShown = false;

void StatusToTerminal(const char* text)
{
    const size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n') {
        std::fprintf(stderr, "%s%s", g_progressShown ? "\n" : "", text);
        g_progressShown = false;
    } else {
        // Progress: one line, rewritten in place.
        std::fprintf(stderr, "\r%s\033[K", text);
        g_progressShown = true;
    }
}

void StatusNowhere(const char*) {}

void ErrorToStderr(const char* text)
{
    const size_t n = std::strlen(text);
    std::fprintf(stderr, "%s%s%s", g_progressShown ? "\n" : "", text, n && text[n - 1] == '\n' ? "" : "\n");
    g_progressShown = false;
}

}  // namespace

void UseCliSinks()
{
    g_statusSink = isatty(STDERR_FILENO) ? StatusToTerminal : StatusNowhere;
    g_errorSink = ErrorToStderr;
}

int OpenAndScan(CSubpicCatalog& catalog, const std::vector<std::string>& files)
{
    if (files.empty()) {
        std::fprintf(stderr, "Error: no VOB files given\n");
        return -1;
    }
    CVobSet set;
    for (const std::string& f : files) {
        if (set.Add(f.c_str()) != 0) {
            std::fprintf(stderr, "%s\n", set.Error().c_str());
            return -1;
        }
    }
    const std::vector<std::string> ordered = set.Ordered();
    if (ordered.empty()) {
        std::fprintf(stderr, "%s\n", set.Error().c_str());
        return -1;
    }
    // Say what is wrong with a name before anything is opened.
    for (const std::string& p : ordered) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0) {
            std::fprintf(stderr, "Error: cannot find %s\n", p.c_str());
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "Error: %s is not a file\n", p.c_str());
            return -1;
        }
    }
    catalog.Reset();
    for (const std::string& p : ordered) {
        if (catalog.AddFile(p.c_str()) != 0) {
            std::fprintf(stderr, OPEN_ERROR_FORMAT, p.c_str());
            std::fputc('\n', stderr);
            return -1;
        }
    }
    catalog.Scan();
    if (g_progressShown) {
        std::fputc('\n', stderr);
        g_progressShown = false;
    }
    return 0;
}

void SelectFromOptions(CSubpicCatalog& catalog, const CliOptions& options)
{
    catalog.Filter(-1, options.stream, -1, -1, options.vobId, options.cellId);
}

std::string SpuFileName(const CSubpicCatalog& catalog, const CSubpic* spu)
{
    for (int i = 0; i < catalog.fileCount; ++i) {
        if (catalog.files[i] != spu->packFile[0]) continue;
        const char* path = catalog.filePaths[i];
        const char* slash = std::strrchr(path, '/');
        return slash ? slash + 1 : path;
    }
    return "";
}

std::string SpuDuration(const CSubpic* spu)
{
    if (spu->dcsqCount < 2) return "infinite";
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", spu->dcsq[1].delay * 0.011377778f);
    return text;
}

const char* VideoFormatName(int format)
{
    switch (format) {
    case 1: return "PAL";
    case 2: return "NTSC";
    default: return "unknown";
    }
}
