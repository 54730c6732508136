/*
 * Asks which rows of the frame hold the picture and how the captions are fitted to them. The rows
 * come from the detected picture, an aspect ratio or typed numbers, and a radio button picks the
 * source. Each change ends in Refresh, which fills the row fields, has CurrentRules turn the
 * controls into a FitRules or a reason for refusing, and shows the outcome. The constructor sets
 * the first values before it connects the signals, and does not call Refresh itself.
 */
#include "ui/fitdlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QPushButton>
#include <QRadioButton>

#include "ui/templates.h"

namespace {

// The ratios of most letterboxed films; the field takes any other.
const char* const RATIOS[] = {"1.85", "2.00", "2.20", "2.35", "2.39", "2.40", "21:9"};
constexpr int DEFAULT_RATIO = 3;  // 2.35

// Blanks around the number are dropped. Empty text, 12.5 or a number too large for an int gives
// false and leaves 0 in out; a negative number is read, so the callers check the range.
bool ReadLines(const QLineEdit* field, int& out)
{
    bool ok = false;
    out = field->text().trimmed().toInt(&ok);
    return ok;
}

}  // namespace

CFitDlg::CFitDlg(QWidget* parent, const FitFrame& given) : QDialog(parent), frame(given), layout(DialogFont())
{
    setWindowTitle(QStringLiteral("Fit captions into the picture"));
    setModal(true);
    setFont(DialogFont());
    setFixedSize(layout.MapSize(FIT_WIDTH_DLU, FIT_HEIGHT_DLU));
    // Everything below looks controls up by id, so they must exist first. The casts rely on the
    // kinds given in the template.
    layout.Build(this, FIT_TEMPLATE, FIT_TEMPLATE_COUNT);

    auto radio = [this](int id) { return static_cast<QRadioButton*>(Control(id)); };
    // The radio buttons are all children of the dialog and would exclude one another as one set;
    // two groups let a source and a direction be checked together. The control ids double as the
    // ids idToggled reports.
    auto* where = new QButtonGroup(this);
    for (int id : {IDC_FIT_DETECT, IDC_FIT_RATIO, IDC_FIT_ROWS}) where->addButton(radio(id), id);
    auto* go = new QButtonGroup(this);
    for (int id : {IDC_FIT_INSIDE, IDC_FIT_OUTSIDE}) go->addButton(radio(id), id);

    auto* found = static_cast<QLineEdit*>(Control(IDC_FIT_FOUND));
    found->setText(frame.found ? QStringLiteral("rows %1-%2, %3 of %4 pictures agree")
                                     .arg(frame.foundFirst)
                                     .arg(frame.foundLast)
                                     .arg(frame.agreed)
                                     .arg(frame.pictures)
                               : QStringLiteral("no picture found"));
    // setText leaves the cursor at the end, which would scroll the start of a long text out of
    // sight.
    found->setCursorPosition(0);
    if (!frame.disagreed.empty()) {
        QString list = QStringLiteral("Outvoted:");
        for (const CLetterboxFinder::Seen& seen : frame.disagreed)
            list += QStringLiteral("\nrows %1-%2 in the picture at pack %3").arg(seen.firstRow).arg(seen.lastRow).arg(seen.pack);
        found->setToolTip(list);
    }
    radio(IDC_FIT_DETECT)->setEnabled(frame.found);
    radio(frame.found ? IDC_FIT_DETECT : IDC_FIT_RATIO)->setChecked(true);
    radio(IDC_FIT_INSIDE)->setChecked(true);

    auto* ratios = static_cast<QComboBox*>(Control(IDC_FIT_RATIO_COMBO));
    for (const char* r : RATIOS) ratios->addItem(QString::fromLatin1(r));
    ratios->setCurrentIndex(DEFAULT_RATIO);
    auto* first = static_cast<QLineEdit*>(Control(IDC_FIT_FIRST));
    auto* last = static_cast<QLineEdit*>(Control(IDC_FIT_LAST));
    first->setText(QString::number(frame.found ? frame.foundFirst : 0));
    last->setText(QString::number(frame.found ? frame.foundLast : frame.lines - 1));
    static_cast<QLineEdit*>(Control(IDC_FIT_MARGIN))->setText(QStringLiteral("0"));
    static_cast<QLabel*>(Control(IDC_FIT_COUNT))->setWordWrap(true);

    auto* ok = static_cast<QPushButton*>(Control(ID_OK));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(static_cast<QPushButton*>(Control(IDC_FIT_CANCEL)), &QPushButton::clicked, this, &QDialog::reject);
    // Into the bars the margin is the title-safe one until a margin is typed.
    auto* margin = static_cast<QLineEdit*>(Control(IDC_FIT_MARGIN));
    // textEdited comes only from the user's editing, so the setText below does not count as typed.
    connect(margin, &QLineEdit::textEdited, this, [this] { marginTyped = true; });
    connect(go, &QButtonGroup::idToggled, this, [this, margin](int id, bool on) {
        // A switch toggles two buttons, the old one off and the new one on; only the second sets
        // the margin.
        if (!on || marginTyped) return;
        margin->setText(QString::number(id == IDC_FIT_OUTSIDE ? CCaptionFit::SafeMargin(frame.lines) : 0));
    });
    // Any change counts again.
    auto refresh = [this] { Refresh(); };
    connect(where, &QButtonGroup::idToggled, this, refresh);
    // Needed beside the margin's own signal: once a margin is typed, switching the direction
    // leaves its text alone and sends no textChanged.
    connect(go, &QButtonGroup::idToggled, this, refresh);
    connect(static_cast<QCheckBox*>(Control(IDC_FIT_ALIGN)), &QCheckBox::toggled, this, refresh);
    connect(ratios, &QComboBox::editTextChanged, this, refresh);
    connect(static_cast<QLineEdit*>(Control(IDC_FIT_MARGIN)), &QLineEdit::textChanged, this, refresh);
    // A ratio or rows typed or chosen choose their source; the row fields
    // follow the other sources (filled without a signal), so only typing
    // into them counts here.
    auto choose = [radio](int id) {
        return [radio, id] {
            if (!radio(id)->isChecked()) radio(id)->setChecked(true);
        };
    };
    connect(ratios, &QComboBox::activated, this, choose(IDC_FIT_RATIO));
    connect(ratios->lineEdit(), &QLineEdit::textEdited, this, choose(IDC_FIT_RATIO));
    for (int id : {IDC_FIT_FIRST, IDC_FIT_LAST}) {
        auto* field = static_cast<QLineEdit*>(Control(id));
        // The source must switch before the refresh: with another source still checked, Refresh
        // would write that source's rows over what was just typed.
        connect(field, &QLineEdit::textEdited, this, choose(IDC_FIT_ROWS));
        connect(field, &QLineEdit::textEdited, this, refresh);
    }
}

bool CFitDlg::Checked(int id) const { return static_cast<QRadioButton*>(Control(id))->isChecked(); }

// Works out the rows for the ratio in the combo box whichever source is checked, since Refresh
// shows them beside it. On false, why holds the sentence for the user and the rows are not to be
// used.
bool CFitDlg::RatioRows(int& first, int& last, QString& why) const
{
    const QString text = static_cast<QComboBox*>(Control(IDC_FIT_RATIO_COMBO))->currentText().trimmed();
    double ratio = 0;
    if (!CCaptionFit::ParseRatio(text.toUtf8().constData(), ratio)) {
        why = QStringLiteral("An aspect ratio such as 2.35 or 21:9");
        return false;
    }
    const double own = CCaptionFit::FrameAspect(frame.aspectCode, frame.lines);
    if (own <= 0) {
        why = QStringLiteral("The frame's display aspect is not known: give the rows");
        return false;
    }
    bool noRows = false;
    if (!CCaptionFit::RowsFromRatio(ratio, own, frame.lines, first, last, &noRows)) {
        why = noRows ? QStringLiteral("A ratio of %1 is so wide that it leaves no picture rows").arg(text)
                     : QStringLiteral("A ratio of %1 is not wider than the frame's own (%2)").arg(text).arg(own, 0, 'f', 2);
        return false;
    }
    return true;
}

// Checks the rows, then the margin, then the fit's own rule. The first failure ends it with a
// sentence in why, and rules may then be only partly filled.
bool CFitDlg::CurrentRules(FitRules& rules, QString& why) const
{
    rules = FitRules();
    rules.frameLines = frame.lines;
    const auto checked = [this](int id) { return Checked(id); };
    if (checked(IDC_FIT_DETECT)) {
        if (!frame.found) {
            why = QStringLiteral("No picture was found in the film");
            return false;
        }
        rules.firstRow = frame.foundFirst;
        rules.lastRow = frame.foundLast;
    } else if (checked(IDC_FIT_RATIO)) {
        if (!RatioRows(rules.firstRow, rules.lastRow, why)) return false;
    } else {
        int first = 0, last = 0;
        // With 576 lines, 0-575 passes and 0-576 does not; 100-100 passes as a single row.
        if (!ReadLines(static_cast<QLineEdit*>(Control(IDC_FIT_FIRST)), first) ||
            !ReadLines(static_cast<QLineEdit*>(Control(IDC_FIT_LAST)), last) || first < 0 || first > last ||
            last > frame.lines - 1) {
            why = QStringLiteral("Rows within 0-%1, the first before the last").arg(frame.lines - 1);
            return false;
        }
        rules.firstRow = first;
        rules.lastRow = last;
    }
    rules.outside = checked(IDC_FIT_OUTSIDE);
    rules.align = static_cast<QCheckBox*>(Control(IDC_FIT_ALIGN))->isChecked();
    if (!ReadLines(static_cast<QLineEdit*>(Control(IDC_FIT_MARGIN)), rules.margin) || rules.margin < 0) {
        why = QStringLiteral("A margin of 0 lines or more");
        return false;
    }
    // The fit's own rule, as tessera-cli fit refuses.
    if (std::string reason; !CCaptionFit(rules).Check(reason)) {
        why = QString::fromStdString(reason);
        why[0] = why[0].toUpper();
        return false;
    }
    return true;
}

// With 1 moved of 12 and 11 kept it gives "1 of the 12 selected SPUs moves; 11 stay". The last two
// parts appear only for numbers above 0, such as "; 2 are across the middle".
QString CFitDlg::CountText(const FitCount& c)
{
    QString text = QStringLiteral("%1 of the %2 selected SPUs %3; %4 %5")
                       .arg(c.moved)
                       .arg(c.total)
                       .arg(c.moved == 1 ? QStringLiteral("moves") : QStringLiteral("move"))
                       .arg(c.kept)
                       .arg(c.kept == 1 ? QStringLiteral("stays") : QStringLiteral("stay"));
    if (c.middle > 0)
        text += QStringLiteral("; %1 %2 across the middle").arg(c.middle).arg(c.middle == 1 ? "is" : "are");
    if (c.refused > 0) text += QStringLiteral("; %1 cannot be moved").arg(c.refused);
    return text;
}

void CFitDlg::Refresh()
{
    // Each source's rows: the ratio's beside it; the rows in use in the
    // row fields, unless they are the source.
    int ratioFirst = 0, ratioLast = 0;
    QString ratioWhy;
    // ratioWhy is not shown from here: when the ratio is the source, CurrentRules asks RatioRows
    // again and gets the reason for the label.
    const bool ratioRows = RatioRows(ratioFirst, ratioLast, ratioWhy);
    static_cast<QLabel*>(Control(IDC_FIT_RATIO_ROWS))
        ->setText(ratioRows ? QStringLiteral("rows %1-%2").arg(ratioFirst).arg(ratioLast) : QStringLiteral("no rows"));
    const bool fromFilm = Checked(IDC_FIT_DETECT) && frame.found;
    // When the ratio gives no rows the fields keep their last ones, so switching to typed rows
    // starts from the rows last in use.
    if (fromFilm || (Checked(IDC_FIT_RATIO) && ratioRows)) {
        auto* first = static_cast<QLineEdit*>(Control(IDC_FIT_FIRST));
        auto* last = static_cast<QLineEdit*>(Control(IDC_FIT_LAST));
        const QSignalBlocker quiet1(first), quiet2(last);
        first->setText(QString::number(fromFilm ? frame.foundFirst : ratioFirst));
        last->setText(QString::number(fromFilm ? frame.foundLast : ratioLast));
    }

    FitRules rules;
    QString why;
    const bool valid = CurrentRules(rules, why);
    // Without a count function a valid choice leaves the label empty.
    static_cast<QLabel*>(Control(IDC_FIT_COUNT))->setText(valid ? (count ? CountText(count(rules)) : QString()) : why);
    Control(ID_OK)->setEnabled(valid);
    // Called for refused rules too, so the receiver must look at valid before it uses the rules.
    if (showRules) showRules(valid, rules);
}
