// The control tables of the three dialogs: the main window, the About box and
// the progress dialog.
#pragma once

#include <QFont>

#include "ui/dialogtemplate.h"

// Sizes of the dialogs, in dialog units.
constexpr int MAIN_WIDTH_DLU = 352, MAIN_HEIGHT_DLU = 410;
constexpr int ABOUT_WIDTH_DLU = 235, ABOUT_HEIGHT_DLU = 55;
constexpr int SCAN_WIDTH_DLU = 277, SCAN_HEIGHT_DLU = 45;

extern const ControlTemplate MAIN_TEMPLATE[];
extern const int MAIN_TEMPLATE_COUNT;
extern const ControlTemplate ABOUT_TEMPLATE[];
extern const int ABOUT_TEMPLATE_COUNT;
extern const ControlTemplate SCAN_TEMPLATE[];
extern const int SCAN_TEMPLATE_COUNT;

// The one dialog font: chosen once so that every label of the three templates fits.
const QFont& DialogFont();
