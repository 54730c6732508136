// The control tables of the three dialogs: the main window, the About box and
// the progress dialog.
#pragma once

#include <QFont>

#include "ui/dialogtemplate.h"

// Sizes of the dialogs, in dialog units.
constexpr int MAIN_WIDTH_DLU = 352, MAIN_HEIGHT_DLU = 421;
constexpr int ABOUT_WIDTH_DLU = 235, ABOUT_HEIGHT_DLU = 180;
constexpr int SCAN_WIDTH_DLU = 277, SCAN_HEIGHT_DLU = 45;
constexpr int FIT_WIDTH_DLU = 236, FIT_HEIGHT_DLU = 170;

// Control ids of the main window (MAIN_TEMPLATE).
constexpr int IDC_SHOW_VIDEO = 1009;           // check box "Show Video Frame"
constexpr int IDC_STREAM_COMBO = 1010;         // stream filter
constexpr int IDC_POSITION_SLIDER = 1011;      // position in the selection
constexpr int IDC_PREVIOUS_SPU = 1012;         // "<"
constexpr int IDC_NEXT_SPU = 1013;             // ">"
constexpr int IDC_VCID_COMBO = 1014;           // V/CID filter
constexpr int IDC_MOVE_SLIDER = 1015;          // move of the current SPU, 600 = none
constexpr int IDC_TRANSPARENCY_SLIDER = 1016;  // inert
constexpr int IDC_MOVE_FIELD = 1017;           // move in lines
constexpr int IDC_TRANSPARENCY_FIELD = 1018;   // inert
constexpr int IDC_INFO_PANEL = 1019;           // the current SPU's lines
constexpr int IDC_REVERT = 1020;               // "Revert to saved"
constexpr int IDC_SPU_COUNT = 1021;            // "%d SPUs" of the selection
constexpr int IDC_NEXT_VCID = 1024;
constexpr int IDC_PREVIOUS_VCID = 1025;
constexpr int IDC_NEXT_STREAM = 1026;
constexpr int IDC_PREVIOUS_STREAM = 1027;
constexpr int IDC_APPLY = 1028;                // "Apply to all selected"
constexpr int IDC_REVERT_ALL = 1029;           // "Revert all selected"
constexpr int IDC_SAVE = 1030;                 // "Save All Changes"
constexpr int IDC_SWATCH_B = 1033;             // colour swatches by pixel code
constexpr int IDC_SWATCH_P = 1034;
constexpr int IDC_SWATCH_E2 = 1035;
constexpr int IDC_SWATCH_E1 = 1036;
constexpr int IDC_IGNORE_CLUT = 1037;          // check box "Ignore CLUT"
constexpr int IDC_DEFAULT_BUTTON = 1038;       // hidden, takes Enter
constexpr int IDC_STATUS = 1039;               // what the last job wrote or restored
constexpr int IDC_TITLE_COMBO = 1040;          // title filter: "All titles", then each title
constexpr int IDC_NEXT_TITLE = 1041;
constexpr int IDC_PREVIOUS_TITLE = 1042;
constexpr const char* TITLE_COMBO_TIP = "Filter subpics based on title";
constexpr int IDC_END_FIELD = 1050;            // the current SPU's end on its title's clock
constexpr int IDC_DURATION_FIELD = 1051;       // its duration in seconds
// The About box (ABOUT_TEMPLATE).
constexpr int IDC_ABOUT_TEXT = 1021;
constexpr int IDC_ABOUT_KEYS = 1022;         // the keys, listed
// The progress dialog (SCAN_TEMPLATE).
constexpr int IDC_ABORT = 1001;                // "Abort!"
constexpr int IDC_PROGRESS = 1002;
constexpr int IDC_STATUS_LINE_1 = 1003;
constexpr int IDC_STATUS_LINE_2 = 1004;

// "Fit captions into the picture" (FIT_TEMPLATE).
constexpr int IDC_FIT_CANCEL = 2;
constexpr int IDC_FIT_DETECT = 1101;       // radio "Find it in the film"
constexpr int IDC_FIT_FOUND = 1102;        // what the film showed
constexpr int IDC_FIT_RATIO = 1103;        // radio "Aspect ratio"
constexpr int IDC_FIT_RATIO_COMBO = 1104;  // the ratios, and a field for another
constexpr int IDC_FIT_ROWS = 1105;         // radio "Rows from"
constexpr int IDC_FIT_FIRST = 1106;
constexpr int IDC_FIT_LAST = 1107;
constexpr int IDC_FIT_INSIDE = 1108;       // radio "Into the picture"
constexpr int IDC_FIT_OUTSIDE = 1109;      // radio "Into the bars"
constexpr int IDC_FIT_ALIGN = 1110;        // check box "Same baseline for all"
constexpr int IDC_FIT_MARGIN = 1111;       // lines
constexpr int IDC_FIT_COUNT = 1112;        // what would happen to the selection
constexpr int IDC_FIT_RATIO_ROWS = 1113;   // the rows the ratio gives

extern const ControlTemplate MAIN_TEMPLATE[];
extern const int MAIN_TEMPLATE_COUNT;
extern const ControlTemplate ABOUT_TEMPLATE[];
extern const int ABOUT_TEMPLATE_COUNT;
extern const ControlTemplate SCAN_TEMPLATE[];
extern const int SCAN_TEMPLATE_COUNT;
extern const ControlTemplate FIT_TEMPLATE[];
extern const int FIT_TEMPLATE_COUNT;

// The one dialog font: chosen once so that every label of the three templates fits.
const QFont& DialogFont();
