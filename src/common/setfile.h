// Where the bytes of a set's file come from: a file of its own, or a run of
// sectors inside a DVD-Video disc image. A file inside an image is named by
// the image's path followed by its own path in the image
// ("/discs/film.iso/VIDEO_TS/VTS_01_1.VOB"); everything that opens a file of
// a set (the catalog, the IFO reader, the preview, the set's checks) opens it
// here, and every read and write of a pack adds the span's start (packio),
// so that above this layer a file inside an image is a file like any other.
//
// A DVD-Video image keeps each of its files as one contiguous extent; a file
// that is not (or that reaches past the image's end) is refused, with the
// reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A file's bytes within the descriptor's file: `length` bytes from `base`;
// length -1 is "to the file's end" (a file of its own).
struct FileSpan {
    int64_t base = 0;
    int64_t length = -1;
    bool InImage() const { return length >= 0; }
};

// Opens `path` read-only (O_RDONLY) or for reading and writing (O_RDWR),
// never creating or truncating: a file, or a file inside a disc image (the
// image is opened, the descriptor's span registered). The descriptor, or -1
// with errno set and, for a file inside an image, the reason in `why` when
// given (EINVAL: not one extent, or past the image's end; ENOENT: no such
// file in the image). Close it with CloseSetFile (or FcloseSetFile once it
// is a stream).
int OpenSetFile(const char* path, int flags, std::string* why = nullptr);
void CloseSetFile(int fd);
void FcloseSetFile(FILE* file);

// The span of an open descriptor: registered by OpenSetFile, checked against
// the descriptor's file (a stale entry of a reused number is dropped).
FileSpan SpanOf(int fd);
// The size now of the set's file that the descriptor stands for: its span's
// length (less what a cut of the image took), or the file's size; -1 when it
// cannot be read.
int64_t SetFileSize(int fd);
// The size of the file at `path` (in an image or not); -1 when none.
int64_t SetFileSizeAt(const char* path);

// Whether `path` is a disc image: a regular file with a UDF file system that
// holds a VIDEO_TS folder.
bool IsDiscImage(const char* path);
// Why a file that looks like a disc image (a UDF file system, or the name of
// an image: .iso, .img, .udf) is none that can be opened: no UDF file system,
// cut short before its directory, no VIDEO_TS folder. "" for a disc image,
// and for any other file.
std::string DiscImageProblem(const char* path);
// The regular files of folder `folder` ("VIDEO_TS") of the image, with their
// sizes, as paths inside the image ("IMAGE/VIDEO_TS/NAME"). Empty when the
// image or the folder cannot be read.
struct ImageEntry {
    std::string path;
    int64_t size = 0;
};
std::vector<ImageEntry> ImageFolderFiles(const std::string& image, const char* folder);
// Of a path inside an image: the image's path, and the rest ("VIDEO_TS/NAME");
// false for a path that is no file of an image.
bool SplitImagePath(const char* path, std::string& image, std::string& inner);
