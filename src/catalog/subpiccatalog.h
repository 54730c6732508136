// CSubpicCatalog: one open VOB set and every SPU found in it.
//
// Threads: Scan runs on a job thread; the window reads the lists while it
// appends. Each list entry is stored before the count that covers it is raised
// (release); readers load a count (acquire) and then read only entries below it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/packinfo.h"
#include "catalog/segmentedarray.h"
#include "common/bytearena.h"
#include "catalog/titletime.h"
#include "common/types.h"
#include "ifo/navtables.h"

// Why a set is open for reading only.
constexpr const char* READ_ONLY_NO_PERMISSION = "read-only: no write permission";
constexpr const char* READ_ONLY_HELD = "read-only: open in another program";

// What a save in which no byte would change says.
constexpr const char* NOTHING_TO_SAVE = "Nothing needed saving: every SPU is as the VOB files hold it";

class CBusGuard;
class CSubpic;
struct ScanRangeEvent;

// How the scan reads the files: mapped (no copy; a page fault per mapped
// folio) or with large preads into a reused buffer (a copy, no page fault).
enum ScanWay : int32_t { SCAN_WAY_AUTO = 0, SCAN_WAY_MAP = 1, SCAN_WAY_READ = 2 };

// A title and angle that play an SPU's cell: its chapter there, and the
// SPU's times on that title's clock.
struct TitlePlace {
    int title = 0;   // its number, as CNavTables::Titles() gives it
    int angle = 1;   // 1..angles
    int angles = 1;  // of that title
    int chapter = 1;
    TitleTimes times;
};

class CSubpicCatalog {
public:
    // The most of the set that the scan holds mapped (or read) at a time,
    // over all its threads.
    static constexpr int64_t SCAN_WINDOW = 16 << 20;
    // The most threads that read and classify the set at once.
    static constexpr int MAX_SCAN_THREADS = 8;
    // The cores this process may run on (its affinity mask).
    static int CoresForScan();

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
    // Whether the scan makes its first SPU current. A catalog whose
    // OnSpuAdded shows the first SPU on another thread (the window) makes it
    // current there and answers false, so that only that thread touches
    // currentSpu.
    virtual bool ScanMakesFirstSpuCurrent() const { return true; }

    // Opens for reading and writing in place (never creating or truncating);
    // with forWriting false, for reading only (tessera-cli's info, list and
    // export), so that a write through it fails and is reported. A file
    // opened for writing is locked (flock) against other writers and readers
    // and refused, with a message, when another program holds it; a read-only
    // open takes a shared lock. -1 when refused or the open fails (errno).
    int AddFile(const char* path, bool forWriting = true);

    // The one lock policy, for the window and tessera-cli alike. OPEN_READ
    // (the CLI's readers) and OPEN_WRITE (its writers) open as AddFile does;
    // OPEN_WRITE_OR_READ (the window) opens for writing where every file
    // allows it, and otherwise opens the whole set for reading only, with
    // the reason in readOnlyReason: a file it may not write (mode, an
    // immutable file, a read-only mount) or one that another program holds
    // (a reader's lock or a writer's).
    enum OpenMode { OPEN_READ, OPEN_WRITE, OPEN_WRITE_OR_READ };
    struct OpenFailure {
        std::string path;  // the file that could not be opened
        int error = 0;     // errno; EWOULDBLOCK when held (said through the error sink)
        std::string reason;  // for a file inside a disc image, why it cannot be opened; "" otherwise
    };
    // Opens the paths, in their order, into an empty catalog: 0, or -1 with
    // `failure` filled and every file that this open took closed again, so
    // that no lock outlives a failed open.
    int OpenFiles(const std::vector<std::string>& paths, OpenMode mode, OpenFailure* failure = nullptr);
    // Why OPEN_WRITE_OR_READ opened the set for reading only:
    // READ_ONLY_NO_PERMISSION or READ_ONLY_HELD; empty when it is open for
    // writing or was opened with OPEN_READ.
    std::string readOnlyReason;
    // The selection: the SPUs of stream streamIn (-1: all) within the LBA
    // range and V/CID given, and with titleIn (a number as TitleInfo gives
    // it; 0: any) only those that title plays, as PlacesOf says. Answers the
    // new position of the SPU that was at currentIndex (or of the next one).
    int Filter(int currentIndex, int streamIn, int lbaMin, int lbaMax, int vobIdIn, int cellIdIn, int titleIn = 0);
    // The next line of currentSpu's command listing; -1 when none.
    int NextInfoLine(char* buffer);

    // Copies the CLUT of an SPU's V/CID into out and answers true, or answers
    // false (out untouched) when it has none. A copy, because a rebuild on
    // another thread may free the records as soon as clutLock is released.
    bool ClutFor(const CSubpic* spu, Clut* out) const;
    // The same CLUT in the studio range the exports write, whatever
    // clutConversion the catalog shows its SPUs in.
    bool ExportClutFor(const CSubpic* spu, Clut* out) const;

    // When SPU# index shows, on the title's clock (titletime.h): from its
    // PTS and NAV pack, and the cell starts of the IFO read by
    // LoadColorTables. `known` is false for an index outside the list and
    // for an SPU without a PTS. Any thread: the IFO's tables are read under
    // clutLock.
    // The times are those of the first title that plays the SPU's cell (the
    // first PGC that lists it when no title does).
    TitleTimes SpuTimes(int index) const;
    TitleTimes TimesOf(const CSubpic* spu) const;
    // Every title and angle that plays the SPU's cell, in title then angle
    // order, each with its chapter and the times on its clock; empty
    // without an IFO, for an SPU without a PTS or NAV pack, and for a cell
    // that no title plays.
    std::vector<TitlePlace> PlacesOf(const CSubpic* spu) const;
    // Whether title `title` (its number) plays the SPU's cell: a place of
    // PlacesOf has it, without making the list.
    bool TitlePlays(const CSubpic* spu, int title) const;
    // The IFO's tables of the title VOBs (titles, cell starts, streams);
    // null without an IFO for them.
    std::shared_ptr<const CNavTables> TitleTables() const;
    // What the IFO says of stream s (0..31): language, code extension,
    // roles; all empty without an IFO or when no PGC maps the stream. The
    // titles' tables answer where they list the stream, else the menus'.
    StreamAttributes StreamAttributesOf(int stream) const;
    // The same for one SPU: the tables of its own VOB's domain answer first,
    // so that a menu SPU of a set with title VOBs reads the menu's language.
    StreamAttributes StreamAttributesOf(const CSubpic* spu) const;
    // Whether LoadColorTables found an IFO for any of the set's files.
    bool HasIfoTables() const;

    // Writes every SPU whose `modified` is set, then syncs every file written
    // to. `written` gets the SPUs now on disk, `failed` those that are not
    // (they stay modified). An SPU whose packs hold its bytes already (a
    // save's sync failed after its writes) is not written again, only
    // synced. When no SPU is modified, nothing is written or recorded and
    // the status sink gets NOTHING_TO_SAVE. Returns 0, or -1 when any failed.
    // Call it with the job lock held: one job at a time reads and writes the files.
    //
    // Before the first VOB byte changes, the save records every pack it is
    // about to write in the undo journal (undojournal.h) and makes the record
    // durable; when that fails, nothing is written. Set `undoJournal` false
    // for a save without one (tests, benchmarks); `undoRoot` is the
    // journal's folder (CUndoJournal::DefaultRoot() at construction).
    // `progress`, when given, is called as each SPU's write begins, with its
    // place k among the n SPUs to write (the window's progress bar).
    int SaveModified(int* written, int* failed = nullptr, const std::function<void(int k, int n)>& progress = {});
    bool undoJournal = true;
    std::string undoRoot;
    // Pack images a save holds from its journal record to its writes (64 MiB
    // at the default); the SPUs beyond are read and checked again just
    // before their write. Tests lower it.
    size_t saveImageBudget = 16384;

    // Undoes the newest save recorded for this set, through the open files:
    // every pack that still holds exactly what that save wrote gets back what
    // it held before, and each SPU with a pack restored is reloaded. Packs
    // changed since are left alone and named in one message; packs the save
    // never reached (it failed half way) already hold their old bytes.
    // Returns 0 when the set is as before that save, 1 when packs were left
    // alone, -1 when nothing was undone or a restore failed (reported; the
    // record is then kept, so a second undo can finish the work).
    struct UndoReport {
        int64_t saveTime = 0;
        uint32_t saveSpus = 0;
        int restoredPacks = 0;
        int untouchedPacks = 0;              // never written by that save
        std::vector<std::string> leftAlone;  // "<file> LBA <n>" of each pack changed since
        std::vector<CSubpic*> reloaded;      // SPUs whose packs were restored
        // Packs that save changed and the undo did not put back (the whole
        // save's when it was refused), and why; 0 and "" when it is undone.
        int failedPacks = 0;
        std::string reason;
    };
    // `progress`, when given, is called before each pack is put back, with
    // its place k among the n packs to restore.
    int UndoLastSave(UndoReport* report = nullptr, const std::function<void(int k, int n)>& progress = {});

    // The saves recorded for this set, newest first; a record that cannot be
    // read comes with its error. 0, or -1 (reported) when the journal cannot
    // be opened.
    struct SaveSummary {
        int64_t time = 0;
        uint32_t spus = 0;
        uint32_t packs = 0;
        std::string error;
    };
    int ListSaves(std::vector<SaveSummary>& out);
    // The menu VOB (VTS_nn_0.VOB) and the title VOBs of a title set keep
    // their saves apart: true when the open set is the menu VOB alone, whose
    // journal is the menu's; a set with a title VOB is journalled as the
    // titles.
    bool SavesAreOfMenu() const;
    // How many saves of this set the journal holds (what UndoLastSave would
    // find), without reading them; -1 when the journal cannot be opened
    // (held by another program, for one). Says nothing to the user.
    int SavesRecorded() const;

    // The lists, read through these alone: load the count that covers an
    // entry first (acquire), then read only entries below it.
    // SPU# k, in order of completion (below spuCount).
    CSubpic* Spu(int k) const { return allSpus.At(k); }
    // SPU j of stream s (below streamSpuCount[s]); the entry just past the
    // count may be the SPU still being assembled, or null.
    CSubpic* StreamSpu(int s, int j) const { return streamSpus[s].At(j); }
    // Entry k of the selection (below selectionCount).
    CSubpic* Selected(int k) const { return selection.At(k); }
    // V/CID key k, VOB ID * 256 + Cell ID (below vcidCount).
    int32_t Vcid(int k) const { return vcids.At(k); }

    // What the scan does to list a complete SPU (its `stream` set), owned by
    // the catalog from then on, and to list a V/CID: entry first, then count.
    // No hook is raised. For the scan's thread, and for tests that fill a
    // catalog by hand.
    void AppendSpu(CSubpic* spu);
    void AppendVcid(int32_t key);

    // State of the open set: files, lists, selection and colour tables.
    std::atomic<int32_t> jobState{JOB_IDLE};
    int32_t fileCount = 0;
    char filePaths[MAX_FILES][FILE_PATH_SIZE] = {};
    FILE* files[MAX_FILES] = {};
    std::atomic<bool> abortRequested{false};
    uint8_t packBuffer[PACK_SIZE] = {};
    std::atomic<float> scanPercent{0};
    float secondsToGo = 0;
    // The lists grow as the set needs; read them through the accessors above.
    CSegmentedArray<CSubpic*> streamSpus[MAX_STREAMS];  // per stream, owning
    CSegmentedArray<CSubpic*> allSpus;
    CSegmentedArray<CSubpic*> selection;
    std::atomic<int32_t> spuCount{0};
    std::atomic<int32_t> selectionCount{0};
    CSegmentedArray<int32_t> vcids;
    std::atomic<int32_t> vcidCount{0};
    // The IFO describes a title set's menu VOBs and its title VOBs in tables
    // of their own, and both may use the same V/CIDs: each file's SPUs take
    // the tables of its own domain (VobName::InMenuDomain).
    enum IfoDomain { DOMAIN_TITLES, DOMAIN_MENUS, DOMAIN_COUNT };
    IfoDomain DomainOfFile(int fileIndex) const;
    IfoDomain DomainOf(const CSubpic* spu) const;
    // Per domain, one record per V/CID key (clutRecordCount of them), or
    // null when the set has no file of that domain or its IFO cannot be
    // read. Built whole, then published with the count under clutLock;
    // readers on other threads take the lock.
    ClutRecord* clutRecords[DOMAIN_COUNT] = {};  // new[]; freed with delete[]
    int32_t clutRecordCount = 0;
    // The conversion the tables are built with: the window's, unless an
    // export asks for the players' colours before the scan.
    ClutConversion clutConversion = CLUT_WINDOW;
    mutable std::mutex clutLock;
    std::atomic<int32_t> streamSpuCount[MAX_STREAMS] = {};
    // Atomic as well: the window's stream filter reads it during the scan.
    std::atomic<int32_t> maxStream{0};
    CSubpic* currentSpu = nullptr;
    char titleText[TITLE_TEXT_SIZE] = {};
    // The sequence header's aspect code: set by the scan, read by the window
    // while the scan runs.
    std::atomic<uint8_t> aspectCode{0};
    // Whole packs read from each file by the last scan.
    int32_t filePackCount[MAX_FILES] = {};
    // What the last scan could not take whole, each reported as an error:
    // a file not read to its end (with its file and byte offset), a file
    // that ends inside a pack, an SPU left out as incomplete where a file's
    // scan broke off or the set ended. tessera-cli fails on any.
    std::atomic<int32_t> scanErrors{0};
    // The first of them in a few words, by the file's name ("VTS_01_1.VOB
    // ends inside a pack"); empty when the scan took the set whole. Written
    // by the scan, read once it has ended.
    std::string ScanGap() const { return scanGap; }
    // The bytes of the SPUs that the scan assembles; kept by Reset for the
    // next set's.
    CByteArena spuBytes;
    // The PTS of the set's first video packet that has one; -1 before.
    std::atomic<int64_t> firstVideoPts{-1};
    // The set's own clock where no IFO places an SPU: the PTS less
    // firstVideoPts until the first VOBU of a new VOB ID whose start PTM
    // steps back from the end PTM of the VOBU before it (its PTS start
    // again); from each such VOBU on, the clock continues where the VOBU
    // before it ended. Entry k of each array: the set-wide index of that VOBU's NAV
    // pack, its start PTM, and the set's time there; the scan stores the
    // entries below clockStepCount before it raises it.
    CSegmentedArray<int32_t> clockStepNav;
    CSegmentedArray<int64_t> clockStepPtm;
    CSegmentedArray<int64_t> clockStepTime;
    std::atomic<int32_t> clockStepCount{0};

    // How the next scan reads. SCAN_WAY_AUTO: from a probe of 4 MiB in the
    // middle of the first file: read when the page cache lacks them (a cold
    // set: large sequential reads on one thread, the files' read-ahead
    // doubled by POSIX_FADV_SEQUENTIAL), else map when one thread maps them
    // faster than it reads them, else read. scanThreads 0: a thread per core
    // that maps or reads, at most MAX_SCAN_THREADS (one for a cold set); 1
    // scans on the calling thread alone. scanRangeBytes: the share of a file
    // a thread classifies at a time (0: 16 MiB mapped, 4 MiB read; rounded
    // up to whole pages). Every choice gives the same lists, SPUs, messages
    // and errors.
    ScanWay scanWay = SCAN_WAY_AUTO;
    int scanThreads = 0;
    int64_t scanRangeBytes = 0;
    // What the last scan did: the way, why, and the threads that read.
    ScanWay scanWayTaken = SCAN_WAY_AUTO;
    char scanWayWhy[96] = {};
    int scanThreadsUsed = 0;

protected:
    // Counts a part of the set the scan could not take whole, and keeps the
    // first one's words for ScanGap (`fileIndex`: the file it names, or -1).
    void NoteScanGap(int fileIndex, const char* what);

private:
    std::string scanGap;
    bool FirstClutFor(const CSubpic* spu, Clut* out, bool forExport) const;

protected:
    // Test seams: the millisecond clock of the progress figures, and the size
    // of an open file in KB (the shared FileSizeKB of its path).
    virtual int64_t NowMs() const;
    virtual int32_t FileSizeKBOf(int fileIndex) const;
    // Asked before each read of the scan: an errno value fails that read as
    // the system would; 0, the default, lets it run.
    virtual int ReadFault(int fileIndex, int64_t offset) const;
    // Whether the scan may map the file (the default); if not, or if the
    // mapping fails, it reads the file with pread.
    virtual bool MayMap(int fileIndex) const;

    // Scan state: the latest NAV pack, the clock and the rate.
    CPackInfo packInfo;
    uint16_t navVobId = 0;
    uint8_t navCellId = 0;
    int32_t navIndex = 0;
    uint32_t navStartPtm = 0;     // PCI vobu_s_ptm
    uint32_t navEndPtm = 0;       // PCI vobu_e_ptm
    uint32_t firstNavPtm = 0;     // the scan's first NAV pack's vobu_s_ptm
    uint16_t lastNavVobId = 0;    // the VOB ID of the NAV pack before
    uint32_t navCellElapsed = 0;  // DSI c_eltm
    bool navSeen = false;
    int64_t totalPacks = 0;
    int64_t startMs = 0;
    double smoothedRate = 0;
    // Per stream: an SPU was dropped, and its remaining packs are passed
    // over until the next start.
    bool dropping[MAX_STREAMS] = {};
    bool toldNewStream[MAX_STREAMS] = {};
    // Messages given once per scan.
    bool toldSpuTooLarge = false;
    bool toldNoStart = false;

private:
    // One file of the scan: where it stands.
    struct FileScan {
        int fileIndex;
        int fd;
        int64_t packsAtStart = 0;  // whole packs when the file's scan began
        int64_t bytesAtStart = 0;
        int32_t lba = 0;           // next pack to scan
        bool ended = false;        // nothing more to read of it
        bool brokenOff = false;    // ended by a read error or a cut
    };
    void ResetBase();
    // AddFile; `quietWhenHeld` says nothing when a lock refuses the file.
    int OpenOne(const char* path, bool forWriting, bool quietWhenHeld);
    std::string openWhy;  // OpenSetFile's reason for the last file refused
    void CloseFiles();
    // The IFO's cell starts and stream attributes: built whole by
    // LoadColorTables, published and read under clutLock.
    std::shared_ptr<const CNavTables> navTables[DOMAIN_COUNT];
    std::shared_ptr<const CNavTables> NavTables(IfoDomain domain) const;
    // An SPU's PTS on the set's own clock (clockStepCount).
    int64_t SetClockTime(const CSubpic* spu) const;
    // An SPU's times where its cell starts at cellStart on the clock of
    // `tables`' titles; on the set's own clock when tables is null.
    TitleTimes TimesAt(const CSubpic* spu, const CNavTables* tables, int64_t cellStart) const;
    // The titles' places of the SPU's cell in `tables` (those of the title
    // VOBs); empty where PlacesOf gives none.
    CNavTables::PlaceRange TitleRangeOf(const CSubpic* spu, const CNavTables& tables) const;
    bool TitlePlaysIn(const CSubpic* spu, const CNavTables& tables, int title) const;
    // Both answer false when an abort stops the scan.
    bool ScanMapped(FileScan& f, int32_t& c);
    bool ScanRead(FileScan& f, int32_t& c);
    // Sets scanWayTaken and scanWayWhy; answers the threads the scan will use.
    int ChooseWay();
    int64_t ScanRangeBytes() const;
    // The set is not in the page cache: reads with read-ahead hints.
    bool scanReadAhead = false;
    // The whole set on `threads` threads that read and classify ranges of
    // it, their packs assembled here in order; false on an abort.
    bool ScanThreaded(int threads, int32_t& c);
    // Applies the consequences of one pack that a range reader classified.
    void TakeEvent(const ScanRangeEvent& e, const uint8_t* copies, int fileIndex, int32_t packIndex);
    // Packs c to `until` (excluded) are passed without a change of the scan
    // state: their progress figures; false, c unchanged, on an abort.
    bool PassPacks(int32_t until, int32_t& c);
    bool BeforePack(int32_t c);
    // The progress figures, at most every few packs (nextCheckpoint).
    void Checkpoint(int32_t c);
    void StorePercent(int32_t c);
    int32_t nextCheckpoint = 0;
    // The packs of one mapped block, under the guard: 1 when done, 0 on an
    // abort, -1 after a fault (f.lba and c then name the pack that faulted).
    int ScanGuarded(CBusGuard& guard, const uint8_t* block, int32_t packs, FileScan& f, int32_t& c);
    void EndAfterFault(FileScan& f, int32_t& c);
    void ReportShorter(FileScan& f);
    void ReportFileEnd(const FileScan& f);
    // Reports each SPU still in assembly as left out; `drop` destroys them
    // too, so that no later pack continues them.
    void LeaveOutIncomplete(const char* where, bool drop);
    void ScanPack(const uint8_t* pack, int fileIndex, int32_t lba, int32_t packIndex);
    // `pack` stays put until the call returns; `hash` is its PackHash;
    // `placed`, `placedStart`: where a range reader laid out its payload
    // (ScanRangeEvent).
    void AddSubpicPack(int fileIndex, int32_t lba, int stream, const uint8_t* pack, uint64_t hash, uint8_t* placed,
                       bool placedStart);
    // The clock fields of a NAV pack; the first video PTS, from the video
    // packs read for the format; an SPU's PTS and NAV clock.
    void TakeNavClock(const uint8_t* pack, int32_t packIndex);
    void TakeNavTimes(uint32_t startPtm, uint32_t endPtm, uint32_t cellElapsed, int32_t packIndex);
    void AddClockStep(uint32_t startPtm, int32_t packIndex);
    void TakeVideoPts(const uint8_t* pack);
    void TakeVideoPack(const uint8_t* pack);
    void TakeSpuClock(CSubpic* spu, const uint8_t* pack);
    void DropAssembly(int stream, CSubpic* spu);
    void DestroySpu(CSubpic* spu);
    void ReportReadError(FileScan& f, int64_t offset, int error);
    void ListSpu(CSubpic* spu, int stream);
    void ReportProgress(int32_t packIndex);
    int FileIndexOf(const FILE* file) const;
    // The path whose name and folder pick the set's undo journal.
    const char* JournalKey() const;
};

// Process-wide cursors of the info panel's listing.
extern int g_listingSequence;
extern int g_listingCommand;
