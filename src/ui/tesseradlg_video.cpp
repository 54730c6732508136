// The main window's side of the video preview: the layout of the video area
// and the life of the preview.
#include <QPainter>

#include "ui/tesseradlg.h"
#include "video/videolayout.h"
#include "video/videopreview.h"

// Runs on the scan worker once the first sequence header tells the format,
// and once at initialisation, before the preview exists.
void CTesseraDlg::OnVideoFormat()
{
    const QRect client = rect();
    const VideoLayout l =
        LayoutVideoArea(client.width(), client.height(), videoAreaHeight, g_videoFormat.load(), aspectCode);
    scaleX = l.scaleX;
    scaleY = l.scaleY;
    videoRect = QRect(QPoint(l.left, l.top), QPoint(l.right - 1, l.bottom - 1));
    if (!preview) return;
    preview->SetScale(scaleX, scaleY);
    preview->SetPosition(l.left, l.top);
    preview->ShowWindow(true);
}

// After every picture the preview paints (on its worker, or on the thread
// that asked for a repaint): the window redraws its video area, on its own
// thread.
void CTesseraDlg::OverlayPainted(QPainter*, void* context)
{
    auto* dlg = static_cast<CTesseraDlg*>(context);
    QMetaObject::invokeMethod(dlg, [dlg] { dlg->update(dlg->videoRect); }, Qt::QueuedConnection);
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
