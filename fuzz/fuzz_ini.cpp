// The ini store on an arbitrary file read from disk, then values set into
// it, saved and read again. Each value set reads back as it was set (any
// text without a line break: a folder name may begin or end with blanks or
// quotes); setting one key changes no other key's value; a save and a load
// keep every value; and a number written reads back as that number.
//
// Input: 1 byte (the number of values to set, 0 to 7), then each value's
// text ended by a zero byte (its key and section picked by its first byte),
// then the file.
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_reached.h"
#include "settings/inifile.h"

namespace {

const std::string& Path()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_ini_XXXXXX";
        const char* dir = mkdtemp(name);
        return std::string(dir ? dir : "/tmp") + "/settings.ini";
    }();
    return path;
}

// Section and key names: those the program uses, others, and one in another case.
const char* const SECTIONS[] = {"tessera", "Tessera", "other", "s"};
const char* const KEYS[] = {"OpenFolder", "ShowVideo", "openfolder", "MainWindowPos", "k"};

using Values = std::vector<std::optional<std::string>>;

// Every (section, key) pair's value, as Find gives it.
Values All(const CIniFile& file)
{
    Values out;
    for (const char* s : SECTIONS)
        for (const char* k : KEYS) out.push_back(file.Find(s, k));
    return out;
}

bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int count = data[0] % 8;
    std::vector<std::string> values;
    size_t at = 1;
    while (static_cast<int>(values.size()) < count && at < size) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        values.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
    }
    if (static_cast<int>(values.size()) < count || at > size) return 0;
    FILE* f = std::fopen(Path().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + at, 1, size - at, f);
    std::fclose(f);

    CIniFile file;
    file.Load(Path());
    Values expected = All(file);
    for (const std::string& value : values) {
        const size_t pick = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
        const char* section = SECTIONS[pick % 4];
        const char* key = KEYS[(pick / 4) % 5];
        const bool settable = value.find('\n') == std::string::npos;
        FUZZ_CHECK(file.Set(section, key, value) == settable);
        if (!settable) {
            FUZZ_CHECK(All(file) == expected);  // a refused value changes nothing
            continue;
        }
        const std::optional<std::string> back = file.Find(section, key);
        FUZZ_CHECK(back && *back == value);
        // The pair set, and each pair of the same names in another case.
        size_t i = 0;
        for (const char* s : SECTIONS)
            for (const char* k : KEYS) {
                if (Same(s, section) && Same(k, key)) expected[i] = value;
                ++i;
            }
        FUZZ_CHECK(All(file) == expected);
        ++g_fuzzReached;
    }
    if (!file.Save(Path())) return 0;
    CIniFile again;
    again.Load(Path());
    FUZZ_CHECK(All(again) == expected);
    again.Set("tessera", "ShowVideo", std::to_string(count - 4));
    FUZZ_CHECK(again.GetInt("TESSERA", "showvideo", 99) == count - 4);
    return 0;
}
