/*
 * Finds the VOB files of a folder or disc image, groups them into title sets and menus, and gives
 * each group a label, a size and the short text by which a user picks it. TitleSetsInFolder builds
 * the list without opening an IFO. DescribeTitleSets is a separate step that opens the IFO files
 * and fills in the details. FindTitleSet matches a typed choice against the list and returns a
 * pointer into it, which holds only as long as the caller's vector is left unchanged.
 */
#include "catalog/vobfolder.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "catalog/titletime.h"
#include "catalog/vobname.h"
#include "common/plural.h"
#include "common/setfile.h"
#include "ifo/ifofile.h"
#include "ifo/navtables.h"

namespace fs = std::filesystem;

namespace {

// Uses the error-code calls, so a folder that can't be read gives an empty list instead of an
// exception.
std::vector<fs::path> VobFilesIn(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (strcasecmp(p.extension().c_str(), ".vob") == 0 && it->is_regular_file(ec)) out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Gives "VTS_01: 4 files, 3.9 GB, titles" for titles and "VTS_01 menu: 1 file, 12.0 MB" for other
// kinds. The set's paths and bytes must be filled in before the call.
std::string Label(const std::string& name, const char* kind, const TitleSetFiles& set)
{
    const size_t n = set.paths.size();
    char text[160];
    if (std::string(kind) == "titles")
        std::snprintf(text, sizeof text, "%s: %zu file%s, %s, titles", name.c_str(), n, n == 1 ? "" : "s",
                      SizeText(set.bytes).c_str());
    else
        std::snprintf(text, sizeof text, "%s %s: %zu file%s, %s", name.c_str(), kind, n, n == 1 ? "" : "s",
                      SizeText(set.bytes).c_str());
    return text;
}

// "0x20, 0x21": the streams of the bits set; "none" for none.
std::string StreamIds(uint32_t streams)
{
    std::string text;
    for (int s = 0; s < MAX_STREAMS; ++s) {
        // Bit s stands for stream s: a mask of 5 gives "0x20, 0x22". The shift needs MAX_STREAMS
        // to be at most 32.
        if (!(streams & (1u << s))) continue;
        char id[8];
        std::snprintf(id, sizeof id, "0x%02x", 0x20 + s);
        text += (text.empty() ? "" : ", ") + std::string(id);
    }
    return text.empty() ? "none" : text;
}

std::vector<std::string> Describe(const TitleSetFiles& set)
{
    // Files with other names belong to no title set, so no IFO is looked for.
    if (set.paths.empty() || set.choice == "other") return {};
    // One file is enough to find the IFO, since the files of a group belong to the same title set
    // or menu.
    const std::string first = set.paths[0];
    const VobName name = VobNameOf(first);
    const std::string ifoPath = IfoPathForVob(first.c_str());
    CIfoFile ifo(ifoPath.c_str());
    if (!ifo.isOpen) return {"No IFO: titles and streams unknown"};
    CNavTables tables;
    // Titles are built with the VMG beside them as well, or with null when it does not open. Menus
    // are built from their own IFO alone.
    if (name.kind == VobName::TITLE) {
        CIfoFile vmg(VmgPathBeside(first.c_str()).c_str());
        tables.Build(ifo, false, vmg.isOpen ? &vmg : nullptr, name.titleSet);
    } else {
        tables.Build(ifo, true);
    }
    std::vector<std::string> out;
    for (const TitleInfo& t : tables.Titles()) {
        std::string line = "Title " + std::to_string(t.number) + ": " + FormatTitleTime(t.length) + ", " +
                           Counted(t.chapters, "chapter");
        if (t.angles > 1) line += ", " + Counted(t.angles, "angle");
        out.push_back(line + ", subtitles " + StreamIds(t.streams));
    }
    std::string streams;
    for (int s = 0; s < MAX_STREAMS; ++s)
        if (tables.Stream(s).listed) streams += (streams.empty() ? "" : ", ") + StreamLabel(s, tables.Stream(s));
    out.push_back("Subtitles: " + (streams.empty() ? std::string("none") : streams));
    return out;
}

}  // namespace

void DescribeTitleSets(std::vector<TitleSetFiles>& sets)
{
    for (TitleSetFiles& set : sets) set.details = Describe(set);
}

// Units are decimal: 1500000 bytes give "1.5 MB". Below a megabyte the size is rounded up, so a
// single byte shows as "1 KB" and only an empty file as "0 KB".
std::string SizeText(int64_t bytes)
{
    char text[32];
    if (bytes >= 1000000000)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else if (bytes >= 1000000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 999) / 1000));
    return text;
}

std::vector<TitleSetFiles> TitleSetsInFolder(const std::string& folder)
{
    std::vector<fs::path> files;
    std::map<std::string, int64_t> sizes;  // of the files inside a disc image
    if (IsDiscImage(folder.c_str())) {
        // A disc image: the VOB files of its VIDEO_TS folder.
        for (const ImageEntry& e : ImageFolderFiles(folder, "VIDEO_TS")) {
            const fs::path p(e.path);
            if (strcasecmp(p.extension().c_str(), ".vob") != 0) continue;
            files.push_back(p);
            // Keyed by the path as the image lists it; the size lookup further down uses the same
            // string.
            sizes[e.path] = e.size;
        }
        std::sort(files.begin(), files.end());
    } else {
        files = VobFilesIn(folder);
    }
    // Tried only when the folder itself holds no VOB file. For an image the iterator just fails,
    // and the list stays empty.
    if (files.empty()) {
        // A disc's top folder: its VIDEO_TS folder holds the files.
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (strcasecmp(it->path().filename().c_str(), "VIDEO_TS") == 0 && it->is_directory(ec)) {
                files = VobFilesIn(it->path());
                break;
            }
    }
    // Key: title set * 2 + 1 for the menu; the disc's menu and other names after them.
    std::map<int, std::vector<std::pair<int, fs::path>>> groups;
    // Both lie far above the key of a two-digit title set, at most 99 * 2 + 1 = 199, so the map's
    // order puts them last.
    constexpr int DISC_MENU = 1 << 20, OTHER = DISC_MENU + 1;
    int other = 0;
    for (const fs::path& p : files) {
        const VobName place = VobNameOf(p.filename().string());
        if (place.kind == VobName::OTHER)
            groups[OTHER].push_back({other++, p});
        else if (place.kind == VobName::DISC_MENU)
            groups[DISC_MENU].push_back({0, p});
        else
            groups[place.titleSet * 2 + (place.kind == VobName::MENU ? 1 : 0)].push_back({place.vob, p});
    }
    std::vector<TitleSetFiles> out;
    for (auto& [key, members] : groups) {
        // Sorts by VOB number, then by path, so paths[0] is the file with the lowest number.
        std::sort(members.begin(), members.end());
        TitleSetFiles set;
        for (const auto& [vob, p] : members) {
            // Files inside an image are not on the file system, so their sizes come from its
            // listing. A file whose size can't be read adds nothing to the sum but is still
            // listed.
            if (const auto in = sizes.find(p.string()); in != sizes.end()) {
                set.bytes += in->second;
            } else {
                std::error_code ec;
                const uintmax_t size = fs::file_size(p, ec);
                if (!ec) set.bytes += static_cast<int64_t>(size);
            }
            set.paths.push_back(p.string());
        }
        char name[16];
        // Undoes the key: 7 is title set 3 with the menu bit set, so the name is "VTS_03" and the
        // choice below "3:menu". For the two special keys the text goes unused, but still fits.
        std::snprintf(name, sizeof name, "VTS_%02d", key / 2);
        if (key == DISC_MENU) {
            set.label = Label("VIDEO_TS", "menu", set);
            set.choice = "0";
        } else if (key == OTHER) {
            set.label = Label("Other", "VOB files", set);
            set.choice = "other";
        } else {
            set.label = Label(name, key % 2 ? "menu" : "titles", set);
            set.choice = std::to_string(key / 2) + (key % 2 ? ":menu" : "");
        }
        out.push_back(std::move(set));
    }
    return out;
}

const TitleSetFiles* FindTitleSet(const std::vector<TitleSetFiles>& sets, const std::string& choice)
{
    // "01:Menu" is "1:menu".
    std::string wanted;
    size_t at = 0;
    // Leading zeros go only while a digit follows, so "00" becomes "0", the disc's menu, and not
    // an empty text.
    while (at + 1 < choice.size() && choice[at] == '0' && std::isdigit(static_cast<unsigned char>(choice[at + 1])))
        ++at;
    for (; at < choice.size(); ++at) wanted += static_cast<char>(std::tolower(static_cast<unsigned char>(choice[at])));
    // An empty choice matches no set, and neither does one that no set carries; both give null.
    for (const TitleSetFiles& set : sets)
        if (!wanted.empty() && set.choice == wanted) return &set;
    return nullptr;
}
