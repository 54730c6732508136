// Converts a decoded picture to 32-bit RGB (B, G, R, 255 in memory) at any
// size, with libswscale. One scaler belongs to one thread at a time.
#pragma once

#include <cstdint>

struct AVFrame;
struct SwsContext;

class CPictureScaler {
public:
    CPictureScaler() = default;
    ~CPictureScaler();
    CPictureScaler(const CPictureScaler&) = delete;
    CPictureScaler& operator=(const CPictureScaler&) = delete;

    // Scales `picture` into width x height pixels at `pixels`, rows
    // `bytesPerLine` apart. False (and nothing written) when it cannot.
    bool Scale(const AVFrame& picture, uint8_t* pixels, int width, int height, int bytesPerLine);

private:
    SwsContext* context = nullptr;
};
