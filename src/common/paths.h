// Path helpers. A path splits into drive (always empty here), folder (with its
// trailing '/'), file name and extension.
#pragma once

#include <cstdint>

// One of 16 scratch buffers of SCRATCH_BUFFER_SIZE bytes, handed out in
// rotation. Each thread has its own ring, so a result stays valid until that
// thread has made 16 further calls.
constexpr int SCRATCH_BUFFERS = 16;
constexpr int SCRATCH_BUFFER_SIZE = 1024;
char* NextScratchBuffer();

// The extension with its dot (from the last dot of the file name), or "".
const char* PathExtension(const char* path);
// The file name without folder and extension.
const char* PathBaseName(const char* path);
// Folder and file name followed by `extension` in place of the old one.
const char* PathWithExtension(const char* path, const char* extension);
// The file's 64-bit size / 1024, truncated, as 32 bits; 0 when unreadable.
int32_t FileSizeKB(const char* path);
