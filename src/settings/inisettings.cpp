/*
 * Binds variables and windows of the program to keys of one ini section. The constructor fixes the
 * section and the path; each Register method loads the file, applies the stored value to its
 * target and has Append record the target's address with its kind. The write methods later read
 * the current values through those addresses, so a target must outlive the last write. They load
 * the file again before setting keys, so that edits made to other keys since registration survive.
 */
#include "settings/inisettings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/paths.h"
#include "common/types.h"
#include "settings/inifile.h"

namespace {

std::string ExecutableBaseName()
{
    char path[FILE_PATH_SIZE];
    // readlink adds no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "tessera";
    path[n] = '\0';
    return PathBaseName(path);
}

const char* NonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to empty text counts as unset, so SettingsFolder goes on to its next choice.
    return value && *value ? value : nullptr;
}

}  // namespace

std::string SettingsFolder()
{
    if (const char* appData = NonEmptyEnv("APPDATA")) return appData;
    if (const char* config = NonEmptyEnv("XDG_CONFIG_HOME")) return config;
    if (const char* home = NonEmptyEnv("HOME")) return std::string(home) + "/.config";
    // With none of the three variables set, the file lives in the current directory.
    return ".";
}

CIniSettings::CIniSettings(const char* name)
{
    sectionName = name ? name : ExecutableBaseName();
    iniPath = SettingsFolder() + "/" + sectionName + ".ini";
}

void CIniSettings::Append(void* target, const char* keyName, SettingKind kind)
{
    // The program registers three settings; beyond the table's end a setting
    // is still read but no longer written.
    if (entryCount >= MAX_SETTINGS) return;
    // The pointer loses its type here, and kind alone tells FormatEntry what to cast it back to,
    // so the two must agree.
    Entry& entry = entries[entryCount++];
    entry.target = target;
    entry.keyName = keyName;
    entry.kind = kind;
}

void CIniSettings::RegisterInt(int* target, const char* keyName, int defaultValue)
{
    CIniFile file;
    file.Load(iniPath);
    *target = file.GetInt(sectionName, keyName, defaultValue);
    Append(target, keyName, SETTING_INT);
}

void CIniSettings::RegisterWindowPos(CWindowPlacement* window, const char* keyName, bool moveOnly)
{
    CIniFile file;
    file.Load(iniPath);
    std::string text = file.GetString(sectionName, keyName, "0 0 0 0", SETTING_TEXT_SIZE);
    int x = 0, y = 0, width = 0, height = 0;
    // Numbers that sscanf does not reach stay 0: "10 20" leaves width and height at 0, and the
    // window is not moved.
    std::sscanf(text.c_str(), "%d %d %d %d", &x, &y, &width, &height);
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (width > 0 && height > 0 && window) window->SetScreenRect(x, y, width, height, moveOnly);
    Append(window, keyName, SETTING_WINDOW);
}

void CIniSettings::RegisterString(std::string* target, const char* keyName, const char* defaultText)
{
    CIniFile file;
    file.Load(iniPath);
    *target = file.GetString(sectionName, keyName, defaultText, SETTING_TEXT_SIZE);
    Append(target, keyName, SETTING_TEXT);
}

void CIniSettings::RegisterWindowSize(CWindowPlacement* window, const char* keyName)
{
    CIniFile file;
    file.Load(iniPath);
    const std::string text = file.GetString(sectionName, keyName, "0 0", SETTING_TEXT_SIZE);
    int width = 0, height = 0;
    std::sscanf(text.c_str(), "%d %d", &width, &height);
    // One missing or non-positive number, as in "640 0", leaves the window's size alone.
    if (width > 0 && height > 0 && window) window->SetClientSize(width, height);
    Append(window, keyName, SETTING_SIZE);
}

std::string CIniSettings::FormatEntry(const Entry& entry) const
{
    char text[SETTING_TEXT_SIZE];
    if (entry.kind == SETTING_INT) {
        std::snprintf(text, sizeof text, "%d", *static_cast<const int*>(entry.target));
    } else if (entry.kind == SETTING_TEXT) {
        // Text bypasses the fixed buffer and is written at full length; the cut to
        // SETTING_TEXT_SIZE - 1 happens when it is read back.
        return *static_cast<const std::string*>(entry.target);
    } else if (entry.kind == SETTING_SIZE) {
        int width = 0, height = 0;
        // A null window is written as "0 0", which RegisterWindowSize later reads as no size to
        // apply.
        if (entry.target) static_cast<const CWindowPlacement*>(entry.target)->GetClientSize(width, height);
        std::snprintf(text, sizeof text, "%d %d", width, height);
    } else {
        int x = 0, y = 0, width = 0, height = 0;
        if (entry.target) static_cast<const CWindowPlacement*>(entry.target)->GetScreenRect(x, y, width, height);
        std::snprintf(text, sizeof text, "%d %d %d %d", x, y, width, height);
    }
    return text;
}

void CIniSettings::WriteEntry(int index)
{
    // The index counts registrations from 0; one outside the recorded entries writes nothing.
    if (index < 0 || index >= entryCount) return;
    CIniFile file;
    file.Load(iniPath);
    file.Set(sectionName, entries[index].keyName, FormatEntry(entries[index]));
    file.Save(iniPath);  // failures are not reported: the next run starts with defaults
}

void CIniSettings::WriteAll()
{
    // One read and one safe rewrite for all entries; the result is the same
    // as writing them one by one in order.
    CIniFile file;
    file.Load(iniPath);
    for (int i = 0; i < entryCount; ++i) file.Set(sectionName, entries[i].keyName, FormatEntry(entries[i]));
    file.Save(iniPath);
}
