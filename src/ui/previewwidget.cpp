/*
 * Paints the latest published picture unscaled and blackens the rest, using one snapshot for the
 * whole paint so that a picture published meanwhile cannot mix in.
 */
#include "ui/previewwidget.h"

#include <QPainter>

#include "ui/previewsurface.h"

CPreviewWidget::CPreviewWidget(QWidget* parent, std::shared_ptr<CPreviewSurface> shared)
    : QWidget(parent), surface(std::move(shared))
{
    // Qt then skips erasing the background, so paintEvent must cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void CPreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage picture = surface->Snapshot();
    if (!picture.isNull()) painter.drawImage(0, 0, picture);
    // Whatever the picture does not cover (none yet, or the window is bigger).
    const QRegion rest = QRegion(rect()) - QRegion(0, 0, picture.width(), picture.height());
    for (const QRect& r : rest) painter.fillRect(r, Qt::black);
}
