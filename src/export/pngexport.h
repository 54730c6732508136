// The PNG files of an export, written on every core: each worker takes the
// next SPU, decodes it (one at a time: the index bitmap is shared), colours
// and encodes it on its own, into a COutputFile; the results come back in
// SPU order.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/outputfile.h"
#include "export/spupicture.h"

struct PngTask {
    CSubpic* spu = nullptr;
    std::string path;
    bool hasClut = false;  // else the default palette
    Clut clut{};
    bool contrastAlpha = false;  // see PictureColours
    bool crop = false;           // to the visible pixels (VisibleRect)
    bool replace = false;        // an existing file of that name (COutputFile)
    // Committed by the worker; else left complete under its temporary name,
    // in the outcome, for the caller to commit or drop.
    bool commit = true;
};

struct PngOutcome {
    enum Status { WRITTEN, UNDECODABLE, NOTHING_VISIBLE, WRITE_FAILED } status = WRITTEN;
    int error = 0;      // errno of a failed write, 0 when the system gave none
    PictureRect rect;   // what was written, within the SPU's display area
    // The written file, not yet committed, of a task with commit false.
    std::shared_ptr<COutputFile> pending;
};

// The workers of an export: one per core.
int DefaultWorkerCount();

// Writes the PNG of each task on `workers` threads and calls `done(k, ...)`
// for task k on the calling thread, k = 0, 1, ... in order, as soon as that
// task and every one before it are finished; `progress(finished, count)`
// about ten times a second while it waits. Returns when every task is done;
// once `stop` is set, begins no further task and returns when those begun
// are done (and reported, in order).
void WritePngs(const std::vector<PngTask>& tasks, int workers,
               const std::function<void(size_t k, const PngOutcome& outcome)>& done,
               const std::function<void(size_t finished, size_t count)>& progress = {},
               const std::atomic<bool>* stop = nullptr);
