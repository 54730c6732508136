/*
 * Maps a digest of each caption picture to its recognised text and keeps that map in a small
 * line-based text file. OcrCacheRoot and FileFor name the file, Load fills the map from it, Find
 * answers from memory, and Save writes the whole map back. Escape and Unescape keep each text on
 * one line, which the format depends on. Key 0 stands for "no key": Load refuses a file that holds
 * it, so a text must not be stored under 0.
 */
#include "ocr/ocrcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/packio.h"
#include "spu/subpic.h"

namespace {

// The first line of a cache file; another first line is not ours.
constexpr const char* CACHE_HEADER = "tessera-ocr 1";

const char* NonEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

std::string Hex(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// A text on one line: "\\" and "\n" escaped.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // The backslash is escaped too, so that a backslash followed by "n" in a text does not
        // come back as a line break.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has no partner, so the text is damaged.
        if (++i == text.size()) return false;
        if (text[i] == '\\') out += '\\';
        else if (text[i] == 'n') out += '\n';
        else return false;
    }
    return true;
}

}  // namespace

std::string OcrCacheRoot()
{
    // A relative XDG_CACHE_HOME is passed over in favour of HOME.
    if (const char* cache = NonEmpty("XDG_CACHE_HOME"); cache && cache[0] == '/') return std::string(cache) + "/tessera";
    if (const char* home = NonEmpty("HOME")) return std::string(home) + "/.cache/tessera";
    return "";
}

uint64_t OcrTextKey(const CSubpic& spu)
{
    // The pixel data lies between the 4-byte header and the control
    // sequences; a move rewrites only the commands.
    if (!spu.bytes || spu.dcsqtOffset <= 4 || spu.dcsqtOffset > spu.size) return 0;
    std::vector<uint8_t> picture(spu.bytes + 4, spu.bytes + spu.dcsqtOffset);
    // The corners are inclusive: sx 0 and ex 719 make a width of 720.
    const int w = spu.ex - spu.sx + 1, h = spu.ey - spu.sy + 1;
    for (int v : {w, h}) {
        // Low byte first, then the high one: 720 (0x02D0) is added as D0, 02.
        picture.push_back(static_cast<uint8_t>(v & 0xff));
        picture.push_back(static_cast<uint8_t>(v >> 8));
    }
    // Which codes are ink follows the contrasts.
    picture.insert(picture.end(), spu.listedContrast, spu.listedContrast + 4);
    const uint64_t key = Digest(picture.data(), picture.size());
    // A digest that happens to be 0 becomes 1, since 0 tells the caller that there is no key.
    return key ? key : 1;
}

std::string COcrTextCache::FileFor(const std::string& root, const std::string& vobPath)
{
    // The set's folder (as the system names it) and its first file's name.
    std::error_code ec;
    std::filesystem::path vob(vobPath);
    // Resolving links and ".." lets different routes to one folder lead to the same cache file. If
    // that fails, the folder is used as given.
    std::filesystem::path folder = std::filesystem::weakly_canonical(vob.parent_path(), ec);
    if (ec) folder = vob.parent_path();
    const std::string id = folder.string() + "/" + vob.filename().string();
    return root + "/ocr-" + Hex(Digest(reinterpret_cast<const uint8_t*>(id.data()), id.size())) + ".txt";
}

bool COcrTextCache::Load(const std::string& path)
{
    texts.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line) || line != CACHE_HEADER) return false;
    // Entries gather here and reach the member only after the "end" line, so a file that fails
    // halfway leaves the cache empty.
    std::unordered_map<uint64_t, std::string> read;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        // "KEY<TAB>TEXT", the key in 16 hex digits.
        if (line.size() < 17 || line[16] != '\t') return false;
        char* stop = nullptr;
        const std::string hex = line.substr(0, 16);
        const unsigned long long key = std::strtoull(hex.c_str(), &stop, 16);
        // The number must use up all 16 characters; strtoull alone would stop quietly at the first
        // bad one.
        if (stop != hex.c_str() + 16 || key == 0) return false;
        std::string text;
        if (!Unescape(line.substr(17), text)) return false;
        read[key] = std::move(text);
    }
    // A file cut short lacks its last line.
    if (!ended) return false;
    texts = std::move(read);
    return true;
}

bool COcrTextCache::Save(const std::string& path, std::string& error) const
{
    std::error_code ec;
    const std::filesystem::path target(path);
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot make " + target.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::string body = std::string(CACHE_HEADER) + "\n";
    for (const auto& [key, text] : texts) body += Hex(key) + "\t" + Escape(text) + "\n";
    body += "end\n";
    // The temporary file lies beside the target because rename replaces a file atomically only
    // within one file system.
    std::string temp = path + ".XXXXXX";
    // mkstemp writes the chosen name into its argument, so it needs a writable buffer ending in
    // NUL.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    // write may take only part of the data or be interrupted by a signal, so the loop goes on from
    // the first unwritten byte.
    for (size_t at = 0; ok && at < body.size();) {
        const ssize_t n = ::write(fd, body.data() + at, body.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else at += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (ok) ok = ::fsync(fd) == 0;
    // close may change errno, so the reason for a failed write or fsync is kept first.
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(name.data(), path.c_str()) == 0) return true;
    error = "cannot write " + path + ": " + std::strerror(ok ? errno : savedErrno);
    ::unlink(name.data());
    return false;
}

// The pointer refers to the map's own string: it holds until Load or Clear empties the map, and a
// Put under the same key changes the text behind it.
const std::string* COcrTextCache::Find(uint64_t key) const
{
    const auto it = texts.find(key);
    return it == texts.end() ? nullptr : &it->second;
}
