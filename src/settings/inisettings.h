// CIniSettings: the few values kept from one run to the next. Registering a
// setting reads its stored value at once (and moves a window there); WriteAll
// writes every registered setting back, in the order of registration.
//
// The file is "<folder>/<section>.ini" where the folder is $APPDATA, else
// $XDG_CONFIG_HOME, else $HOME/.config. Only the user-interface thread uses it.
#pragma once

#include <cstdint>
#include <string>

#include "settings/windowplacement.h"

enum SettingKind : int32_t {
    SETTING_INT = 0,
    SETTING_WINDOW = 1,
    SETTING_TEXT = 2,
    SETTING_SIZE = 3,
};

constexpr int MAX_SETTINGS = 1024;
// Values are read into a buffer of this size: a longer stored value is cut
// to SETTING_TEXT_SIZE - 1 characters.
constexpr int SETTING_TEXT_SIZE = 260;

class CIniSettings {
public:
    // With no name the section (and the file's base name) is the name of the
    // running executable.
    explicit CIniSettings(const char* name = nullptr);

    // Reads the key into *target (defaultValue when absent) and keeps the entry.
    void RegisterInt(int* target, const char* keyName, int defaultValue);
    // Reads "x y width height" (default "0 0 0 0"); values of 0 or below count
    // as 0; moves the window when width and height are both positive, keeping
    // its size when moveOnly. The entry is kept whether or not it moved.
    void RegisterWindowPos(CWindowPlacement* window, const char* keyName, bool moveOnly);
    // Reads the key's text (cut to SETTING_TEXT_SIZE - 1) into *target.
    void RegisterString(std::string* target, const char* keyName, const char* defaultText);
    // Reads "width height" of the window's client area and gives the window
    // that size when both are positive (the window keeps its own limits).
    void RegisterWindowSize(CWindowPlacement* window, const char* keyName);
    void WriteEntry(int index);
    void WriteAll();

    struct Entry {
        void* target = nullptr;  // int*, CWindowPlacement* or std::string*
        std::string keyName;
        SettingKind kind = SETTING_INT;
    };

    std::string sectionName;
    std::string iniPath;
    int entryCount = 0;
    Entry entries[MAX_SETTINGS];

private:
    void Append(void* target, const char* keyName, SettingKind kind);
    std::string FormatEntry(const Entry& entry) const;
};

// The folder of the ini file: $APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config.
std::string SettingsFolder();
