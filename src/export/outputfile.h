// COutputFile: one file an export writes. It is written under a temporary
// name in its folder (".NAME.XXXXXX.tmp", created with O_CREAT | O_EXCL |
// O_NOFOLLOW, so no link planted there is followed) and takes its name only
// once complete (Commit): without `replace` never over an existing file or
// link (RENAME_NOREPLACE), with it over the name itself, never its target.
// Whatever is not committed is removed, by Discard or the destructor, so a
// failed export leaves nothing half written. One object per thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile() { Discard(); }
    COutputFile(COutputFile&& other) noexcept;
    COutputFile& operator=(COutputFile&& other) noexcept;
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Creates the temporary file for `path`. False with Error() set.
    bool Open(const std::string& path, bool replace);
    // Appends bytes; false (and every later call too) once a write failed.
    bool Write(const void* data, size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Flushes and closes the temporary file; false when any write
    // failed. Commit calls it when it has not been called.
    bool Close();
    // Closes, then moves the file to its name. False (the temporary file
    // removed) on any failure, EEXIST when the name is taken and replacing
    // was not asked for.
    bool Commit();
    // Closes and removes the temporary file, unless committed.
    void Discard();

    const std::string& Path() const { return path; }
    bool Committed() const { return committed; }
    // The errno of the first failure, 0 if none (or the system gave none).
    int Error() const { return error; }
    // "cannot write PATH: REASON".
    std::string Message() const;

private:
    bool Fail(int reason);
    std::string path, temporary;
    FILE* stream = nullptr;
    bool replace = false;
    bool failed = false;
    bool closed = false;
    bool committed = false;
    int error = 0;
};

// Of `paths`, those that exist already (as a file, a folder or a link, even
// one that points nowhere), in their order.
std::vector<std::string> ExistingOutputs(const std::vector<std::string>& paths);

// For tests: the bytes that all output files together may still take before
// a write fails with ENOSPC, as on a full disk; below 0, no limit.
extern std::atomic<int64_t> g_outputRoomForTests;
