// CIniFile: a plain ini file (sections in square brackets, "key=value" lines)
// held as its lines, so that a rewrite keeps everything it does not change:
// comments, blank lines, other sections, the order of keys.
//
// Reads behave like the private-profile functions: section and key names match
// without regard to case, blanks around names and values do not count, a value
// in matching quotes loses them, and a missing file, section or key gives the
// caller's default. Set creates the section or key as needed.
#pragma once

#include <optional>
#include <string>
#include <vector>

class CIniFile {
public:
    // Reads the file; a missing or unreadable one gives an empty file.
    void Load(const std::string& path);
    // Writes a temporary file beside `path`, syncs it, then renames it over
    // `path`, so that a crash leaves either the old file or the new one.
    // Creates the folder when it is missing. False when any step fails.
    bool Save(const std::string& path) const;

    // The key's text, or nothing when the section or key is absent.
    std::optional<std::string> Find(const std::string& section, const std::string& key) const;
    // The key's text cut to bufferSize - 1 bytes, or `defaultText`.
    std::string GetString(const std::string& section, const std::string& key, const char* defaultText,
                          size_t bufferSize) const;
    // The key's value read as a signed decimal (0 when it is not one), or
    // `defaultValue` when the key is absent.
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;
    // Sets the key so that Find gives back `value` as it is: a value that
    // begins or ends with a blank, or begins and ends with the same quote,
    // is written in double quotes. False, with nothing changed, for a value
    // with a line break, which no line can hold.
    bool Set(const std::string& section, const std::string& key, const std::string& value);

    const std::vector<std::string>& Lines() const { return lines; }

private:
    // Index of the section's header line, or -1.
    int FindSection(const std::string& section) const;
    // Index of the key's line within the section that starts at `header`, or -1.
    int FindKey(int header, const std::string& key) const;
    // One past the last non-blank line of the section that starts at `header`.
    int SectionEnd(int header) const;

    std::vector<std::string> lines;
};
