#include "ui/dialogtemplate.h"

#include "ui/compactstyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QTextEdit>

namespace {

// Pixels a text needs inside a control of this kind, beyond its own width.
int Decoration(ControlKind kind)
{
    QStyle* style = QApplication::style();
    switch (kind) {
    case KIND_CHECKBOX:
        return CCompactStyle::Instance()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, nullptr) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    case KIND_RADIO:
        return CCompactStyle::Instance()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, nullptr) +
               style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    case KIND_BUTTON:
    case KIND_DEFAULT_BUTTON:
        return 4;  // the button's frame on both sides
    case KIND_GROUP:
        return 16;  // the frame's corner before the title and after it
    default:
        return 0;
    }
}

bool HasText(ControlKind kind)
{
    return kind == KIND_CHECKBOX || kind == KIND_RADIO || kind == KIND_BUTTON || kind == KIND_DEFAULT_BUTTON ||
           kind == KIND_GROUP || kind == KIND_LABEL;
}

}  // namespace

QFont CDialogTemplate::DialogFont(const ControlTemplate* const* templates, const int* counts, int templateCount)
{
    QFont base = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QFont font(base.family());
    for (int pixels = 12; pixels >= 8; --pixels) {
        font.setPixelSize(pixels);
        CDialogTemplate layout(font);
        QFontMetrics metrics(font);
        bool fits = true;
        for (int t = 0; t < templateCount && fits; ++t) {
            for (int i = 0; i < counts[t] && fits; ++i) {
                const ControlTemplate& c = templates[t][i];
                if (!HasText(c.kind) || !c.text) continue;
                QRect r = layout.MapRect(c.x, c.y, c.width, c.height);
                fits = metrics.horizontalAdvance(QString::fromUtf8(c.text)) + Decoration(c.kind) <= r.width();
            }
        }
        if (fits) break;
    }
    return font;
}

CDialogTemplate::CDialogTemplate(const QFont& dialogFont) : font(dialogFont)
{
    // The base units: the average width of the 52 letters, rounded,
    // and the full height of the font.
    QFontMetrics metrics(font);
    int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    avgCharWidth = (letters / 26 + 1) / 2;
    charHeight = metrics.height();
}

QRect CDialogTemplate::MapRect(int x, int y, int width, int height) const
{
    int left = x * avgCharWidth / 4;
    int top = y * charHeight / 8;
    int right = (x + width) * avgCharWidth / 4;
    int bottom = (y + height) * charHeight / 8;
    return QRect(left, top, right - left, bottom - top);
}

QSize CDialogTemplate::MapSize(int width, int height) const
{
    return QSize(width * avgCharWidth / 4, height * charHeight / 8);
}

QWidget* CDialogTemplate::Create(QWidget* parent, const ControlTemplate& c) const
{
    QString text = QString::fromUtf8(c.text ? c.text : "");
    QWidget* widget = nullptr;
    switch (c.kind) {
    case KIND_CHECKBOX:
        widget = new QCheckBox(text, parent);
        widget->setStyle(CCompactStyle::Instance());
        break;
    case KIND_RADIO:
        widget = new QRadioButton(text, parent);
        widget->setStyle(CCompactStyle::Instance());
        break;
    case KIND_COMBO: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // Typed text filters nothing by itself and never becomes an entry.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setStyle(CCompactStyle::Instance());
        combo->lineEdit()->setTextMargins(0, 0, 0, 0);
        widget = combo;
        break;
    }
    case KIND_SLIDER_TICKS:
    case KIND_SLIDER: {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setTickPosition(c.kind == KIND_SLIDER_TICKS ? QSlider::TicksAbove : QSlider::NoTicks);
        widget = slider;
        break;
    }
    case KIND_BUTTON:
    case KIND_DEFAULT_BUTTON: {
        auto* button = new QPushButton(text, parent);
        button->setDefault(c.kind == KIND_DEFAULT_BUTTON);
        widget = button;
        break;
    }
    case KIND_GROUP:
        widget = new QGroupBox(text, parent);
        widget->setStyle(CCompactStyle::Instance());
        // A frame has no behaviour: the clicks, drags and wheel turns over it
        // belong to the controls it holds, or to the dialog.
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        break;
    case KIND_EDIT:
    case KIND_READONLY_EDIT: {
        auto* edit = new QLineEdit(text, parent);
        edit->setReadOnly(c.kind == KIND_READONLY_EDIT);
        if (c.kind == KIND_READONLY_EDIT) {
            // Read-only fields are lines of text on the dialog, without a
            // border; the templates let them overlap by a few units.
            edit->setFrame(false);
            QPalette palette = edit->palette();
            palette.setColor(QPalette::Base, palette.color(QPalette::Window));
            edit->setPalette(palette);
        }
        widget = edit;
        break;
    }
    case KIND_LABEL:
        widget = new QLabel(text, parent);
        // Labels overlap the controls they name by a few units.
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        break;
    case KIND_RICH_TEXT: {
        auto* rich = new QTextEdit(parent);
        rich->setReadOnly(true);
        rich->setLineWrapMode(QTextEdit::NoWrap);
        rich->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        rich->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        widget = rich;
        break;
    }
    case KIND_BLACK_RECT: {
        auto* frame = new QFrame(parent);
        frame->setAutoFillBackground(true);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::Window, Qt::black);
        frame->setPalette(palette);
        widget = frame;
        break;
    }
    case KIND_BLACK_FRAME: {
        auto* frame = new QFrame(parent);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        frame->setLineWidth(1);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        frame->setPalette(palette);
        // The frame is drawn over the swatches; it must not take their clicks.
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget = frame;
        break;
    }
    case KIND_PROGRESS: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        widget = bar;
        break;
    }
    }
    widget->setFont(font);
    QRect rect = MapRect(c.x, c.y, c.width, c.height);
    if (c.kind == KIND_COMBO) {
        // The template's height is that of the open list; the closed box is as
        // high as the style draws it.
        auto* combo = static_cast<QComboBox*>(widget);
        int itemHeight = QFontMetrics(font).height() + 2;
        // Closed, it is as high as the style draws it, but never more than
        // 13 units, the distance the template leaves between two combo boxes.
        int closed = qMin(combo->sizeHint().height(), MapSize(0, 13).height());
        combo->setMaxVisibleItems(qMax(1, (rect.height() - closed) / itemHeight));
        rect.setHeight(closed);
    }
    widget->setGeometry(rect);
    widget->setEnabled(c.enabled);
    widget->setVisible(c.visible);
    if (c.toolTip) widget->setToolTip(QString::fromUtf8(c.toolTip));
    if (c.id != ID_STATIC) widget->setProperty("controlId", c.id);
    return widget;
}

void CDialogTemplate::Build(QWidget* parent, const ControlTemplate* controls, int count)
{
    QWidget* previous = nullptr;
    for (int i = 0; i < count; ++i) {
        QWidget* widget = Create(parent, controls[i]);
        if (controls[i].id != ID_STATIC) byId.insert(controls[i].id, widget);
        built.push_back({widget, widget->geometry()});
        if (previous && widget->focusPolicy() != Qt::NoFocus) QWidget::setTabOrder(previous, widget);
        if (widget->focusPolicy() != Qt::NoFocus) previous = widget;
    }
    // The templates list some frames after the controls inside them: every
    // frame goes beneath its siblings, so that it is drawn under them too.
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (qobject_cast<QGroupBox*>(w)) w->lower();
}
