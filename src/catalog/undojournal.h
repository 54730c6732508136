// CUndoJournal: the saves of one title set that can still be undone, kept in
// the user's data folder ($XDG_DATA_HOME/tessera/undo/, else
// ~/.local/share/tessera/undo/), never beside the VOB files: authoring and
// burning tools copy whatever lies in VIDEO_TS.
//
// One folder per title set, named after the set's file names and the identity
// (device and inode) of the folder that holds them, and another for the title
// set's menu VOB (VTS_nn_0.VOB, "VTS_nn_menu-..."); in it one file per save,
// "<sequence>.save", holding one record (journalrecord.h). A record is written
// as "<sequence>.part", synced, renamed and the folder synced, so a record
// either is whole under its name or is not there: a save begins to change
// VOB bytes only after Append has returned 0.
//
// Bounded: after each append the oldest records are removed until at most
// MAX_SAVES remain and they take at most MAX_BYTES (the newest always stays).
// Oldest first, one file at a time, so an interrupted prune still leaves the
// newest saves, in order.
//
// The folder is locked (flock) for as long as the object is open: one
// program at a time appends, lists or undoes a set's saves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/journalrecord.h"

class CUndoJournal {
public:
    static constexpr int MAX_SAVES = 50;
    static constexpr int64_t MAX_BYTES = int64_t(256) << 20;

    CUndoJournal() = default;
    ~CUndoJournal();
    CUndoJournal(const CUndoJournal&) = delete;
    CUndoJournal& operator=(const CUndoJournal&) = delete;

    // Whether the file is a title set's menu VOB, VTS_nn_0.VOB (any case).
    static bool IsMenuVob(const char* path);

    // $XDG_DATA_HOME/tessera when that is an absolute path, else
    // $HOME/.local/share/tessera; "" when neither is set.
    static std::string DefaultRoot();

    // Opens and locks the journal of the title set whose first VOB file is
    // `vobPath`, under `root`: the menu's when that is the menu VOB. With `create`, makes the folders it lacks
    // (mode 0700, each synced into its parent). 0 when open; 1 when there is
    // no journal yet and `create` is false; -1 with `error`.
    int Open(const std::string& root, const char* vobPath, bool create, std::string& error);
    void Close();
    bool IsOpen() const { return dirFd >= 0; }
    const std::string& Folder() const { return folder; }

    struct Entry {
        uint64_t sequence = 0;
        std::string path;
        int64_t bytes = 0;
    };
    // The records on disk, oldest first.
    std::vector<Entry> Entries() const;

    // Writes the record of a save about to begin and makes it durable, then
    // prunes. 0, or -1 with `error` (then no VOB byte may change).
    int Append(const JournalSave& save, std::string& error);
    // Reads and checks one record: 0, or -1 with `error` naming the file.
    int Load(const Entry& entry, JournalSave& save, std::string& error) const;
    // Removes one record (after its undo) and syncs the folder.
    int Remove(const Entry& entry, std::string& error);

    // The bounds Prune keeps to; tests lower them.
    int maxSaves = MAX_SAVES;
    int64_t maxBytes = MAX_BYTES;

private:
    void Prune();

    std::string folder;
    int dirFd = -1;
};

// Test hook: asked before the folder's sync that makes a new record's name
// durable; true fails that sync as an I/O error would (errno EIO). Empty in
// the program.
extern std::function<bool()> g_journalFolderSyncFault;
