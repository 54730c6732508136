// Where the video picture goes in the main window, and its scale factors.
// Pure arithmetic, so that the layout is testable without a window.
#pragma once

struct VideoLayout {
    // videoRect in the main window's client coordinates.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // Window pixels per picture sample (across) and per picture line (down).
    float scaleX = 0;
    float scaleY = 0;
};

// Lays the picture out in a client area clientWidth x clientHeight pixels:
// videoAreaHeight pixels tall, 10 below the top, centred across, as wide as
// the aspect code makes a 720-sample picture. videoFormat 1 is PAL (576
// lines), anything else 480 lines. aspectCode is the sequence header's
// aspect_ratio_information: 1 square, 2 4:3, 3 16:9, 4 2.21:1.
VideoLayout LayoutVideoArea(int clientWidth, int clientHeight, int videoAreaHeight, int videoFormat, int aspectCode);
