// CSubpicCatalog: one open VOB set and every SPU found in it.
//
// Threads: Scan runs on a job thread; the window reads the lists while it
// appends. Each list entry is stored before the count that covers it is raised
// (release); readers load a count (acquire) and then read only entries below it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "common/types.h"

class CSubpic;

class CSubpicCatalog {
public:
    CSubpicCatalog();
    virtual ~CSubpicCatalog();
    CSubpicCatalog(const CSubpicCatalog&) = delete;
    CSubpicCatalog& operator=(const CSubpicCatalog&) = delete;

    virtual void Reset();
    virtual void Scan();
    virtual void LoadColorTables();
    virtual void OnSpuAdded(int stream, int indexInStream) {}
    virtual void OnNewStream(int stream) {}
    virtual void OnNewVcid(int32_t key) {}
    virtual void OnVideoFormat() {}

    int AddFile(const char* path);
    int Filter(int currentIndex, int streamIn, int lbaMin, int lbaMax, int vobIdIn, int cellIdIn);
    // The next line of currentSpu's command listing; -1 when none.
    int NextInfoLine(char* buffer);

    // The CLUT of an SPU's V/CID, or null when it has none.
    const Clut* ClutFor(const CSubpic* spu) const;

    // Fields, in the order of the data model.
    std::atomic<int32_t> jobState{JOB_IDLE};
    int32_t fileCount = 0;
    char filePaths[MAX_FILES][FILE_PATH_SIZE] = {};
    FILE* files[MAX_FILES] = {};
    std::atomic<bool> abortRequested{false};
    uint8_t packBuffer[PACK_SIZE] = {};
    std::atomic<float> scanPercent{0};
    float secondsToGo = 0;
    CSubpic** streamSpus = nullptr;  // MAX_SPUS slots: stream * 4096 + j
    CSubpic** allSpus = nullptr;     // MAX_SPUS
    CSubpic** selection = nullptr;   // MAX_SPUS
    std::atomic<int32_t> spuCount{0};
    std::atomic<int32_t> selectionCount{0};
    int32_t vcids[MAX_VCIDS] = {};
    std::atomic<int32_t> vcidCount{0};
    // Built whole, then published with its count under clutLock; readers on
    // other threads take the lock.
    ClutRecord* clutRecords = nullptr;
    int32_t clutRecordCount = 0;
    mutable std::mutex clutLock;
    std::atomic<int32_t> streamSpuCount[MAX_STREAMS] = {};
    int32_t maxStream = 0;
    CSubpic* currentSpu = nullptr;
    char titleText[TITLE_TEXT_SIZE] = {};
    uint8_t aspectCode = 0;

private:
    void ResetBase();
};

// Process-wide cursors of the info panel's listing.
extern int g_listingSequence;
extern int g_listingCommand;
