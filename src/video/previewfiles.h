// The VOB files the preview reads, opened read-only, and the pack index over
// them: pack i is the 2048 bytes at i x 2048 of the files laid end to end.
// After Open the set does not change, so any thread may read packs at once
// (reads use pread, no shared file position). Open and Close belong to the
// owner, which swaps whole sets rather than changing one in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPreviewFiles {
public:
    CPreviewFiles() = default;
    ~CPreviewFiles();
    CPreviewFiles(const CPreviewFiles&) = delete;
    CPreviewFiles& operator=(const CPreviewFiles&) = delete;

    // Opens `path`; with followSequence, also its numbered successors while
    // they exist (VTS_01_1.VOB brings VTS_01_2.VOB, ...). 0 when at least one
    // file opened, -1 when none.
    int Open(const char* path, bool followSequence);
    // Opens the files given, in this order (a catalog's files). 0 when every
    // one opened; -1, with none kept open, otherwise.
    int OpenAll(const std::vector<std::string>& names);
    void Close();

    // count packs from `first` into `buffer` (count x 2048 bytes); the number
    // of whole packs read, fewer at the end of the set or on a read error.
    int ReadPacks(int64_t first, int count, uint8_t* buffer) const;

    int64_t TotalPacks() const { return totalBytes / 2048; }
    const std::vector<std::string>& Paths() const { return paths; }

    // The name that follows `path` in a numbered set, or "" when there is none:
    // the number after the last '_' plus one, when it starts with 1 to 9.
    static std::string NextInSequence(const std::string& path);

private:
    struct File {
        int fd;
        int64_t start;  // byte offset of the file within the set
        int64_t size;
        int64_t base;   // where it starts in the descriptor's file (a disc image)
    };
    bool Add(const std::string& name);

    std::vector<File> files;
    std::vector<std::string> paths;
    int64_t totalBytes = 0;
};
