/*
 * Holds the dialogs' contents as constant tables, one row a control, and picks the font they are
 * measured and drawn with. CTesseraDlg hands its table and count to CDialogTemplate::Build, then
 * reaches the controls by id through Control(). BindControls casts those to fixed widget classes
 * with static_cast, so a row's kind and the cast must change together: the compiler can't see a
 * mismatch. Ids need to differ only within a table, as 1021 is used in both the main window and
 * the About box. ID_STATIC repeats, so a control that code must find needs an id of its own.
 */
#include "ui/templates.h"

// Rectangles are x, y, width, height in dialog units.
const ControlTemplate MAIN_TEMPLATE[] = {
    {IDC_SHOW_VIDEO, KIND_CHECKBOX, "Show Video Frame", 261, 179, 75, 10, true, true, nullptr},
    {IDC_STREAM_COMBO, KIND_COMBO, nullptr, 198, 226, 48, 141, true, true,
     "Filter subpics based on stream ID"},
    {IDC_POSITION_SLIDER, KIND_SLIDER_TICKS, nullptr, 8, 172, 214, 20, true, true,
     "Picks a subpic in the current selection"},
    {IDC_PREVIOUS_SPU, KIND_BUTTON, "<", 223, 179, 13, 9, false, true, "Go to previous subpic"},
    {IDC_NEXT_SPU, KIND_BUTTON, ">", 239, 179, 13, 9, false, true, "Go to next subpic"},
    {IDC_MOVE_SLIDER, KIND_SLIDER, nullptr, 192, 326, 115, 12, true, true,
     "Moves the subpic currently displayed up and down"},
    {ID_STATIC, KIND_GROUP, "Current subpic info: ", 7, 214, 173, 189, true, true, nullptr},
    {ID_STATIC, KIND_GROUP, "Edit current subpic", 187, 312, 152, 91, true, true, nullptr},
    {IDC_MOVE_FIELD, KIND_EDIT, nullptr, 312, 327, 23, 12, true, true,
     "Enter amount to move the subpic here."},
    {ID_STATIC, KIND_LABEL, "down --------- move subpic ----------- up", 191, 336, 114, 8, true, true,
     nullptr},
    {IDC_TRANSPARENCY_SLIDER, KIND_SLIDER, nullptr, 192, 348, 115, 12, true, false, nullptr},
    {IDC_TRANSPARENCY_FIELD, KIND_READONLY_EDIT, nullptr, 314, 349, 23, 12, true, true, nullptr},
    {ID_STATIC, KIND_LABEL, "clear ------ transparency ------ opaque", 195, 359, 114, 8, true, true, nullptr},
    // When the current subpic stops showing, and how long it shows.
    {ID_STATIC, KIND_LABEL, "End", 193, 368, 14, 8, true, true, nullptr},
    {IDC_END_FIELD, KIND_EDIT, nullptr, 208, 367, 46, 9, true, true,
     "When the subpic stops showing, on its title's clock (H:MM:SS.mmm)"},
    {ID_STATIC, KIND_LABEL, "Duration", 258, 368, 30, 8, true, true, nullptr},
    {IDC_DURATION_FIELD, KIND_EDIT, nullptr, 289, 367, 32, 9, true, true,
     "How long the subpic shows, in seconds; Apply to all selected gives them this duration"},
    {ID_STATIC, KIND_LABEL, "s", 324, 368, 6, 8, true, true, nullptr},
    {IDC_INFO_PANEL, KIND_RICH_TEXT, nullptr, 14, 227, 160, 142, true, true, nullptr},
    {ID_STATIC, KIND_GROUP, "Subpic selection", 188, 214, 95, 89, true, true, nullptr},
    {IDC_REVERT, KIND_BUTTON, "Revert to saved", 13, 389, 56, 9, true, false,
     "Reloads this subpic from disk"},
    {IDC_VCID_COMBO, KIND_COMBO, nullptr, 198, 243, 48, 141, true, true, "Filter subpics based on V/CID"},
    {IDC_SPU_COUNT, KIND_READONLY_EDIT, nullptr, 193, 288, 53, 12, true, true, nullptr},
    {IDC_NEXT_VCID, KIND_BUTTON, ">", 262, 245, 13, 9, true, true, "Go to next V/CID"},
    {IDC_PREVIOUS_VCID, KIND_BUTTON, "<", 247, 245, 13, 9, true, true, "Go to previous V/CID"},
    {IDC_NEXT_STREAM, KIND_BUTTON, ">", 262, 227, 13, 9, true, true, "Go to next subpic stream"},
    {IDC_PREVIOUS_STREAM, KIND_BUTTON, "<", 247, 227, 13, 9, true, true, "Go to previous subpic stream"},
    // The titles, in the room the selection's frame has below the V/CIDs.
    {IDC_TITLE_COMBO, KIND_COMBO, nullptr, 198, 260, 48, 141, true, false, TITLE_COMBO_TIP},
    {IDC_NEXT_TITLE, KIND_BUTTON, ">", 262, 262, 13, 9, true, false, "Go to next title"},
    {IDC_PREVIOUS_TITLE, KIND_BUTTON, "<", 247, 262, 13, 9, true, false, "Go to previous title"},
    {IDC_APPLY, KIND_BUTTON, "Apply to all selected", 193, 377, 69, 9, true, true,
     "Apply these modifications to all selected subpics"},
    {IDC_REVERT_ALL, KIND_BUTTON, "Revert all selected", 193, 388, 69, 9, true, true,
     "Reloads all selected subpics from disk"},
    {IDC_SWATCH_B, KIND_BLACK_RECT, nullptr, 292, 221, 20, 20, false, true,
     "Shows color used for 'b' (background) pixels"},
    {IDC_SWATCH_P, KIND_BLACK_RECT, nullptr, 315, 221, 20, 20, false, true, "Shows color used for 'p'pixels"},
    {IDC_SWATCH_E2, KIND_BLACK_RECT, nullptr, 315, 244, 20, 20, false, true,
     "Shows color used for 'e2' (emphasis 2) pixels"},
    {IDC_SWATCH_E1, KIND_BLACK_RECT, nullptr, 292, 244, 20, 20, false, true,
     "Shows color used for 'e1' (emphasis 1) pixels"},
    {ID_STATIC, KIND_BLACK_FRAME, nullptr, 289, 219, 49, 48, true, true, nullptr},
    {ID_STATIC, KIND_LABEL, "b         p", 301, 210, 29, 8, true, true, nullptr},
    {ID_STATIC, KIND_LABEL, "e1       e2", 298, 268, 32, 8, true, true, nullptr},
    {IDC_IGNORE_CLUT, KIND_CHECKBOX, "Ignore CLUT", 292, 278, 57, 10, true, true,
     "Don't use the PGC Color LookUp Table (CLUT)."},
    {IDC_SAVE, KIND_BUTTON, "Save All Changes", 268, 377, 69, 20, true, true,
     "Saves all the changes back to file."},
    {IDC_DEFAULT_BUTTON, KIND_DEFAULT_BUTTON, nullptr, 85, 389, 6, 8, false, true, nullptr},
    // The status line below everything: what a save, an undo or a revert did.
    {IDC_STATUS, KIND_READONLY_EDIT, nullptr, 7, 407, 338, 11, true, true, nullptr},
};
// Counted here because only this file sees the whole array: the header declares it without a size,
// where sizeof would not compile. A row added above is counted by itself, but must still fit
// MAIN_WIDTH_DLU by MAIN_HEIGHT_DLU, which also set the window's minimum size. The status line,
// for one, ends at 7 + 338 = 345 of 352 across and 407 + 11 = 418 of 421 down.
const int MAIN_TEMPLATE_COUNT = sizeof MAIN_TEMPLATE / sizeof MAIN_TEMPLATE[0];

// Fits ABOUT_WIDTH_DLU by ABOUT_HEIGHT_DLU with 7 units free at the right and bottom: the button
// and the key list both end at 228 of 235 across, and the list at 26 + 147 = 173 of 180 down. A
// longer list needs the height constant raised with it.
const ControlTemplate ABOUT_TEMPLATE[] = {
    {IDC_ABOUT_TEXT, KIND_READONLY_EDIT, nullptr, 7, 7, 128, 14, true, true, nullptr},
    {ID_OK, KIND_BUTTON, "OK", 178, 7, 50, 14, true, true, nullptr},
    // The keys of the main window, one a line.
    {IDC_ABOUT_KEYS, KIND_RICH_TEXT, nullptr, 7, 26, 221, 147, true, true, nullptr},
};
const int ABOUT_TEMPLATE_COUNT = sizeof ABOUT_TEMPLATE / sizeof ABOUT_TEMPLATE[0];

// The lowest row ends at 30 + 14 = 44 of SCAN_HEIGHT_DLU's 45, so another line needs a taller
// dialog. The bar and the second status line share their right edge: 53 + 217 and 8 + 262 both
// give 270.
const ControlTemplate SCAN_TEMPLATE[] = {
    {IDC_ABORT, KIND_BUTTON, "Abort!", 7, 7, 42, 11, true, true, nullptr},
    {IDC_PROGRESS, KIND_PROGRESS, nullptr, 53, 8, 217, 9, true, true, nullptr},
    {IDC_STATUS_LINE_1, KIND_READONLY_EDIT, nullptr, 8, 19, 253, 14, true, true, nullptr},
    {IDC_STATUS_LINE_2, KIND_READONLY_EDIT, nullptr, 8, 30, 262, 14, true, true, nullptr},
};
const int SCAN_TEMPLATE_COUNT = sizeof SCAN_TEMPLATE / sizeof SCAN_TEMPLATE[0];

// The radio buttons answer two questions, where the picture is (three of them) and where the
// captions go (two), and one answer to each holds at the same time. Blocks are stacked 4 units
// apart: the first frame ends at 7 + 66 = 73 and the second starts at 77, that one ends at 123 and
// the count starts at 127, the count ends at 145 and the buttons start at 149. A block that grows
// moves everything below it and FIT_HEIGHT_DLU.
const ControlTemplate FIT_TEMPLATE[] = {
    {ID_STATIC, KIND_GROUP, "Where the picture is", 7, 7, 222, 66, true, true, nullptr},
    {IDC_FIT_DETECT, KIND_RADIO, "Find it in the film", 14, 18, 88, 10, true, true,
     "Looks for the black bars in pictures spread over the film"},
    {IDC_FIT_FOUND, KIND_READONLY_EDIT, nullptr, 106, 17, 119, 12, true, true, nullptr},
    {IDC_FIT_RATIO, KIND_RADIO, "Aspect ratio", 14, 33, 88, 10, true, true,
     "The film's aspect ratio: the bars follow from the frame's own"},
    {IDC_FIT_RATIO_COMBO, KIND_COMBO, nullptr, 106, 32, 48, 90, true, true,
     "A ratio from the list, or another: 2.35, 1.85 or 21:9"},
    {IDC_FIT_RATIO_ROWS, KIND_LABEL, nullptr, 159, 34, 68, 8, true, true, nullptr},
    {IDC_FIT_ROWS, KIND_RADIO, "Rows from", 14, 49, 88, 10, true, true,
     "The picture's first and last row of the frame"},
    {IDC_FIT_FIRST, KIND_EDIT, nullptr, 106, 48, 28, 12, true, true, nullptr},
    {ID_STATIC, KIND_LABEL, "to", 139, 50, 10, 8, true, true, nullptr},
    {IDC_FIT_LAST, KIND_EDIT, nullptr, 152, 48, 28, 12, true, true, nullptr},
    {ID_STATIC, KIND_GROUP, "Where the captions go", 7, 77, 222, 46, true, true, nullptr},
    {IDC_FIT_INSIDE, KIND_RADIO, "Into the picture", 14, 89, 88, 10, true, true,
     "Captions that reach into the bars move into the picture"},
    {IDC_FIT_OUTSIDE, KIND_RADIO, "Into the bars", 106, 89, 88, 10, true, true,
     "Captions that reach into the picture move into their bar"},
    {IDC_FIT_ALIGN, KIND_CHECKBOX, "Same baseline for all", 14, 105, 88, 10, true, true,
     "Every top or bottom caption moves to the edge, whether it is inside or not"},
    {ID_STATIC, KIND_LABEL, "Margin", 106, 106, 26, 8, true, true, nullptr},
    {IDC_FIT_MARGIN, KIND_EDIT, nullptr, 134, 104, 24, 12, true, true,
     "Lines kept free inside the edges; into the bars, from the frame's top and bottom (title-safe: 5 %)"},
    {ID_STATIC, KIND_LABEL, "lines", 162, 106, 20, 8, true, true, nullptr},
    // Two lines: the counts of a large selection do not fit one.
    {IDC_FIT_COUNT, KIND_LABEL, nullptr, 8, 127, 221, 18, true, true, nullptr},
    {ID_OK, KIND_BUTTON, "OK", 124, 149, 50, 14, true, true, nullptr},
    {IDC_FIT_CANCEL, KIND_BUTTON, "Cancel", 179, 149, 50, 14, true, true, nullptr},
};
const int FIT_TEMPLATE_COUNT = sizeof FIT_TEMPLATE / sizeof FIT_TEMPLATE[0];

// The main window passes this font both to its layout and to setFont, so the size worked out from
// dialog units matches the text drawn. Call it only once the QApplication exists, as CTesseraApp
// arranges by creating that before the window. The reference stays valid until the program's
// statics are destroyed.
const QFont& DialogFont()
{
    // A static inside the function is built on the first call, and once even if threads race for
    // it. At namespace scope it would be built before main, and so before the QApplication.
    static const QFont font = [] {
        // The tables decay to pointers here and lose their lengths, so `counts` carries them in
        // the same order: entry 2 of both belongs to the progress dialog, with 4 rows.
        const ControlTemplate* templates[] = {MAIN_TEMPLATE, ABOUT_TEMPLATE, SCAN_TEMPLATE};
        const int counts[] = {MAIN_TEMPLATE_COUNT, ABOUT_TEMPLATE_COUNT, SCAN_TEMPLATE_COUNT};
        // The 3 is the length of both arrays and changes with them; a larger number would read
        // past their ends.
        return CDialogTemplate::DialogFont(templates, counts, 3);
    }();
    return font;
}
