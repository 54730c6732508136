#include "common/paths.h"

#include "common/setfile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

char* NextScratchBuffer()
{
    thread_local char buffers[SCRATCH_BUFFERS][SCRATCH_BUFFER_SIZE];
    thread_local int next = 0;
    char* buffer = buffers[next];
    next = (next + 1) % SCRATCH_BUFFERS;
    return buffer;
}

namespace {

// Splits `path` into folder (up to and including the last '/'), name and
// extension (from the last dot of the name on).
struct PathParts {
    const char* name;  // start of the file name
    const char* ext;   // start of the extension, or the terminating zero
};

PathParts Split(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    return {name, dot ? dot : name + std::strlen(name)};
}

const char* CopyOut(const char* from, size_t length, const char* suffix = "")
{
    char* out = NextScratchBuffer();
    std::snprintf(out, SCRATCH_BUFFER_SIZE, "%.*s%s", static_cast<int>(length), from, suffix);
    return out;
}

}  // namespace

const char* PathExtension(const char* path)
{
    PathParts p = Split(path);
    return CopyOut(p.ext, std::strlen(p.ext));
}

const char* PathBaseName(const char* path)
{
    PathParts p = Split(path);
    return CopyOut(p.name, static_cast<size_t>(p.ext - p.name));
}

const char* PathWithExtension(const char* path, const char* extension)
{
    PathParts p = Split(path);
    return CopyOut(path, static_cast<size_t>(p.ext - path), extension);
}

int32_t FileSizeKB(const char* path)
{
    const int64_t size = SetFileSizeAt(path);
    return size > 0 ? static_cast<int32_t>(size / 1024) : 0;
}
