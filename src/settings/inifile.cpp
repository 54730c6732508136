/*
 * Keeps an ini file as a plain list of lines and works on that text directly. Nothing parsed is
 * stored: each lookup scans from the top for the section header, then on to the key, so a Set is
 * seen by the next Find. GetString and GetInt both go through Find and differ only in how they
 * treat its text. Changes stay in memory until Save writes all the lines out.
 */
#include "settings/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <strings.h>

namespace {

// Carriage returns count as blanks as well; a text of blanks alone gives an empty string.
std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    // The sizes are compared first, so that strncasecmp cannot take a name for a longer one that
    // begins with it.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// "[name]" gives true and the name.
bool ParseHeader(const std::string& line, std::string& name)
{
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    // Whatever follows the first closing bracket is ignored: "[main] ; note" names the section
    // "main".
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// "key = value" gives true, the key and the raw value.
bool ParseKey(const std::string& line, std::string& key, std::string& value)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    // The first equals sign divides the line: "a=b=c" gives key "a" and value "b=c". A semicolon
    // after the value stays part of it.
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

bool WriteAllBytes(int fd, const std::string& bytes)
{
    size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a return of 0 counts as failure, or the loop might never end.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void CIniFile::Load(const std::string& path)
{
    // Cleared before the file is opened, so a failed open leaves no lines of an earlier one.
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Save ends lines with "\n" alone, so a file with CRLF endings is rewritten with LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
}

bool CIniFile::Save(const std::string& path) const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(path);
    // The error code is not looked at: if the folder is still missing, mkstemp below fails and
    // Save returns false.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);

    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\n";

    // mkstemp replaces the six X's in place with a unique name. The file lies in the target's
    // folder because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // The bytes must be on disk before the rename, or a crash could leave the new name on
    // incomplete content.
    bool ok = WriteAllBytes(fd, bytes) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    // mkstemp makes the file private; an ini file is as readable as any other.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);
    // Until this succeeds `path` is untouched; on failure only the temporary file is removed.
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// Of two sections with the same name the first is found, so keys in the second are not seen.
int CIniFile::FindSection(const std::string& section) const
{
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i)
        if (ParseHeader(lines[i], name) && SameName(name, section)) return static_cast<int>(i);
    return -1;
}

// Expects an index from FindSection that is not -1; both callers check. The search ends at the
// next header, and the first of several equal keys wins.
int CIniFile::FindKey(int header, const std::string& key) const
{
    std::string name, k, v;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines.size(); ++i) {
        if (ParseHeader(lines[i], name)) break;
        if (ParseKey(lines[i], k, v) && SameName(k, key)) return static_cast<int>(i);
    }
    return -1;
}

// With "[a]", "x=1", a blank line and "[b]" the result for "[a]" is 2, so a key inserted there
// leaves the blank line before "[b]". A section without content gives header + 1.
int CIniFile::SectionEnd(int header) const
{
    std::string name;
    int end = header + 1;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines.size(); ++i) {
        if (ParseHeader(lines[i], name)) break;
        if (!Trim(lines[i]).empty()) end = static_cast<int>(i) + 1;
    }
    return end;
}

std::optional<std::string> CIniFile::Find(const std::string& section, const std::string& key) const
{
    int header = FindSection(section);
    if (header < 0) return std::nullopt;
    int at = FindKey(header, key);
    if (at < 0) return std::nullopt;
    std::string k, found;
    ParseKey(lines[static_cast<size_t>(at)], k, found);
    // One pair is removed and no more, and a lone quote character stays because two characters are
    // needed.
    if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') && found.back() == found.front())
        found = found.substr(1, found.size() - 2);
    return found;
}

std::string CIniFile::GetString(const std::string& section, const std::string& key, const char* defaultText,
                                size_t bufferSize) const
{
    std::optional<std::string> value = Find(section, key);
    std::string text = value ? *value : std::string(defaultText ? defaultText : "");
    // Must come before the subtraction, as 0 - 1 wraps round to the largest size_t. The cut
    // applies to the default text too.
    if (bufferSize == 0) return {};
    if (text.size() > bufferSize - 1) text.resize(bufferSize - 1);
    return text;
}

// Reads digits up to the first other character: "12abc" gives 12, "abc" gives 0. A number outside
// the int range also gives 0, not the default.
int CIniFile::GetInt(const std::string& section, const std::string& key, int defaultValue) const
{
    std::optional<std::string> value = Find(section, key);
    if (!value) return defaultValue;
    const char* p = value->c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    long long result = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        result = result * 10 + (*p - '0');
        // Stops long before long long could overflow. 0x80000000 itself passes, since
        // "-2147483648" is a valid int; without the minus the range check below turns it into 0.
        if (result > 0x80000000LL) break;  // further digits cannot make it fit
    }
    if (negative) result = -result;
    if (result > 0x7FFFFFFFLL || result < -0x80000000LL) return 0;
    return static_cast<int>(result);
}

bool CIniFile::Set(const std::string& section, const std::string& key, const std::string& value)
{
    if (value.find('\n') != std::string::npos) return false;
    // Find trims blanks and takes off a pair of quotes: quoted, the value
    // keeps both.
    const bool blankAtEnd = !value.empty() && (Trim(value).size() != value.size());
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    std::string line = key + "=" + (blankAtEnd || quoted ? "\"" + value + "\"" : value);
    int header = FindSection(section);
    if (header < 0) {
        // A new section at the end, set off from the previous one by a blank line.
        while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
        if (!lines.empty()) lines.push_back("");
        lines.push_back("[" + section + "]");
        lines.push_back(line);
        return true;
    }
    int at = FindKey(header, key);
    if (at >= 0) {
        // The whole line is replaced, so the key takes the caller's spelling and any blanks around
        // the equals sign go.
        lines[static_cast<size_t>(at)] = line;
        return true;
    }
    lines.insert(lines.begin() + SectionEnd(header), line);
    return true;
}
