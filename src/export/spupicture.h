// The picture of one SPU as the exports write it: straight RGBA, top row
// first, and its PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

class COutputFile;
class CSubpic;

struct SpuPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// How the pixels are coloured. With a CLUT: its colours for the SPU's colour
// indices, contrast x 17 as alpha (15 is opaque). Without one: the default
// palette by pixel code, opaque, or with `contrastAlpha` the SPU's contrasts
// as alpha all the same (a picture laid over video needs its transparency).
struct PictureColours {
    const Clut* clut = nullptr;
    bool contrastAlpha = false;
};

// Decodes the SPU (under IndexBitmapLock, held only for the decode and the
// copy of its pixel codes) and colours it. Safe from any thread. False when
// the SPU cannot be decoded.
bool TakePicture(CSubpic* spu, const PictureColours& colours, SpuPicture& out);

// The smallest rectangle holding every pixel with alpha above 0; false, with
// the rectangle untouched, when there is none.
struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
};
bool VisibleRect(const SpuPicture& picture, PictureRect& out);
// The part of `picture` inside `rect` (within it) into `out`.
void Crop(const SpuPicture& picture, const PictureRect& rect, SpuPicture& out);

// Writes the picture as an 8-bit RGBA PNG into an open output file, and
// closes it (the caller commits it). False on any failure (file.Error() says
// why where the system said).
bool WritePng(COutputFile& file, const SpuPicture& picture);
