// CCompactStyle: the desktop's style made to fit the templates' small
// controls: a narrower drop-down arrow, so that the 48-unit combo boxes show
// their whole entry, check boxes that fit their 10-unit height, and group
// boxes whose frame line runs through the middle of the title, as the
// templates expect: their controls start less than a line below the top.
#pragma once

#include <QProxyStyle>

class CCompactStyle : public QProxyStyle {
    Q_OBJECT
public:
    // The one instance, shared by every combo box; lives as long as the program.
    static CCompactStyle* Instance();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;

private:
    CCompactStyle();
};
