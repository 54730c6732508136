#include "ui/appicon.h"

#include <QPainter>
#include <QPixmap>

QIcon AppIcon()
{
    QIcon icon(QStringLiteral(":/tessera/tessera.png"));
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
    // Without the built-in image (a build that left out the resource), a
    // plain tile keeps the window recognisable.
    QPixmap tile(32, 32);
    tile.fill(QColor(0x1d, 0x2b, 0x45));
    QPainter painter(&tile);
    painter.fillRect(6, 22, 20, 5, QColor(0xf4, 0xf4, 0xf4));
    return QIcon(tile);
}
