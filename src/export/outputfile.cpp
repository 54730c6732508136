/*
 * Carries one output file from a hidden temporary name to its final one. Open creates the
 * temporary file, Write appends to it, Close flushes it and Commit gives it its name, so that
 * order is what a caller needs. The first failure is latched with its errno: later writes return
 * false, and Commit removes the temporary file instead of moving it. An empty temporary name means
 * there is nothing left to remove, which makes Discard harmless after a commit, a move or a failed
 * Open.
 */
#include "export/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

std::atomic<int64_t> g_outputRoomForTests{-1};

namespace {

// Six letters that make the temporary name unlikely to be taken; O_EXCL
// decides, and a taken name is drawn again.
std::string RandomTag()
{
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random(std::random_device{}());
    std::string tag(6, 'a');
    // The sizeof counts the closing NUL, so one is taken off to draw from the 62 letters and
    // digits only.
    for (char& c : tag) c = LETTERS[random() % (sizeof LETTERS - 1)];
    return tag;
}

// Takes `size` bytes of the test room; false (errno ENOSPC) when it is used up.
bool TakeRoom(size_t size)
{
    // A failed exchange reloads `room` with the current value, so the loop tries again on what
    // other threads have left. With room 100 and size 30 it stores 70. Using up the room exactly
    // leaves 0, which is still a limit; only a negative value means none.
    int64_t room = g_outputRoomForTests.load();
    while (room >= 0) {
        const int64_t left = room - static_cast<int64_t>(size);
        if (left < 0) {
            g_outputRoomForTests.store(0);
            errno = ENOSPC;
            return false;
        }
        if (g_outputRoomForTests.compare_exchange_weak(room, left)) return true;
    }
    return true;
}

}  // namespace

COutputFile::COutputFile(COutputFile&& other) noexcept { *this = std::move(other); }

COutputFile& COutputFile::operator=(COutputFile&& other) noexcept
{
    if (this == &other) return *this;
    // This object's own uncommitted file goes first, or its temporary name would be overwritten
    // and the file left behind.
    Discard();
    path = std::move(other.path);
    temporary = std::move(other.temporary);
    stream = std::exchange(other.stream, nullptr);
    replace = other.replace;
    failed = other.failed;
    closed = other.closed;
    committed = other.committed;
    error = other.error;
    // A moved-from string need not be empty. Cleared here, or the destructor of `other` could
    // unlink the file that now belongs to this object.
    other.temporary.clear();
    other.committed = false;
    return *this;
}

bool COutputFile::Fail(int reason)
{
    // Only the first reason is kept, since later failures tend to follow from it. Returns false so
    // that callers can return its result directly.
    if (!failed) error = reason;
    failed = true;
    return false;
}

std::string COutputFile::Message() const
{
    return "cannot write " + path + (error ? std::string(": ") + std::strerror(error) : "");
}

bool COutputFile::Open(const std::string& pathIn, bool replaceIn)
{
    Discard();
    path = pathIn;
    replace = replaceIn;
    failed = closed = committed = false;
    error = 0;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // For "out/a.png" this gives "out/.a.png.XXXXXX.tmp". Being in the same folder keeps the
        // later rename within one file system. Only a taken name is worth another draw; other
        // errors end the loop.
        temporary = folder + "." + name + "." + RandomTag() + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        temporary.clear();
        return Fail(errno);
    }
    stream = ::fdopen(fd, "wb");
    if (!stream) {
        // Saved first, as close and unlink may change errno.
        const int reason = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        temporary.clear();
        return Fail(reason);
    }
    return true;
}

bool COutputFile::Write(const void* data, size_t size)
{
    if (failed) return false;
    if (!stream) return Fail(0);
    // Cleared so that a short write that sets no errno reports 0 and not a stale reason.
    errno = 0;
    if (!TakeRoom(size) || std::fwrite(data, 1, size, stream) != size) return Fail(errno);
    return true;
}

bool COutputFile::Close()
{
    // A second call repeats the first result, so a caller may close early and still commit later.
    if (closed) return !failed;
    closed = true;
    if (!stream) return failed ? false : Fail(0);
    errno = 0;
    // A write that fails only when the buffers go out is still a failure.
    if (std::fflush(stream) != 0) Fail(errno);
    // Runs even after a failed flush, because it also releases the stream; Fail then keeps the
    // flush's errno.
    const int closedWith = std::fclose(stream);
    const int closeError = errno;
    stream = nullptr;
    if (closedWith != 0) Fail(closeError);
    return !failed;
}

bool COutputFile::Commit()
{
    if (committed) return true;
    if (!Close()) {
        Discard();
        return false;
    }
    int moved;
    if (replace) {
        moved = ::rename(temporary.c_str(), path.c_str());
    } else {
        moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        // A file system without RENAME_NOREPLACE: a hard link is refused
        // just the same where the name is taken.
        if (moved != 0 && errno == EINVAL) {
            moved = ::link(temporary.c_str(), path.c_str());
            // Until this unlink the finished file has both names.
            if (moved == 0) ::unlink(temporary.c_str());
            // Nor hard links: the name looked at, then taken.
            struct stat st;
            if (moved != 0 && (errno == EPERM || errno == EOPNOTSUPP)) {
                // `moved` is still nonzero here, so a taken name is reported below as EEXIST.
                if (::lstat(path.c_str(), &st) == 0) errno = EEXIST;
                else moved = ::rename(temporary.c_str(), path.c_str());
            }
        }
    }
    if (moved != 0) {
        // Recorded before Discard, whose own calls may change errno. Discard leaves path and error
        // alone, so Message still works afterwards.
        Fail(errno);
        Discard();
        return false;
    }
    temporary.clear();
    committed = true;
    return true;
}

void COutputFile::Discard()
{
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    closed = true;
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
}

std::vector<std::string> ExistingOutputs(const std::vector<std::string>& paths)
{
    std::vector<std::string> existing;
    struct stat st;
    for (const std::string& p : paths)
        if (::lstat(p.c_str(), &st) == 0) existing.push_back(p);
    return existing;
}
