#include "catalog/subpiccatalog.h"

#include <fcntl.h>
#include <sched.h>
#include <setjmp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "catalog/busguard.h"
#include "catalog/undojournal.h"
#include "common/bigendian.h"
#include "common/packio.h"
#include "common/paths.h"
#include "common/plural.h"
#include "common/setfile.h"
#include "common/sinks.h"
#include "spu/subpic.h"

int g_listingSequence = 0;
int g_listingCommand = -1;

namespace {

constexpr const char* TITLE = "Tessera -- Beta 0.61 By Odrin";
// Packs between two progress reports.
constexpr int PROGRESS_PACKS = 2000;
// The scan reads this many bytes at a time and classifies them pack by pack:
// far fewer system calls than one read per pack, same result.
constexpr size_t SCAN_BLOCK = 1 << 20;
// Reads land on a page boundary. The kernel's copy out of the page cache runs
// several times slower into a destination a few bytes past a page start (on
// AMD Zen, 1.3 GB/s at offset 16 against 8 GB/s aligned), and that is where a
// plain new[] of 1 MiB puts it. The page in front holds the part of a pack
// left over from the previous read.
constexpr size_t SCAN_PAGE = 4096;
// The mapped scan maps this much of a file at a time (a multiple of the page
// size, for the offsets of the next mappings): half of SCAN_WINDOW, which
// leaves room in the scan's memory for the arena's last chunk, resident
// whole as a huge page.
constexpr int64_t MAP_WINDOW = CSubpicCatalog::SCAN_WINDOW / 2;
// Packs ahead of the one classified whose first bytes are fetched already.
constexpr int PREFETCH_PACKS = 16;
// Packs between two updates of scanPercent (the window reads it five times a
// second): at most this many, and at most a thousandth of the set.
constexpr int PERCENT_PACKS = 64;

struct PageFree {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{SCAN_PAGE}); }
};
using ScanBuffer = std::unique_ptr<uint8_t[], PageFree>;

ScanBuffer NewScanBuffer()
{
    return ScanBuffer(static_cast<uint8_t*>(::operator new[](SCAN_PAGE + SCAN_BLOCK, std::align_val_t{SCAN_PAGE})));
}

// Up to size bytes at offset: the count read, 0 at the end of the file, -1
// on a read error (errno tells which).
// A file inside a disc image (setfile.h) is read within its span: from its
// start, and never past its end into the image's next file.
ssize_t ReadAt(int fd, off_t offset, uint8_t* to, size_t size)
{
    const FileSpan span = SpanOf(fd);
    if (span.InImage()) {
        if (offset >= span.length) return 0;
        size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), span.length - offset));
        offset += static_cast<off_t>(span.base);
    }
    for (;;) {
        const ssize_t n = ::pread(fd, to, size, offset);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Advisory locks between programs that honour them (another copy of this
// one among them): a writer holds an exclusive lock on each file for as long
// as it is open, a reader a shared one. A file another program holds is
// refused for writing. A reader goes ahead without a lock when a writer holds
// the file: it changes nothing, and it says so. A file system without flock
// (EINVAL, ENOLCK) gives no protection, and the open goes ahead.
bool LockForUse(int fd, const char* path, bool forWriting, bool quietWhenHeld)
{
    int r;
    while ((r = ::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {}
    if (r == 0 || errno != EWOULDBLOCK) return true;
    if (!forWriting) {
        SendStatus("%s is open for writing in another program; reading it anyway\n", path);
        return true;
    }
    if (quietWhenHeld) return false;
    // Held: by a writer, or only by readers if a shared lock can be had.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        SendError("%s is open for reading in another program", path);
    } else {
        SendError("%s is open for writing in another program", path);
    }
    return false;
}

// The errors of an open for writing that an open for reading may not meet:
// the mode, an immutable file, a read-only mount, a running program's file.
bool CannotWrite(int error) { return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY; }

// A NAV pack's PCI vobu_s_ptm and vobu_e_ptm (the VOBU's first presentation
// time and the end of its last) and DSI c_eltm (the time elapsed in the cell
// at the VOBU, BCD).
constexpr int NAV_VOBU_START_PTM = 57;
constexpr int NAV_VOBU_END_PTM = 61;
constexpr int NAV_CELL_ELAPSED = 1059;

// The PTS of a pack's PES packet: flagged in byte 21, 33 bits in bytes 23-27.
bool PesHasPts(const uint8_t* pack) { return (pack[21] & 0x80) != 0; }
int64_t PesPts(const uint8_t* pack)
{
    return (static_cast<int64_t>((pack[23] >> 1) & 7) << 30) | (static_cast<int64_t>(pack[24]) << 22) |
           (static_cast<int64_t>(pack[25] >> 1) << 15) | (static_cast<int64_t>(pack[26]) << 7) | (pack[27] >> 1);
}

// The share of a file that a thread of the scan reads and classifies at a
// time: mapped, 16 MiB, each huge page of it let go once classified (at most
// MAX_SCAN_THREADS of them mapped at once: SCAN_WINDOW), since a hand-over
// per 2 MiB cost more than classifying them; read, 4 MiB in 1 MiB preads.
constexpr int64_t MAP_RANGE = 16 << 20;
constexpr int64_t READ_RANGE = 4 << 20;
// The probe of the way: 4 MiB from the middle of the first file that long,
// half mapped and touched, half read.
constexpr int64_t PROBE_BYTES = 2 << 20;
constexpr size_t HUGE_PAGE = 2 << 20;

const uint8_t* MapWhole(int fd, int64_t offset, size_t bytes);

// `bytes` of the file from `offset` (a multiple of the page size), mapped
// for reading at an address with offset's place in a huge page, so that a
// folio of 2 MB in the page cache is mapped whole by one fault. Null when it
// cannot be mapped.
const uint8_t* MapAligned(int fd, int64_t offset, size_t bytes)
{
    // A file inside a disc image starts at its span's base, which need not
    // fall on a page, nor on a folio of the image's page cache: the mapping
    // then runs from the huge page of the image before it to the one after
    // it, so that every folio the file's bytes lie in can be mapped whole
    // by one fault (a folio that the mapping cuts is mapped a few pages a
    // fault), and UnmapAligned takes it away whole.
    const FileSpan span = SpanOf(fd);
    if (span.InImage()) {
        if (offset + static_cast<int64_t>(bytes) > span.length) return nullptr;
        const int64_t at = span.base + offset;
        const int64_t from = at & ~static_cast<int64_t>(HUGE_PAGE - 1);
        const int64_t to = (at + static_cast<int64_t>(bytes) + static_cast<int64_t>(HUGE_PAGE) - 1) &
                           ~static_cast<int64_t>(HUGE_PAGE - 1);
        const uint8_t* map = MapWhole(fd, from, static_cast<size_t>(to - from));
        return map ? map + (at - from) : nullptr;
    }
    return MapWhole(fd, offset, bytes);
}

// Unmaps what MapAligned(fd, ...) mapped of `bytes` at `map`.
void UnmapAligned(int fd, const uint8_t* map, size_t bytes)
{
    auto start = reinterpret_cast<uintptr_t>(map), end = start + bytes;
    if (SpanOf(fd).InImage()) {
        start &= ~uintptr_t{HUGE_PAGE - 1};
        end = (end + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
    }
    ::munmap(reinterpret_cast<void*>(start), end - start);
}

const uint8_t* MapWhole(int fd, int64_t offset, size_t bytes)
{
    const uintptr_t want = static_cast<uintptr_t>(offset) & (HUGE_PAGE - 1);
    // Most kernels place a large file mapping so already: one system call.
    void* const placed = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (placed == MAP_FAILED) return nullptr;
    if ((reinterpret_cast<uintptr_t>(placed) & (HUGE_PAGE - 1)) == want) return static_cast<const uint8_t*>(placed);
    ::munmap(placed, bytes);
    void* const area = ::mmap(nullptr, bytes + HUGE_PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(area);
    uintptr_t at = (start & ~uintptr_t{HUGE_PAGE - 1}) + want;
    if (at < start) at += HUGE_PAGE;
    void* const map = ::mmap(reinterpret_cast<void*>(at), bytes, PROT_READ, MAP_SHARED | MAP_FIXED, fd,
                             static_cast<off_t>(offset));
    if (map == MAP_FAILED) {
        ::munmap(area, bytes + HUGE_PAGE);
        return nullptr;
    }
    // The parts of the reservation around the mapping.
    if (at > start) ::munmap(area, at - start);
    if (const uintptr_t end = at + bytes, areaEnd = start + bytes + HUGE_PAGE; end < areaEnd)
        ::munmap(reinterpret_cast<void*>(end), areaEnd - end);
    return static_cast<const uint8_t*>(map);
}

// Reads a byte of each page of a mapping; false when that faults (the file
// was cut).
bool TouchGuarded(const uint8_t* map, size_t bytes, unsigned& sum)
{
    CBusGuard guard;
    volatile unsigned total = 0;
    if (sigsetjmp(guard.jump, 0) != 0) return false;
    guard.Arm(map, map + bytes);
    unsigned s = 0;
    for (size_t at = 0; at < bytes; at += SCAN_PAGE) s += map[at];
    total = s;
    guard.Disarm();
    sum = total;
    return true;
}

double MsSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// 2048 * 1000 / 2^20: packs per millisecond to MB per second.
constexpr double PACKS_PER_MS_TO_MBPS = 1.953125;

double MegaBytes(int64_t packs) { return static_cast<double>(packs) * PACK_SIZE / 1048576.0; }

}  // namespace

CSubpicCatalog::CSubpicCatalog()
{
    std::snprintf(titleText, sizeof titleText, "%s", TITLE);
    undoRoot = CUndoJournal::DefaultRoot();
    ResetBase();
}

CSubpicCatalog::~CSubpicCatalog()
{
    ResetBase();
    for (ClutRecord* records : clutRecords) delete[] records;
}

void CSubpicCatalog::Reset() { ResetBase(); }

void CSubpicCatalog::ResetBase()
{
    // Counts first: a reader that sees them at 0 touches no entry below.
    abortRequested.store(false);
    int32_t listed[MAX_STREAMS];
    for (int s = 0; s < MAX_STREAMS; ++s) listed[s] = streamSpuCount[s].exchange(0, std::memory_order_acq_rel);
    spuCount.store(0, std::memory_order_release);
    selectionCount.store(0, std::memory_order_release);
    vcidCount.store(0, std::memory_order_release);
    scanPercent.store(0);
    maxStream.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(clutLock);
        clutRecordCount = 0;
        for (auto& tables : navTables) tables.reset();
    }
    firstVideoPts.store(-1, std::memory_order_release);
    clockStepCount.store(0, std::memory_order_release);
    aspectCode.store(0, std::memory_order_relaxed);
    jobState.store(JOB_IDLE, std::memory_order_release);
    currentSpu = nullptr;

    // Every SPU of a stream, and the one in assembly just past them. The
    // segments stay for the next set; the slots are cleared for it.
    for (int s = 0; s < MAX_STREAMS; ++s) {
        for (int j = 0; j <= listed[s]; ++j) {
            if (CSubpic* spu = streamSpus[s].At(j)) {
                streamSpus[s].Store(j, nullptr);
                DestroySpu(spu);
            }
        }
    }
    spuBytes.Clear();
    // No SPU refers to the files any more: close them.
    CloseFiles();
    readOnlyReason.clear();
}

int CSubpicCatalog::AddFile(const char* path, bool forWriting) { return OpenOne(path, forWriting, false); }

int CSubpicCatalog::OpenOne(const char* path, bool forWriting, bool quietWhenHeld)
{
    if (fileCount >= MAX_FILES) {
        SendError("Too many VOB files: at most %d can be opened at once", MAX_FILES);
        errno = EMFILE;
        return -1;
    }
    // A cut path would name another file.
    if (!path || std::strlen(path) >= sizeof filePaths[0]) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Open without creating or truncating, and only a regular file: a folder
    // or a device is no VOB file. A file inside a disc image is its span of
    // the image (setfile.h).
    openWhy.clear();
    const int fd = OpenSetFile(path, forWriting ? O_RDWR : O_RDONLY, &openWhy);
    if (fd < 0) return -1;
    const auto giveUp = [fd](int error) {
        CloseSetFile(fd);
        errno = error;
        return -1;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return giveUp(EINVAL);
    // The files of one disc image share its lock: the first one takes it,
    // for as long as the set is open (a second open file description of the
    // image would conflict with the first).
    bool locked = false;
    if (SpanOf(fd).InImage()) {
        for (int i = 0; i < fileCount && !locked; ++i) {
            struct stat other;
            locked = ::fstat(::fileno(files[i]), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
        }
    }
    if (!locked && !LockForUse(fd, path, forWriting, quietWhenHeld)) return giveUp(EWOULDBLOCK);
    FILE* file = ::fdopen(fd, forWriting ? "rb+" : "rb");
    if (!file) return giveUp(errno);
    std::snprintf(filePaths[fileCount], sizeof filePaths[0], "%s", path);
    files[fileCount] = file;
    ++fileCount;
    return 0;
}

void CSubpicCatalog::CloseFiles()
{
    for (int i = 0; i < MAX_FILES; ++i) {
        if (files[i]) FcloseSetFile(files[i]);
        files[i] = nullptr;
        filePackCount[i] = 0;
    }
    fileCount = 0;
}

int CSubpicCatalog::OpenFiles(const std::vector<std::string>& paths, OpenMode mode, OpenFailure* failure)
{
    readOnlyReason.clear();
    const auto fail = [&](const std::string& path, int error) {
        CloseFiles();
        if (failure) *failure = {path, error, openWhy};
        errno = error;
        return -1;
    };
    const auto openAll = [&](bool forWriting, bool quietWhenHeld, int& error) -> const std::string* {
        for (const std::string& path : paths) {
            errno = 0;
            if (OpenOne(path.c_str(), forWriting, quietWhenHeld) != 0) {
                error = errno;
                return &path;
            }
        }
        return nullptr;
    };
    int error = 0;
    const std::string* refused = openAll(mode != OPEN_READ, mode == OPEN_WRITE_OR_READ, error);
    if (!refused) return 0;
    if (mode != OPEN_WRITE_OR_READ || (error != EWOULDBLOCK && !CannotWrite(error))) return fail(*refused, error);
    // The whole set for reading, the locks taken so far let go.
    const char* reason = error == EWOULDBLOCK ? READ_ONLY_HELD : READ_ONLY_NO_PERMISSION;
    CloseFiles();
    refused = openAll(false, false, error);
    if (refused) return fail(*refused, error);
    readOnlyReason = reason;
    return 0;
}

int64_t CSubpicCatalog::NowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t CSubpicCatalog::FileSizeKBOf(int fileIndex) const { return FileSizeKB(filePaths[fileIndex]); }

int CSubpicCatalog::ReadFault(int, int64_t) const { return 0; }

void CSubpicCatalog::Scan()
{
    totalPacks = 0;
    for (int i = 0; i < fileCount; ++i) {
        totalPacks += FileSizeKBOf(i) / 2;
        std::rewind(files[i]);
        filePackCount[i] = 0;
    }
    packInfo.Clear();
    navVobId = 0;
    navCellId = 0;
    navIndex = 0;
    navStartPtm = 0;
    navEndPtm = 0;
    firstNavPtm = 0;
    lastNavVobId = 0;
    navCellElapsed = 0;
    navSeen = false;
    firstVideoPts.store(-1, std::memory_order_release);
    clockStepCount.store(0, std::memory_order_release);
    spuCount.store(0, std::memory_order_release);
    startMs = NowMs();
    jobState.store(JOB_SCANNING, std::memory_order_release);
    g_videoFormat.store(0, std::memory_order_release);
    smoothedRate = 0;
    std::fill(std::begin(dropping), std::end(dropping), false);
    toldSpuTooLarge = false;
    toldNoStart = false;
    std::fill(std::begin(toldNewStream), std::end(toldNewStream), false);
    scanErrors.store(0, std::memory_order_relaxed);
    scanGap.clear();
    nextCheckpoint = 0;

    // Neither mmap nor pread moves the stream's file position: the FILE
    // handles stay as rewound for the SPUs' own reads and writes later.
    int32_t c = 0;
    const int threads = ChooseWay();
    scanThreadsUsed = threads;
    auto aborted = [this, &c] {
        StorePercent(std::max(c - 1, 0));
        jobState.store(JOB_ABORTED, std::memory_order_release);
        LoadColorTables();
    };
    if (threads > 1) {
        if (!ScanThreaded(threads, c)) return aborted();
    } else {
        for (int i = 0; i < fileCount; ++i) {
            FileScan f{i, ::fileno(files[i])};
            f.bytesAtStart = std::max<int64_t>(SetFileSize(f.fd), 0);
            f.packsAtStart = f.bytesAtStart / PACK_SIZE;
            if (scanWayTaken == SCAN_WAY_READ && scanReadAhead) ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            bool going = scanWayTaken == SCAN_WAY_MAP && MayMap(i) ? ScanMapped(f, c) : true;
            if (going && !f.ended) going = ScanRead(f, c);
            filePackCount[i] = f.lba;
            if (!going) return aborted();
            ReportFileEnd(f);
        }
    }
    LeaveOutIncomplete("at the end of the set", false);
    StorePercent(std::max(c - 1, 0));

    const int64_t elapsed = NowMs() - startMs;
    const double rate = elapsed > 0 ? c * PACKS_PER_MS_TO_MBPS / static_cast<double>(elapsed) : 0.0;
    SendStatus("%.2f MB scanned (%.2f MB/s) -- %d subpics", MegaBytes(c), rate,
               spuCount.load(std::memory_order_relaxed));
    jobState.store(JOB_DONE, std::memory_order_release);
    LoadColorTables();
}

bool CSubpicCatalog::MayMap(int) const { return true; }

bool CSubpicCatalog::BeforePack(int32_t c)
{
    if (abortRequested.load(std::memory_order_acquire)) return false;
    if (c >= nextCheckpoint) Checkpoint(c);
    return true;
}

void CSubpicCatalog::Checkpoint(int32_t c)
{
    StorePercent(c);
    const int32_t sinceReport = (c + 1) % PROGRESS_PACKS;
    if (sinceReport == 0) ReportProgress(c);
    const int32_t step = static_cast<int32_t>(std::clamp<int64_t>(totalPacks / 1000, 1, PERCENT_PACKS));
    nextCheckpoint = std::min(c + step, c + PROGRESS_PACKS - sinceReport);
}

void CSubpicCatalog::StorePercent(int32_t c)
{
    const float percent = totalPacks > 0 ? static_cast<float>(c * 100.0 / totalPacks) : 100.0f;
    scanPercent.store(std::min(percent, 100.0f), std::memory_order_relaxed);
}

bool CSubpicCatalog::ScanMapped(FileScan& f, int32_t& c)
{
    CBusGuard guard;
    const FileSpan span = SpanOf(f.fd);
    while (f.lba < f.packsAtStart) {
        // One window of the file at a time: the pages of the last window
        // leave the process's resident set with its mapping.
        // A window of a file inside a disc image ends on a huge page of the
        // image, so that no folio is faulted in by two windows.
        const int64_t from = static_cast<int64_t>(f.lba) * PACK_SIZE;
        const int64_t lead = (span.base + from) % static_cast<int64_t>(HUGE_PAGE);
        const size_t bytes =
            static_cast<size_t>(std::min<int64_t>(MAP_WINDOW - lead, (f.packsAtStart - f.lba) * PACK_SIZE));
        void* const map = const_cast<uint8_t*>(MapAligned(f.fd, from, bytes));
        if (!map) return true;  // the rest by pread
        // The kernel reads ahead, and drops what is behind, as for read().
        // The pages are mapped by the reads' faults, each of which maps a
        // whole large folio, or 16 small pages around it: cheaper than
        // MADV_POPULATE_READ, which walks the pages one by one (by a third
        // where the cache holds the file in 4 KB pages).
        ::madvise(map, bytes, MADV_SEQUENTIAL);
        const auto* const base = static_cast<const uint8_t*>(map);

        bool going = true;
        for (size_t at = 0; at < bytes && going && !f.ended; at += SCAN_BLOCK) {
            const size_t blockBytes = std::min(SCAN_BLOCK, bytes - at);
            if (const int fault = ReadFault(f.fileIndex, from + static_cast<int64_t>(at))) {
                ReportReadError(f, from + static_cast<int64_t>(at), fault);
                f.ended = true;
                break;
            }
            const int done = ScanGuarded(guard, base + at, static_cast<int32_t>(blockBytes / PACK_SIZE), f, c);
            if (done == 0) going = false;
            if (done < 0) {
                UnmapAligned(f.fd, base, bytes);
                EndAfterFault(f, c);
                return true;
            }
        }
        UnmapAligned(f.fd, base, bytes);
        if (!going) return false;
        if (f.ended) return true;
    }
    // Whole packs only: a trailing part pack is ignored.
    f.ended = true;
    return true;
}

int CSubpicCatalog::ScanGuarded(CBusGuard& guard, const uint8_t* block, int32_t packs, FileScan& f, int32_t& c)
{
    const int32_t startLba = f.lba;
    const int32_t startC = c;
    // Packs of the block scanned so far: volatile, so that it holds its
    // value across the jump.
    volatile int32_t scanned = 0;
    // No signal mask is saved: the handler runs with SIGBUS unblocked
    // (busguard.h), so there is none to restore, and no system call per block.
    if (sigsetjmp(guard.jump, 0) != 0) {
        // The pack at the fault and those after it were not scanned.
        f.lba = startLba + scanned;
        c = startC + scanned;
        return -1;
    }
    guard.Arm(block, block + static_cast<size_t>(packs) * PACK_SIZE);
    for (int32_t k = 0; k < packs; ++k) {
        // Two packs share a page, and the hardware does not prefetch across
        // pages: ask for the start of a pack well ahead (a prefetch never
        // faults, past the block's end or the file's either).
        __builtin_prefetch(block + static_cast<size_t>(k + PREFETCH_PACKS) * PACK_SIZE);
        if (!BeforePack(c)) {
            guard.Disarm();
            return 0;
        }
        ScanPack(block + static_cast<size_t>(k) * PACK_SIZE, f.fileIndex, f.lba, c);
        ++f.lba;
        ++c;
        scanned = k + 1;
    }
    guard.Disarm();
    return 1;
}

void CSubpicCatalog::EndAfterFault(FileScan& f, int32_t& c)
{
    const int64_t packsNow = std::max<int64_t>(SetFileSize(f.fd), 0) / PACK_SIZE;
    if (packsNow <= f.lba) {
        // A cut inside a page reads as zeros up to the page's end: packs past
        // the new end that were scanned so do not count.
        const int32_t past = f.lba - static_cast<int32_t>(packsNow);
        f.lba -= past;
        c -= past;
        ReportShorter(f);
        return;
    }
    // Still long enough: the disk failed under the mapping. pread goes on
    // from the pack that failed, and tells the error if it persists.
}

void CSubpicCatalog::ReportShorter(FileScan& f)
{
    f.ended = true;
    f.brokenOff = true;
    NoteScanGap(f.fileIndex, "became shorter during the scan");
    SendError("%s became shorter during the scan; the rest of it was not read", filePaths[f.fileIndex]);
}

void CSubpicCatalog::ReportFileEnd(const FileScan& f)
{
    if (f.brokenOff) {
        // The rest of the file is unknown: an SPU in assembly cannot go on
        // with the packs of the next file.
        char where[FILE_PATH_SIZE + 40];
        std::snprintf(where, sizeof where, "where the scan of %s broke off", filePaths[f.fileIndex]);
        LeaveOutIncomplete(where, true);
        return;
    }
    const int64_t part = f.bytesAtStart % PACK_SIZE;
    if (part == 0) return;
    NoteScanGap(f.fileIndex, "ends inside a pack");
    SendError("%s ends inside a pack: its last %s, from byte %lld on, %s not a whole pack and %s not scanned",
              filePaths[f.fileIndex], Counted(part, "byte").c_str(), static_cast<long long>(f.bytesAtStart - part),
              part == 1 ? "is" : "are", part == 1 ? "was" : "were");
}

void CSubpicCatalog::LeaveOutIncomplete(const char* where, bool drop)
{
    for (int s = 0; s < MAX_STREAMS; ++s) {
        CSubpic* spu = streamSpus[s].At(streamSpuCount[s].load(std::memory_order_relaxed));
        if (!spu || spu->complete || spu->packCount == 0) continue;
        const int file = FileIndexOf(spu->packFile[0]);
        NoteScanGap(file, "holds an SPU left out as incomplete");
        SendError("Subpic of stream 0x%x at LBA %d of %s is incomplete %s (%d of its %s); it is left out",
                  0x20 + s, spu->packLba[0], file >= 0 ? filePaths[file] : "?", where, spu->loaded,
                  Counted(spu->size, "byte").c_str());
        if (drop) DropAssembly(s, spu);
    }
}

bool CSubpicCatalog::ScanRead(FileScan& f, int32_t& c)
{
    const ScanBuffer buffer = NewScanBuffer();
    uint8_t* const readTo = buffer.get() + SCAN_PAGE;
    const uint8_t* data = readTo;  // first byte not yet scanned
    size_t have = 0;               // bytes from data on
    off_t offset = static_cast<off_t>(f.lba) * PACK_SIZE;  // of the next read
    bool last = false;             // no more reads of this file
    for (;;) {
        if (!BeforePack(c)) return false;
        if (have < static_cast<size_t>(PACK_SIZE)) {
            if (last) break;
            // Part of a pack (after a short read) goes in front of the
            // next read, so that the read itself stays page aligned.
            uint8_t* const start = readTo - have;
            std::memmove(start, data, have);
            data = start;
            size_t got = 0;  // bytes read to readTo
            while (have < static_cast<size_t>(PACK_SIZE)) {
                const int fault = ReadFault(f.fileIndex, offset);
                const ssize_t n = fault ? (errno = fault, -1) : ReadAt(f.fd, offset, readTo + got, SCAN_BLOCK - got);
                if (n < 0) {
                    ReportReadError(f, offset, errno);
                    last = true;
                    break;
                }
                if (n == 0) {
                    // The end, where it was when the scan began or sooner.
                    if (offset / PACK_SIZE < f.packsAtStart) ReportShorter(f);
                    last = true;
                    break;
                }
                offset += static_cast<off_t>(n);
                got += static_cast<size_t>(n);
                have += static_cast<size_t>(n);
            }
            // A trailing part pack is ignored; after a failed read, the
            // whole packs before it are still scanned.
            if (have < static_cast<size_t>(PACK_SIZE)) break;
        }
        ScanPack(data, f.fileIndex, f.lba, c);
        data += PACK_SIZE;
        have -= PACK_SIZE;
        ++f.lba;
        ++c;
    }
    f.ended = true;
    return true;
}

int CSubpicCatalog::CoresForScan()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int CSubpicCatalog::ChooseWay()
{
    scanReadAhead = false;
    int64_t setBytes = 0;
    int probeFd = -1;
    int64_t probeAt = 0;
    for (int i = 0; i < fileCount; ++i) {
        const int64_t size = std::max<int64_t>(SetFileSize(::fileno(files[i])), 0);
        setBytes += size;
        if (probeFd < 0 && size >= 2 * PROBE_BYTES && MayMap(i)) {
            probeFd = ::fileno(files[i]);
            // The middle of the file: its first megabytes were read ahead in
            // small folios, whatever the rest is held in.
            probeAt = std::min((size / 2) & ~static_cast<int64_t>(HUGE_PAGE - 1), size - 2 * PROBE_BYTES) &
                      ~static_cast<int64_t>(SCAN_PAGE - 1);
        }
    }
    // Both ways scale with the threads: each reader copies on its own core,
    // or faults pages of a file mapped once for all of them and lets them go
    // again, which the system runs side by side (a mapping per range did not:
    // every map and unmap takes the address space's lock from all readers).
    // So the probe weighs one thread's mapping against one thread's reads.
    const int cores = scanThreads > 0 ? scanThreads : std::min(CoresForScan(), MAX_SCAN_THREADS);
    auto take = [this](ScanWay way, const char* why) {
        scanWayTaken = way;
        std::snprintf(scanWayWhy, sizeof scanWayWhy, "%s", why);
    };
    if (scanWay != SCAN_WAY_AUTO) {
        take(scanWay, scanWay == SCAN_WAY_MAP ? "map (asked)" : "read (asked)");
    } else if (probeFd < 0) {
        // Too small to tell: either way takes no time.
        take(SCAN_WAY_MAP, "map (set too small to probe)");
    } else if (const uint8_t* map = MapAligned(probeFd, probeAt, 2 * PROBE_BYTES); !map) {
        take(SCAN_WAY_READ, "read (the set cannot be mapped)");
    } else {
        // What the page cache holds of the probe, without a fault.
        constexpr size_t PAGES = 2 * PROBE_BYTES / SCAN_PAGE;
        // A mapping inside a disc image may start inside its first page.
        const size_t lead = reinterpret_cast<uintptr_t>(map) % SCAN_PAGE;
        unsigned char resident[PAGES + 1] = {};
        size_t held = 0;
        if (::mincore(const_cast<uint8_t*>(map - lead), 2 * PROBE_BYTES + lead, resident) == 0)
            for (size_t p = 0; p < PAGES; ++p) held += resident[p + (lead ? 1 : 0)] & 1;
        if (held < PAGES) {
            UnmapAligned(probeFd, map, 2 * PROBE_BYTES);
            scanReadAhead = true;
            char why[sizeof scanWayWhy];
            std::snprintf(why, sizeof why, "read with read-ahead (%zu %% of the probe not in the page cache)",
                          (PAGES - held) * 100 / PAGES);
            take(SCAN_WAY_READ, why);
        } else {
            // The first half mapped and touched page by page, the second read:
            // the cheaper per byte wins.
            unsigned sum = 0;
            auto t = std::chrono::steady_clock::now();
            const bool touched = TouchGuarded(map, static_cast<size_t>(PROBE_BYTES), sum);
            const double mapMs = touched ? MsSince(t) : 1e9;  // cut meanwhile: the scan will tell
            UnmapAligned(probeFd, map, 2 * PROBE_BYTES);
            const ScanBuffer buffer = NewScanBuffer();
            std::memset(buffer.get(), static_cast<int>(sum & 1), SCAN_PAGE + SCAN_BLOCK);
            t = std::chrono::steady_clock::now();
            for (int64_t at = probeAt + PROBE_BYTES; at < probeAt + 2 * PROBE_BYTES; at += static_cast<int64_t>(SCAN_BLOCK))
                if (ReadAt(probeFd, static_cast<off_t>(at), buffer.get() + SCAN_PAGE, SCAN_BLOCK) <= 0) break;
            const double readMs = MsSince(t);
            const bool mapIt = mapMs <= readMs;
            char why[sizeof scanWayWhy];
            std::snprintf(why, sizeof why, "%s (probe: 2 MiB mapped in %.3f ms, read in %.3f ms)",
                          mapIt ? "map" : "read", mapMs, readMs);
            take(mapIt ? SCAN_WAY_MAP : SCAN_WAY_READ, why);
        }
    }
    if (scanThreads > 0) return scanThreads;
    // A set read from the disk is read as `cat` reads it: in order, on one
    // thread, the disk kept busy by read-ahead; readers of ranges apart would
    // make it seek between them.
    if (scanReadAhead) return 1;
    // At least two ranges a thread, else the hand-over costs more than it gains.
    const int64_t range = ScanRangeBytes();
    const int64_t ranges = (setBytes + range - 1) / range;
    return std::max<int>(1, static_cast<int>(std::min<int64_t>(cores, ranges / 2)));
}

int64_t CSubpicCatalog::ScanRangeBytes() const
{
    const int64_t asked = scanRangeBytes > 0 ? scanRangeBytes : scanWayTaken == SCAN_WAY_MAP ? MAP_RANGE : READ_RANGE;
    return (asked + static_cast<int64_t>(SCAN_PAGE) - 1) & ~static_cast<int64_t>(SCAN_PAGE - 1);
}

// One pack that matters to the assembly, as a range reader found it.
struct ScanRangeEvent {
    int32_t lba;            // in its file
    uint32_t copy;          // the pack's copy, for SPU and video packs
    uint32_t startPtm;      // NAV: PCI vobu_s_ptm
    uint32_t endPtm;        // NAV: PCI vobu_e_ptm
    uint32_t cellElapsed;   // NAV: DSI c_eltm
    uint64_t hash;          // SPU: PackHash of the copy
    // SPU: where the reader laid out the pack's payload ahead of the
    // assembly (null: nowhere), in the block of the SPU it begins
    // (placedStart) or continues.
    uint8_t* placed;
    bool placedStart;
    uint16_t vobId;         // NAV
    uint8_t cellId;         // NAV
    uint8_t kind;           // PACK_SUBPICTURE, PACK_NAV or PACK_VIDEO
    uint8_t stream;         // SPU: 0..31
};

namespace {

// What a range reader found in its range, handed to the assembly whole.
struct RangeSlot {
    enum End { END_WHOLE, END_FAULT, END_READ_ERROR, END_SHORTER };
    std::unique_ptr<ScanRangeEvent[]> events;  // room for a pack each
    std::unique_ptr<uint8_t[]> copies;         // PACK_SIZE a pack
    // Written per pack while a mapped range may fault: volatile, so that a
    // jump out of the fault finds them as counted.
    volatile int32_t eventCount = 0;
    volatile int32_t copyCount = 0;
    volatile int32_t classified = 0;  // packs of the current block
    int32_t endLba = 0;               // first pack not classified
    End end = END_WHOLE;
    int64_t errorOffset = 0;
    int error = 0;
    bool ready = false;
    // The first video packs of the range while the format is unknown: the
    // first with a PTS and the first that carries the format.
    bool videoPtsTaken = false;
    bool videoWanted = true;
    // Per stream, the SPU whose bytes the reader lays out: begun in this
    // range by a pack with a PTS, as the assembly begins one where no SPU of
    // the stream is in assembly.
    struct Placing {
        enum State : uint8_t { UNKNOWN, IDLE, BUILDING, OFF };
        State state;
        uint8_t* block;
        int32_t size, loaded, packs;
    };
    Placing placing[MAX_STREAMS];
};

// A range reader's blocks for the SPU bytes it lays out: cut from runs of
// the SPUs' arena, which the assembly (the arena's one thread) hands over in
// a pool (under `lock`); with none in the pool, or for an SPU larger than a
// run (rare), the reader lays out nothing.
constexpr size_t SPU_RUN = 32 << 10;
struct SpuByteRuns {
    std::vector<uint8_t*>& pool;
    std::mutex& lock;
    uint8_t* next = nullptr;
    size_t left = 0;
    uint8_t* Take(size_t n)
    {
        const size_t rounded = (n + 7) & ~size_t{7};
        if (rounded > SPU_RUN) return nullptr;
        if (rounded > left) {
            std::lock_guard<std::mutex> held(lock);
            if (pool.empty()) return nullptr;
            next = pool.back();
            pool.pop_back();
            left = SPU_RUN;
        }
        uint8_t* const block = next;
        next += rounded;
        left -= rounded;
        return block;
    }
};

// Lays out the payloads of the SPU packs among events from `from` on, from
// their copies, in the blocks of the SPUs they make as the assembly would
// make them; the assembly then copies no bytes of them. What the reader
// cannot know (an SPU begun in an earlier range) it leaves to the assembly.
// The assembly takes a block only for the SPU it begins at the block's first
// pack, and a later pack's bytes only while that SPU is the one in assembly
// (AddSubpicPack): a layout that guesses wrong costs its copy, never a byte.
void PlaceSpuBytes(RangeSlot& slot, int32_t from, SpuByteRuns& runs)
{
    using Placing = RangeSlot::Placing;
    for (int32_t k = from; k < slot.eventCount; ++k) {
        ScanRangeEvent& e = slot.events[k];
        if (e.kind != PACK_SUBPICTURE) continue;
        e.placed = nullptr;
        e.placedStart = false;
        const uint8_t* const pack = slot.copies.get() + static_cast<size_t>(e.copy) * PACK_SIZE;
        const uint8_t* const payload = pack + SUBPIC_PAYLOAD_BASE + pack[22];
        const int room = SubpicPayloadSize(pack);
        Placing& p = slot.placing[e.stream];
        if (p.state == Placing::BUILDING) {
            // The assembly drops an SPU that would need more packs: no use
            // laying out more.
            if (p.packs >= MAX_PACKS_PER_SPU) {
                p.state = Placing::OFF;
                continue;
            }
            const int n = std::min(room, p.size - p.loaded);
            std::memcpy(p.block + p.loaded, payload, static_cast<size_t>(n));
            p.loaded += n;
            ++p.packs;
            e.placed = p.block;
            if (p.loaded == p.size) p.state = Placing::IDLE;
        } else if (p.state != Placing::OFF && PesHasPts(pack)) {
            // No room for the size: the assembly refuses the SPU.
            if (room < 2) {
                p.state = Placing::OFF;
                continue;
            }
            p.size = ReadBE16(payload, 0);
            p.block = runs.Take(static_cast<size_t>(p.size));
            if (!p.block) {
                p.state = Placing::OFF;
                continue;
            }
            p.loaded = std::min(room, p.size);
            std::memcpy(p.block, payload, static_cast<size_t>(p.loaded));
            p.packs = 1;
            e.placed = p.block;
            e.placedStart = true;
            p.state = p.loaded == p.size ? Placing::IDLE : Placing::BUILDING;
        }
    }
}

[[gnu::always_inline]] inline void ClassifyPacks(const uint8_t* block, int32_t packs, int32_t firstLba,
                                                 RangeSlot& slot)
{
    CPackInfo info;
    for (int32_t k = 0; k < packs; ++k) {
        const uint8_t* const pack = block + static_cast<size_t>(k) * PACK_SIZE;
        __builtin_prefetch(pack + static_cast<size_t>(PREFETCH_PACKS) * PACK_SIZE);
        uint16_t vobId = 0;
        uint8_t cellId = 0;
        info.Classify(pack, &vobId, &cellId);
        // Every read of the pack before the counts that take it.
        switch (info.packKind) {
        case PACK_SUBPICTURE: {
            const int32_t n = slot.copyCount;
            std::memcpy(slot.copies.get() + static_cast<size_t>(n) * PACK_SIZE, pack, PACK_SIZE);
            ScanRangeEvent& e = slot.events[slot.eventCount];
            e.lba = firstLba + k;
            e.copy = static_cast<uint32_t>(n);
            e.kind = PACK_SUBPICTURE;
            e.stream = static_cast<uint8_t>(info.subStreamId - 0x20);
            e.hash = PackHash(slot.copies.get() + static_cast<size_t>(n) * PACK_SIZE);
            slot.copyCount = n + 1;
            slot.eventCount = slot.eventCount + 1;
            break;
        }
        case PACK_NAV: {
            const uint32_t startPtm = ReadBE32(pack, NAV_VOBU_START_PTM);
            const uint32_t endPtm = ReadBE32(pack, NAV_VOBU_END_PTM);
            const uint32_t elapsed = ReadBE32(pack, NAV_CELL_ELAPSED);
            ScanRangeEvent& e = slot.events[slot.eventCount];
            e.lba = firstLba + k;
            e.kind = PACK_NAV;
            e.vobId = vobId;
            e.cellId = cellId;
            e.startPtm = startPtm;
            e.endPtm = endPtm;
            e.cellElapsed = elapsed;
            slot.eventCount = slot.eventCount + 1;
            break;
        }
        case PACK_VIDEO:
            if (slot.videoWanted && g_videoFormat.load(std::memory_order_relaxed) == 0) {
                const bool pts = PesHasPts(pack) && !slot.videoPtsTaken;
                const bool format = CPackInfo::CarriesVideoFormat(pack);
                if (!pts && !format) break;
                const int32_t n = slot.copyCount;
                std::memcpy(slot.copies.get() + static_cast<size_t>(n) * PACK_SIZE, pack, PACK_SIZE);
                ScanRangeEvent& e = slot.events[slot.eventCount];
                e.lba = firstLba + k;
                e.copy = static_cast<uint32_t>(n);
                e.kind = PACK_VIDEO;
                slot.copyCount = n + 1;
                slot.eventCount = slot.eventCount + 1;
                slot.videoPtsTaken = slot.videoPtsTaken || pts;
                slot.videoWanted = !format;
            }
            break;
        default:
            break;
        }
        slot.classified = k + 1;
    }
}

// The packs of a mapped block under the guard: false after a fault, with
// slot.classified the packs before it.
bool ClassifyGuarded(CBusGuard& guard, const uint8_t* block, int32_t packs, int32_t firstLba, RangeSlot& slot)
{
    slot.classified = 0;
    if (sigsetjmp(guard.jump, 0) != 0) return false;
    guard.Arm(block, block + static_cast<size_t>(packs) * PACK_SIZE);
    ClassifyPacks(block, packs, firstLba, slot);
    guard.Disarm();
    return true;
}

struct ScanRange {
    int file;
    int fd;
    int64_t from;  // bytes, a multiple of the range size
    int64_t to;    // the end of the range or of the file's whole packs
};

}  // namespace

bool CSubpicCatalog::ScanThreaded(int threads, int32_t& c)
{
    // Every file's size now, and its ranges in order.
    std::vector<FileScan> scans;
    std::vector<ScanRange> ranges;
    const int64_t rangeBytes = ScanRangeBytes();
    for (int i = 0; i < fileCount; ++i) {
        FileScan f{i, ::fileno(files[i])};
        f.bytesAtStart = std::max<int64_t>(SetFileSize(f.fd), 0);
        f.packsAtStart = f.bytesAtStart / PACK_SIZE;
        if (scanReadAhead) ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        const int64_t end = f.packsAtStart * PACK_SIZE;
        for (int64_t from = 0; from < end; from += rangeBytes)
            ranges.push_back({i, f.fd, from, std::min(end, from + rangeBytes)});
        scans.push_back(f);
    }
    // Mapped, each file is mapped whole, once, here: the readers only fault
    // its pages in and drop them again, which runs beside each other's faults
    // (a mapping or unmapping per range took the address space's lock from
    // all of them, and its TLB flush stopped every core of the process).
    struct FileMaps {
        const uint8_t* map[MAX_FILES] = {};
        size_t bytes[MAX_FILES] = {};
        int fd[MAX_FILES] = {};
        ~FileMaps()
        {
            for (int i = 0; i < MAX_FILES; ++i)
                if (map[i]) UnmapAligned(fd[i], map[i], bytes[i]);
        }
    } maps;
    for (int i = 0; i < fileCount; ++i) {
        const FileScan& f = scans[static_cast<size_t>(i)];
        if (scanWayTaken != SCAN_WAY_MAP || !MayMap(i) || f.packsAtStart == 0) continue;
        const size_t bytes = static_cast<size_t>(f.packsAtStart * PACK_SIZE);
        maps.map[i] = MapAligned(f.fd, 0, bytes);
        if (!maps.map[i]) continue;  // read instead
        maps.bytes[i] = bytes;
        maps.fd[i] = f.fd;
        const auto at = reinterpret_cast<uintptr_t>(maps.map[i]), page = at & ~uintptr_t{SCAN_PAGE - 1};
        ::madvise(reinterpret_cast<void*>(page), bytes + (at - page), MADV_SEQUENTIAL);
    }

    // A range a thread being read, and two more waiting for the assembly:
    // each slot keeps the pages its copies took.
    const size_t slotCount = static_cast<size_t>(threads) + 2;
    const size_t rangePacks = static_cast<size_t>(rangeBytes / PACK_SIZE);
    std::vector<RangeSlot> slots(slotCount);
    for (RangeSlot& slot : slots) {
        slot.events = std::make_unique_for_overwrite<ScanRangeEvent[]>(rangePacks);
        slot.copies = std::make_unique_for_overwrite<uint8_t[]>(rangePacks * PACK_SIZE);
    }
    std::mutex lock;
    std::condition_variable workCv, readyCv;
    size_t next = 0, consumed = 0;
    bool stop = false;
    // Arena chunks for the readers to fault in before the assembly fills
    // them: clearing a huge page took a third of the assembly's time.
    std::vector<uint8_t*> toPrefault;
    // Runs of the arena for the readers' SPU bytes, a few per reader.
    std::vector<uint8_t*> runPool;
    const size_t poolRuns = static_cast<size_t>(threads);
    auto fillPool = [&] {
        while (runPool.size() < poolRuns) runPool.push_back(spuBytes.Take(SPU_RUN));
    };
    fillPool();
    std::atomic<bool> dead[MAX_FILES] = {};

    auto readRange = [&](const ScanRange& r, RangeSlot& slot, CBusGuard& guard, ScanBuffer& buffer,
                         SpuByteRuns& runs) {
        slot.eventCount = 0;
        slot.copyCount = 0;
        slot.end = RangeSlot::END_WHOLE;
        for (RangeSlot::Placing& p : slot.placing) p.state = RangeSlot::Placing::UNKNOWN;
        slot.videoPtsTaken = false;
        slot.videoWanted = true;
        int32_t lba = static_cast<int32_t>(r.from / PACK_SIZE);
        const size_t bytes = static_cast<size_t>(r.to - r.from);
        if (maps.map[r.file]) {
            const uint8_t* const map = maps.map[r.file] + r.from;
            // Each huge page of the mapping leaves the process (not the page
            // cache) once classified: what a reader holds mapped stays 2 MiB.
            // A page the range shares with the next (inside a disc image)
            // stays until the file's mapping goes.
            uintptr_t dropped = (reinterpret_cast<uintptr_t>(map) + SCAN_PAGE - 1) & ~uintptr_t{SCAN_PAGE - 1};
            auto dropTo = [&dropped](uintptr_t end) {
                end &= ~uintptr_t{SCAN_PAGE - 1};
                if (end <= dropped) return;
                ::madvise(reinterpret_cast<void*>(dropped), end - dropped, MADV_DONTNEED);
                dropped = end;
            };
            size_t at = 0;
            for (; at < bytes; at += SCAN_BLOCK) {
                const int64_t offset = r.from + static_cast<int64_t>(at);
                if (const int fault = ReadFault(r.file, offset)) {
                    slot.end = RangeSlot::END_READ_ERROR;
                    slot.errorOffset = offset;
                    slot.error = fault;
                    break;
                }
                const size_t blockBytes = std::min(SCAN_BLOCK, bytes - at);
                const int32_t placedFrom = slot.eventCount;
                const bool whole = ClassifyGuarded(guard, map + at, static_cast<int32_t>(blockBytes / PACK_SIZE), lba, slot);
                lba += slot.classified;
                PlaceSpuBytes(slot, placedFrom, runs);
                if (!whole) {
                    slot.end = RangeSlot::END_FAULT;
                    break;
                }
                dropTo(reinterpret_cast<uintptr_t>(map + at + blockBytes) & ~uintptr_t{HUGE_PAGE - 1});
            }
            dropTo(reinterpret_cast<uintptr_t>(map + std::min(at + SCAN_BLOCK, bytes)));
            slot.endLba = lba;
            return;
        }
        // By pread, as ScanRead reads: a part pack after a short read goes in
        // front of the next read.
        if (!buffer) buffer = NewScanBuffer();
        if (scanReadAhead)
            ::posix_fadvise(r.fd, static_cast<off_t>(SpanOf(r.fd).base + r.from), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
        uint8_t* const readTo = buffer.get() + SCAN_PAGE;
        const uint8_t* data = readTo;
        size_t have = 0;
        int64_t offset = r.from;
        for (bool last = false; !last;) {
            uint8_t* const start = readTo - have;
            std::memmove(start, data, have);
            data = start;
            size_t got = 0;
            while (have < static_cast<size_t>(PACK_SIZE)) {
                if (offset >= r.to) {
                    last = true;
                    break;
                }
                const int fault = ReadFault(r.file, offset);
                const size_t ask = std::min(SCAN_BLOCK - got, static_cast<size_t>(r.to - offset));
                const ssize_t n = fault ? (errno = fault, -1) : ReadAt(r.fd, static_cast<off_t>(offset), readTo + got, ask);
                if (n <= 0) {
                    slot.end = n < 0 ? RangeSlot::END_READ_ERROR : RangeSlot::END_SHORTER;
                    slot.errorOffset = offset;
                    slot.error = n < 0 ? errno : 0;
                    last = true;
                    break;
                }
                offset += n;
                got += static_cast<size_t>(n);
                have += static_cast<size_t>(n);
            }
            const auto packs = static_cast<int32_t>(have / PACK_SIZE);
            const int32_t placedFrom = slot.eventCount;
            ClassifyPacks(data, packs, lba, slot);
            PlaceSpuBytes(slot, placedFrom, runs);
            lba += packs;
            data += static_cast<size_t>(packs) * PACK_SIZE;
            have -= static_cast<size_t>(packs) * PACK_SIZE;
            if (offset >= r.to && have < static_cast<size_t>(PACK_SIZE)) last = true;
        }
        slot.endLba = lba;
    };
    auto work = [&] {
        CBusGuard guard;
        ScanBuffer buffer;
        SpuByteRuns runs{runPool, lock};
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            workCv.wait(held, [&] {
                return stop || !toPrefault.empty() || next >= ranges.size() || next < consumed + slotCount;
            });
            if (stop) return;
            if (!toPrefault.empty()) {
                uint8_t* const chunk = toPrefault.back();
                toPrefault.pop_back();
                held.unlock();
                CByteArena::Prefault(chunk);
                held.lock();
                continue;
            }
            if (next >= ranges.size()) return;
            const size_t k = next++;
            held.unlock();
            RangeSlot& slot = slots[k % slotCount];
            const ScanRange& r = ranges[k];
            if (dead[r.file].load(std::memory_order_acquire)) {
                slot.eventCount = 0;
                slot.endLba = static_cast<int32_t>(r.from / PACK_SIZE);
                slot.end = RangeSlot::END_WHOLE;
            } else {
                readRange(r, slot, guard, buffer, runs);
            }
            held.lock();
            slot.ready = true;
            readyCv.notify_one();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) workers.emplace_back(work);
    struct Joiner {
        std::vector<std::thread>& workers;
        std::mutex& lock;
        std::condition_variable& workCv;
        bool& stop;
        ~Joiner()
        {
            {
                std::lock_guard<std::mutex> held(lock);
                stop = true;
            }
            workCv.notify_all();
            for (std::thread& t : workers) t.join();
        }
    } joiner{workers, lock, workCv, stop};

    // The assembly: each range's packs in order, as the one-thread scan
    // takes them.
    size_t k = 0;
    for (int i = 0; i < fileCount; ++i) {
        FileScan& f = scans[static_cast<size_t>(i)];
        const int32_t fileStart = c;
        for (; k < ranges.size() && ranges[k].file == i; ++k) {
            RangeSlot& slot = slots[k % slotCount];
            {
                std::unique_lock<std::mutex> held(lock);
                readyCv.wait(held, [&] { return slot.ready; });
                fillPool();
                // A chunk ahead of the SPUs, cleared by a reader, where the
                // rest of the set will need it as the ranges so far did.
                const size_t ahead = spuBytes.BytesAhead();
                if (slot.copyCount > 0 && ahead < CByteArena::CHUNK &&
                    spuBytes.BytesTaken() / (k + 1) * (ranges.size() - k) > ahead) {
                    toPrefault.push_back(spuBytes.AddChunk());
                    workCv.notify_one();
                }
            }
            bool going = true;
            if (!f.ended) {
                for (int32_t e = 0; e < slot.eventCount && going; ++e) {
                    const ScanRangeEvent& event = slot.events[e];
                    const int32_t at = fileStart + event.lba;
                    going = PassPacks(at, c) && BeforePack(at);
                    if (!going) break;
                    TakeEvent(event, slot.copies.get(), i, at);
                    c = at + 1;
                }
                going = going && PassPacks(fileStart + slot.endLba, c);
                f.lba = c - fileStart;
                if (going) {
                    switch (slot.end) {
                    case RangeSlot::END_WHOLE:
                        break;
                    case RangeSlot::END_READ_ERROR:
                        ReportReadError(f, slot.errorOffset, slot.error);
                        f.ended = true;
                        break;
                    case RangeSlot::END_SHORTER:
                        ReportShorter(f);
                        break;
                    case RangeSlot::END_FAULT:
                        EndAfterFault(f, c);
                        // Still long enough: pread goes on from the pack that failed.
                        if (!f.ended) going = ScanRead(f, c);
                        break;
                    }
                    if (f.ended) dead[i].store(true, std::memory_order_release);
                }
            }
            {
                std::lock_guard<std::mutex> held(lock);
                slot.ready = false;
                ++consumed;
            }
            // One more range may be taken: one reader to wake, not all.
            workCv.notify_one();
            if (!going) {
                filePackCount[i] = f.lba;
                return false;
            }
        }
        f.ended = true;
        filePackCount[i] = f.lba;
        ReportFileEnd(f);
    }
    return true;
}

bool CSubpicCatalog::PassPacks(int32_t until, int32_t& c)
{
    if (c >= until) return true;
    if (abortRequested.load(std::memory_order_acquire)) return false;
    while (nextCheckpoint < until) Checkpoint(nextCheckpoint);
    c = until;
    return true;
}

void CSubpicCatalog::TakeEvent(const ScanRangeEvent& e, const uint8_t* copies, int fileIndex, int32_t packIndex)
{
    const uint8_t* const pack = copies + static_cast<size_t>(e.copy) * PACK_SIZE;
    switch (e.kind) {
    case PACK_SUBPICTURE: {
        // The copy stays in its slot while the assembly takes it, hashed by
        // the reader already.
        const int s = e.stream;
        if (s > maxStream.load(std::memory_order_relaxed)) maxStream.store(s, std::memory_order_release);
        AddSubpicPack(fileIndex, e.lba, s, pack, e.hash, e.placed, e.placedStart);
        break;
    }
    case PACK_NAV:
        navVobId = e.vobId;
        navCellId = e.cellId;
        TakeNavTimes(e.startPtm, e.endPtm, e.cellElapsed, packIndex);
        break;
    case PACK_VIDEO:
        if (g_videoFormat.load(std::memory_order_relaxed) != 0) break;
        TakeVideoPack(pack);
        break;
    default:
        break;
    }
}

// Always inlined into the scan's loops: whether the compiler inlines it on
// its own changes with every line added here, and a call (or the register
// choices it leads to) costs every pack.
[[gnu::always_inline]] inline void CSubpicCatalog::ScanPack(const uint8_t* pack, int fileIndex, int32_t lba,
                                                            int32_t packIndex)
{
    // The pack may lie in a mapping that a fault abandons at any read of
    // it: every read of it comes before the first change of the scan state.
    uint16_t vobId = navVobId;
    uint8_t cellId = navCellId;
    packInfo.Classify(pack, &vobId, &cellId);
    navVobId = vobId;
    navCellId = cellId;
    switch (packInfo.packKind) {
    case PACK_SUBPICTURE: {
        std::memcpy(packBuffer, pack, PACK_SIZE);
        const int s = packInfo.subStreamId - 0x20;
        if (s > maxStream.load(std::memory_order_relaxed)) maxStream.store(s, std::memory_order_release);
        AddSubpicPack(fileIndex, lba, s, packBuffer, PackHash(packBuffer), nullptr, false);
        break;
    }
    case PACK_NAV:
        // Classify has stored its VOB and Cell ID.
        TakeNavClock(pack, packIndex);
        break;
    case PACK_VIDEO:
        if (g_videoFormat.load(std::memory_order_relaxed) != 0) break;
        TakeVideoPack(pack);
        break;
    default:
        break;
    }
}

// Out of the scan's loop, with TakeSpuClock and TakeVideoPts: what only a
// few packs need would cost every pack registers there.
[[gnu::noinline]] void CSubpicCatalog::TakeNavClock(const uint8_t* pack, int32_t packIndex)
{
    // Classify read the page that holds these fields: they cannot fault.
    TakeNavTimes(ReadBE32(pack, NAV_VOBU_START_PTM), ReadBE32(pack, NAV_VOBU_END_PTM),
                 ReadBE32(pack, NAV_CELL_ELAPSED), packIndex);
}

void CSubpicCatalog::TakeNavTimes(uint32_t startPtm, uint32_t endPtm, uint32_t cellElapsed, int32_t packIndex)
{
    navIndex = packIndex;
    // Classify has stored this pack's VOB ID in navVobId already.
    if (!navSeen) firstNavPtm = startPtm;
    else if (navVobId != lastNavVobId && PtsDifference(startPtm, navEndPtm) < 0) AddClockStep(startPtm, packIndex);
    lastNavVobId = navVobId;
    navStartPtm = startPtm;
    navEndPtm = endPtm;
    navCellElapsed = cellElapsed;
    navSeen = true;
}

// The VOBU of the NAV pack at packIndex starts the set's clock again from
// startPtm: its time is that of the end of the VOBU before it.
void CSubpicCatalog::AddClockStep(uint32_t startPtm, int32_t packIndex)
{
    const int32_t k = clockStepCount.load(std::memory_order_relaxed);
    int64_t basePtm = 0, baseTime = 0;
    if (k > 0) {
        basePtm = clockStepPtm.At(k - 1);
        baseTime = clockStepTime.At(k - 1);
    } else {
        const int64_t first = firstVideoPts.load(std::memory_order_relaxed);
        basePtm = first >= 0 ? first : firstNavPtm;
    }
    clockStepNav.Store(k, packIndex);
    clockStepPtm.Store(k, startPtm);
    clockStepTime.Store(k, baseTime + PtsDifference(navEndPtm, basePtm));
    clockStepCount.store(k + 1, std::memory_order_release);
}

// The first pack of an SPU: its PTS, and the clock of the NAV pack before it.
[[gnu::noinline]] void CSubpicCatalog::TakeSpuClock(CSubpic* spu, const uint8_t* pack)
{
    spu->pts = PesPts(pack);
    spu->afterNav = navSeen;
    spu->vobuStartPtm = navStartPtm;
    spu->cellElapsed = navCellElapsed;
}

// The set's first video PTS comes
// from the packs read for the format, so that later video packs cost
// nothing more: the pack that holds the first sequence header starts a
// picture, and has one. Classify read the same page before: this read
// cannot fault.
[[gnu::noinline]] void CSubpicCatalog::TakeVideoPts(const uint8_t* pack)
{
    if (firstVideoPts.load(std::memory_order_relaxed) < 0 && PesHasPts(pack))
        firstVideoPts.store(PesPts(pack), std::memory_order_release);
}

// A video pack while the format is not known yet: its PTS, and the video
// format and aspect from its sequence header.
[[gnu::noinline]] void CSubpicCatalog::TakeVideoPack(const uint8_t* pack)
{
    TakeVideoPts(pack);
    std::memcpy(packBuffer, pack, PACK_SIZE);
    uint8_t aspect = 0;
    packInfo.DetectVideoFormat(packBuffer, &aspect);
    aspectCode.store(aspect, std::memory_order_release);
    if (const int format = g_videoFormat.load(std::memory_order_relaxed); format != 0) {
        g_videoLines.store(format == 2 ? 480 : 576, std::memory_order_release);
        OnVideoFormat();
    }
}

void CSubpicCatalog::AddSubpicPack(int fileIndex, int32_t lba, int s, const uint8_t* pack, uint64_t hash,
                                   uint8_t* placed, bool placedStart)
{
    const int j = streamSpuCount[s].load(std::memory_order_relaxed);
    CSubpic* slot = streamSpus[s].At(j);
    // An SPU starts only in a packet with a PTS. A pack without one, while
    // no SPU of its stream is being assembled, carries the rest of an SPU
    // that began before the scan's first file, or of one that was dropped.
    const bool hasPts = PesHasPts(pack);
    if (!slot || slot->loaded == 0) {
        if (!hasPts) {
            if (!dropping[s] && !toldNoStart) {
                toldNoStart = true;
                SendStatus("Subpic packs that continue a subpic begun before them are skipped (the first: stream "
                           "0x%x, LBA %d of %s)\n",
                           0x20 + s, lba, filePaths[fileIndex]);
            }
            return;
        }
        dropping[s] = false;
    }
    if (!slot) {
        // In the arena with its bytes: no heap block per SPU.
        slot = new (spuBytes.Take(sizeof(CSubpic))) CSubpic;
        slot->byteArena = &spuBytes;
        streamSpus[s].Store(j, slot);
        if (!toldNewStream[s]) {
            toldNewStream[s] = true;
            OnNewStream(s);
        }
    }
    CSubpic* spu = slot;
    if (spu->loaded == 0) TakeSpuClock(spu, pack);
    if (spu->loaded > 0 && spu->packCount >= MAX_PACKS_PER_SPU) {
        // An SPU over more packs than an SPU can hold: drop it, and pass
        // over the packs that still carry its bytes.
        if (!toldSpuTooLarge) {
            toldSpuTooLarge = true;
            SendError("Subpic of stream 0x%x at LBA %d needs more than %d packs; it is skipped", 0x20 + s,
                      spu->packLba[0], MAX_PACKS_PER_SPU);
        }
        DropAssembly(s, slot);
        return;
    }
    // The reader's layout holds where this SPU is the one it began there.
    if (spu->bytes == nullptr ? !placedStart : spu->bytes != placed) placed = nullptr;
    const int added = spu->AddPack(pack, hash, placed, files[fileIndex], lba, navIndex, navVobId, navCellId,
                                   static_cast<uint8_t>(s));
    if (added == 1)
        ListSpu(spu, s);
    else if (added < 0)
        DropAssembly(s, slot);
}

void CSubpicCatalog::NoteScanGap(int fileIndex, const char* what)
{
    if (scanErrors.fetch_add(1, std::memory_order_relaxed) != 0) return;
    std::string name = "a file";
    if (fileIndex >= 0 && fileIndex < fileCount) {
        name = filePaths[fileIndex];
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    scanGap = name + " " + what;
}

void CSubpicCatalog::DropAssembly(int s, CSubpic* spu)
{
    streamSpus[s].Store(streamSpuCount[s].load(std::memory_order_relaxed), nullptr);
    DestroySpu(spu);
    dropping[s] = true;
}

void CSubpicCatalog::DestroySpu(CSubpic* spu)
{
    // The scan's SPUs lie in the arena; one listed by hand (AppendSpu) was
    // made with new.
    if (spuBytes.Holds(spu))
        spu->~CSubpic();
    else
        delete spu;
}

void CSubpicCatalog::ReportReadError(FileScan& f, int64_t offset, int error)
{
    f.brokenOff = true;
    NoteScanGap(f.fileIndex, "could not be read to its end");
    SendError("Read error in %s at byte %lld: %s; the rest of the file was not scanned", filePaths[f.fileIndex],
              static_cast<long long>(offset), std::strerror(error));
}

void CSubpicCatalog::ListSpu(CSubpic* spu, int s)
{
    // The first SPU of the scan becomes current. Only then: after it,
    // currentSpu belongs to whoever browses, and the scan leaves it alone.
    if (spuCount.load(std::memory_order_relaxed) == 0 && ScanMakesFirstSpuCurrent()) currentSpu = spu;
    AppendSpu(spu);
    const int32_t key = navVobId * 256 + navCellId;
    const int v = vcidCount.load(std::memory_order_relaxed);
    if (v == 0 || vcids.At(v - 1) != key) {
        AppendVcid(key);
        OnNewVcid(key);
    }
    OnSpuAdded(s, streamSpuCount[s].load(std::memory_order_relaxed) - 1);
}

void CSubpicCatalog::AppendSpu(CSubpic* spu)
{
    const int s = spu->stream;
    const int n = spuCount.load(std::memory_order_relaxed);
    spu->number = n;
    // Counted in all SPUs before its stream: a reader that finds it in the
    // stream's list then finds spuCount above its number.
    allSpus.Store(n, spu);
    spuCount.store(n + 1, std::memory_order_release);
    const int j = streamSpuCount[s].load(std::memory_order_relaxed);
    streamSpus[s].Store(j, spu);
    streamSpuCount[s].store(j + 1, std::memory_order_release);
    if (s > maxStream.load(std::memory_order_relaxed)) maxStream.store(s, std::memory_order_release);
}

void CSubpicCatalog::AppendVcid(int32_t key)
{
    const int v = vcidCount.load(std::memory_order_relaxed);
    vcids.Store(v, key);
    vcidCount.store(v + 1, std::memory_order_release);
}

void CSubpicCatalog::ReportProgress(int32_t c)
{
    const int64_t elapsed = NowMs() - startMs;
    const double rate = elapsed > 0 ? c * PACKS_PER_MS_TO_MBPS / static_cast<double>(elapsed) : 0.0;
    smoothedRate = smoothedRate == 0 ? rate : 0.05 * rate + 0.95 * smoothedRate;
    const int64_t remainingKb = std::max<int64_t>(0, 2 * (totalPacks - c));
    const int64_t remainingMb = remainingKb / 1024;
    secondsToGo = smoothedRate > 0 ? static_cast<float>(remainingMb / smoothedRate) : 0.0f;
    SendStatus("%.2f MB scanned (%.2f MB/s) -- %d subpics -- %.0f secs to go", MegaBytes(c), rate,
               spuCount.load(std::memory_order_relaxed), secondsToGo);
}

int CSubpicCatalog::Filter(int currentIndex, int streamIn, int lbaMin, int lbaMax, int vobIdIn, int cellIdIn,
                           int titleIn)
{
    const int oldCount = selectionCount.load(std::memory_order_acquire);
    const int32_t place =
        (currentIndex >= 0 && currentIndex < oldCount) ? selection.At(currentIndex)->vobuPack : -1;
    selectionCount.store(0, std::memory_order_release);

    const CSegmentedArray<CSubpic*>* source;
    int count;
    if (streamIn == -1) {
        count = spuCount.load(std::memory_order_acquire);
        source = &allSpus;
    } else {
        if (streamIn < 0 || streamIn > maxStream.load(std::memory_order_acquire)) return -1;
        count = streamSpuCount[streamIn].load(std::memory_order_acquire);
        source = &streamSpus[streamIn];
    }

    // One copy of the titles' tables for the whole pass: a rebuild on the
    // scan's thread publishes new ones without touching these.
    const std::shared_ptr<const CNavTables> titleTables = titleIn != 0 ? NavTables(DOMAIN_TITLES) : nullptr;
    if (titleIn != 0 && !titleTables) return -1;
    int result = -1;
    int n = 0;
    for (int k = 0; k < count; ++k) {
        CSubpic* spu = source->At(k);
        const int32_t lba = spu->packLba[0];
        if (lbaMin != -1 && lba < lbaMin) continue;
        if (lbaMax != -1 && lba > lbaMax) continue;
        if (vobIdIn != 0 && vobIdIn != spu->vobId) continue;
        if (cellIdIn != 0 && cellIdIn != spu->cellId) continue;
        if (titleTables && !TitlePlaysIn(spu, *titleTables, titleIn)) continue;
        if (result < 0 && place <= spu->vobuPack) result = n;
        selection.Store(n, spu);
        ++n;
        selectionCount.store(n, std::memory_order_release);
    }
    return result;
}

int CSubpicCatalog::NextInfoLine(char* buffer)
{
    if (!currentSpu) return -1;
    return currentSpu->NextInfoLine(buffer, g_listingSequence, g_listingCommand);
}
