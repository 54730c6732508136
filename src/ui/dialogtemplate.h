// CDialogTemplate: builds the controls of one dialog template at their
// rectangles, converting dialog units to pixels from the dialog font
// (x = dlu * average char width / 4, y = dlu * font height / 8), so that the
// layout scales with the font, and keeps a lookup from control id to widget.
#pragma once

#include <QFont>
#include <QHash>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

enum ControlKind {
    KIND_CHECKBOX,
    KIND_COMBO,          // drop-down combo box, typed text allowed, vertical scroll
    KIND_SLIDER_TICKS,   // horizontal slider, ticks on top
    KIND_SLIDER,         // horizontal slider, no ticks
    KIND_BUTTON,
    KIND_DEFAULT_BUTTON,
    KIND_GROUP,
    KIND_EDIT,           // edit field with border
    KIND_READONLY_EDIT,  // no border, on the dialog's background
    KIND_LABEL,
    KIND_RICH_TEXT,      // read-only, multi-line, both scroll bars
    KIND_BLACK_RECT,
    KIND_BLACK_FRAME,
    KIND_PROGRESS,
    KIND_RADIO,          // radio button; a dialog groups its radios itself
};

// A control without id and without behaviour.
constexpr int ID_STATIC = -1;
// The id of a dialog's OK button.
constexpr int ID_OK = 1;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    bool visible;
    bool enabled;
    const char* toolTip;  // null: no tooltip
};

class CDialogTemplate {
public:
    // The font every dialog uses: the desktop's default sans family at the
    // largest pixel size (at most 12) at which every label, check box and
    // button text of the given templates fits its rectangle.
    static QFont DialogFont(const ControlTemplate* const* templates, const int* counts, int templateCount);

    explicit CDialogTemplate(const QFont& font);

    // Dialog units to pixels, each edge on its own, so that controls that
    // touch in dialog units still touch in pixels.
    QRect MapRect(int x, int y, int width, int height) const;
    QSize MapSize(int width, int height) const;

    // Creates the controls as children of `parent`, in template (tab) order.
    void Build(QWidget* parent, const ControlTemplate* controls, int count);

    QWidget* Control(int id) const { return byId.value(id, nullptr); }
    // Every control built, with the rectangle the template gave it in pixels.
    struct Placed {
        QWidget* widget;
        QRect rect;
    };
    const std::vector<Placed>& Built() const { return built; }

    int avgCharWidth = 0;
    int charHeight = 0;

private:
    QWidget* Create(QWidget* parent, const ControlTemplate& control) const;

    QFont font;
    QHash<int, QWidget*> byId;
    std::vector<Placed> built;
};
