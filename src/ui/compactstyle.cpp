#include "ui/compactstyle.h"

#include <QApplication>
#include <QStyleOptionComplex>

namespace {

constexpr int ARROW_WIDTH = 13;
constexpr int FRAME = 2;
constexpr int INDICATOR_SIZE = 11;

}  // namespace

CCompactStyle::CCompactStyle() : QProxyStyle(QApplication::style()->name())
{
    setParent(qApp);
}

CCompactStyle* CCompactStyle::Instance()
{
    static CCompactStyle* style = new CCompactStyle();
    return style;
}

QRect CCompactStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                         const QWidget* widget) const
{
    if (control != CC_ComboBox) return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect r = option->rect;
    switch (sub) {
    case SC_ComboBoxArrow:
        return visualRect(option->direction, r, QRect(r.right() - ARROW_WIDTH, r.top(), ARROW_WIDTH + 1, r.height()));
    case SC_ComboBoxEditField:
        return visualRect(option->direction, r,
                          QRect(r.left() + FRAME, r.top() + FRAME, r.width() - ARROW_WIDTH - 2 * FRAME,
                                r.height() - 2 * FRAME));
    default:
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
}

int CCompactStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return INDICATOR_SIZE;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
