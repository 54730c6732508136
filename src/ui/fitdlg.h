// CFitDlg: "Fit captions into the picture" (FIT_TEMPLATE). Where the film's
// picture lies (found in the film, from an aspect ratio, or rows given; each
// source shows its rows, and the row fields the rows in use), where the
// captions go (into the picture or into the bars, the same baseline, a
// margin: into the bars the title-safe one until one is typed), and what
// the settings would do to the selected SPUs. Every change counts again and
// tells the window the rules, so that it marks the rows over the video and
// shows the current caption where it would go.
#pragma once

#include <functional>

#include <QDialog>
#include <QString>

#include "spu/captionfit.h"
#include "ui/dialogtemplate.h"
#include "video/letterboxfinder.h"

// What the dialog knows of the set.
struct FitFrame {
    int lines = 576;     // the frame's rows
    int aspectCode = 0;  // of the sequence header: 2 4:3, 3 16:9
    bool found = false;  // the film showed its picture
    int foundFirst = 0, foundLast = -1;
    int pictures = 0, agreed = 0;
    std::vector<CLetterboxFinder::Seen> disagreed;  // pictures outvoted
};

// What a fit would do to the selected SPUs.
struct FitCount {
    int total = 0, moved = 0, kept = 0, middle = 0, refused = 0;
};

class CFitDlg : public QDialog {
    Q_OBJECT
public:
    CFitDlg(QWidget* parent, const FitFrame& frame);

    QWidget* Control(int id) const { return layout.Control(id); }

    // The settings as they stand; false, with the reason, when they cannot run.
    bool CurrentRules(FitRules& rules, QString& why) const;
    // The count line, the marked rows and OK, from the settings.
    void Refresh();
    // "14 of the 25 selected SPUs move; 10 stay; 1 is across the middle".
    static QString CountText(const FitCount& count);

    // Counts the selection under these rules (set by the window).
    std::function<FitCount(const FitRules&)> count;
    // Shows the rules over the video, or nothing (valid false).
    std::function<void(bool valid, const FitRules& rules)> showRules;

private:
    // The rows of the ratio in the field: false, with the reason, when it
    // gives none.
    bool RatioRows(int& first, int& last, QString& why) const;
    bool Checked(int id) const;

    FitFrame frame;
    CDialogTemplate layout;
    bool marginTyped = false;  // the margin was typed: it no longer follows the target
};
