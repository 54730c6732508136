/*
 * Adjusts the application's style at a few points and hands everything else to the base style.
 * subControlRect places the parts of combo boxes and group boxes, pixelMetric shrinks the check
 * box indicator, and drawComplexControl paints group boxes from the rectangles that subControlRect
 * returns. Title and frame line therefore stay aligned as long as both are changed there.
 */
#include "ui/compactstyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionComplex>

namespace {

constexpr int ARROW_WIDTH = 13;
constexpr int FRAME = 2;
constexpr int INDICATOR_SIZE = 11;
constexpr int TITLE_INDENT = 6;  // from the group's left edge to its title
constexpr int TITLE_GAP = 2;     // clear space on each side of the title

}  // namespace

// Passing the style's name makes the proxy create its own base style; passing the QStyle object
// would take ownership of the one the application is using.
CCompactStyle::CCompactStyle() : QProxyStyle(QApplication::style()->name())
{
    setParent(qApp);
}

CCompactStyle* CCompactStyle::Instance()
{
    // The first call needs a live QApplication, because the constructor reads its style and
    // becomes its child.
    static CCompactStyle* style = new CCompactStyle();
    return style;
}

QRect CCompactStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                         const QWidget* widget) const
{
    const QRect r = option->rect;
    if (control == CC_GroupBox) {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        const int textHeight = option->fontMetrics.height();
        switch (sub) {
        case SC_GroupBoxLabel: {
            const int textWidth = box ? option->fontMetrics.horizontalAdvance(box->text) : 0;
            return visualRect(option->direction, r,
                              QRect(r.left() + TITLE_INDENT + TITLE_GAP, r.top(), textWidth, textHeight));
        }
        case SC_GroupBoxFrame:
            // Half a text height down, the frame's top edge meets the middle of the title: with a
            // 14-pixel font it starts 7 pixels below the group's top.
            return r.adjusted(0, textHeight / 2, 0, 0);
        case SC_GroupBoxContents:
            return r.adjusted(FRAME, textHeight, -FRAME, -FRAME);
        default:
            return QProxyStyle::subControlRect(control, option, sub, widget);
        }
    }
    if (control != CC_ComboBox) return QProxyStyle::subControlRect(control, option, sub, widget);
    switch (sub) {
    case SC_ComboBoxArrow:
        // QRect::right() is the last pixel inside, hence the + 1. In a box 60 wide at x 0 the
        // arrow covers 46 to 59 and the edit field 2 to 44. visualRect mirrors both for
        // right-to-left layouts.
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
    // Radio buttons ask for the exclusive indicator metrics, so they keep the base style's size.
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return INDICATOR_SIZE;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void CCompactStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                       const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect label = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
    // Drawn here rather than by the base style, which puts the frame a whole
    // line below the group's top edge; the line stops short of the title.
    const QRect frame = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget).adjusted(0, 0, -1, -1);
    painter->save();
    QRegion region(option->rect);
    // Clipping out the title and its gaps breaks the frame line there; with an empty title the
    // line runs through.
    if (!box->text.isEmpty()) region -= label.adjusted(-TITLE_GAP, 0, TITLE_GAP, 0);
    painter->setClipRegion(region);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(option->palette.window().color().darker(140));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond the rectangle's right and bottom, which is why
    // the frame was made one smaller there.
    painter->drawRect(frame);
    painter->restore();
    // Must follow restore(): the clip region set above excludes the title's own rectangle.
    if (!box->text.isEmpty())
        drawItemText(painter, label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box->palette,
                     box->state & State_Enabled, box->text, QPalette::WindowText);
}
