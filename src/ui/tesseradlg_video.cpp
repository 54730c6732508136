// The main window's side of the video preview: the layout of the video area
// and the life of the preview.
#include <algorithm>
#include <cstdint>

#include <QSlider>

#include "ui/tesseradlg.h"
#include "ui/uiqueue.h"
#include "video/videolayout.h"
#include "ui/videopreview.h"

// Runs on the scan worker once the first sequence header tells the format,
// and once at initialisation, before the preview exists. The layout touches
// the window, so it is done on the window's thread, through our queue.
void CTesseraDlg::OnVideoFormat()
{
    if (CUiQueue::OnUiThread())
        LayOutVideoArea();
    else
        uiQueue.Post([this] { LayOutVideoArea(); });
}

void CTesseraDlg::LayOutVideoArea()
{
    // The picture's room: the window's, less the caption table's.
    const QRect client(0, 0, ContentWidth(), height());
    // The room above the controls; in a window larger than its template, no
    // more of it than lets the picture's width fit the window.
    const int baseArea = positionSlider->geometry().top() - (height() - minimumHeight()) - 20;
    int area = positionSlider->geometry().top() - 20;
    const int aspect = aspectCode.load(std::memory_order_acquire);
    VideoLayout l = LayoutVideoArea(client.width(), client.height(), area, g_videoFormat.load(), aspect);
    auto pictureWidth = [&] { return static_cast<int>(static_cast<double>(l.scaleX) * 720); };
    if (area > baseArea && pictureWidth() > client.width()) {
        area = std::max(baseArea, static_cast<int>(static_cast<int64_t>(area) * client.width() / pictureWidth()));
        l = LayoutVideoArea(client.width(), client.height(), area, g_videoFormat.load(), aspect);
        while (area > baseArea && pictureWidth() > client.width()) {
            --area;
            l = LayoutVideoArea(client.width(), client.height(), area, g_videoFormat.load(), aspect);
        }
    }
    videoAreaHeight = area;
    scaleX = l.scaleX;
    scaleY = l.scaleY;
    videoRect = QRect(QPoint(l.left, l.top), QPoint(l.right - 1, l.bottom - 1));
    // The video area moved: composed anew now, not by the next paint, whose
    // wait for the bitmap's lock would serve other threads inside paintEvent.
    DrawOverlay(false);
    if (!preview) return;
    // The preview's own window stays hidden: its pictures reach the screen
    // through the back buffer, composed with the SPU (tesseradlg_overlay.cpp).
    preview->SetScale(scaleX, scaleY);
    preview->SetPosition(l.left, l.top);
}


void CTesseraDlg::CreatePreview()
{
    preview = new CVideoPreview;
    previewWindow = preview->CreatePreview(this, 1.0f, 1.0f, 100, 100, SW_HIDE, true, WS_CHILD, true);
    preview->SetOverlayCallback(&CTesseraDlg::OverlayPainted, this);
}

// The files are closed and the handle freed; the child window goes with the
// window itself.
void CTesseraDlg::DestroyPreview()
{
    if (!preview) return;
    preview->CloseFiles();
    delete preview;
    preview = nullptr;
}
