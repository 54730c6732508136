// The edits the command line's `set` and `move` make, in the window: a click
// on a colour swatch chooses that pixel code's colour among the CLUT's 16,
// the transparency slider sets the contrast of the pattern and emphasis
// pixels, the end and duration fields the delay of the stop sequence, and
// "Apply to all selected" gives every selected SPU the current SPU's whole
// edit (its duration, not its end). Each edit goes through the SPU's own edit, which marks
// it modified only when its bytes then differ from the file's.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSlider>

#include <mutex>

#include "catalog/titletime.h"
#include "common/sinks.h"
#include "spu/subpic.h"
#include "ui/tesseradlg.h"

namespace {

// Swatch controls by pixel code b, p, e1, e2.
constexpr int SWATCH_OF_CODE[4] = {IDC_SWATCH_B, IDC_SWATCH_P, IDC_SWATCH_E1, IDC_SWATCH_E2};

// Values by pixel code b, p, e1, e2 as the commands hold them: e2, e1, p, b.
void Listed(const int byCode[4], uint8_t out[4])
{
    for (int k = 0; k < 4; ++k) out[3 - k] = static_cast<uint8_t>(byCode[k]);
}

// The colours by pixel code, -1 for a code that keeps its own; only a
// change is written.
int SetCodeColors(CSubpic* spu, const int wanted[4])
{
    int colours[4];
    bool differs = false;
    for (int k = 0; k < 4; ++k) {
        colours[k] = wanted[k] >= 0 ? wanted[k] : spu->colorIndex[k];
        differs = differs || colours[k] != spu->colorIndex[k];
    }
    if (!differs) return 0;
    uint8_t listed[4];
    Listed(colours, listed);
    return spu->SetColors(listed);
}

int SetPatternContrast(CSubpic* spu, int contrast)
{
    // The background keeps its contrast; the three others take the value.
    int contrasts[4] = {spu->alpha[0] / 16, contrast, contrast, contrast};
    bool differs = false;
    for (int k = 1; k < 4; ++k) differs = differs || spu->alpha[k] / 16 != contrast;
    if (!differs) return 0;
    uint8_t listed[4];
    Listed(contrasts, listed);
    return spu->SetContrasts(listed);
}

// The stop delay that makes the SPU show `duration` ticks from its start,
// as `tessera-cli set --duration` rounds it.
int64_t DelayForDuration(const CSubpic* spu, int64_t duration)
{
    return SpuDelaySteps(spu->StartDelay() * SPU_DELAY_TICKS + duration, 0);
}

// Writes `delay` into the stop sequence; only a change is written, and an
// SPU without a stop sequence is refused (said) whatever the delay.
int SetStopDelayIfChanged(CSubpic* spu, int64_t delay)
{
    const int q = spu->StopSequence();
    if (q >= 0 && spu->dcsq[q].delay == delay) return 0;
    return spu->SetStopDelay(delay);
}

// "2.002": seconds to the millisecond, as the table shows a duration.
QString SecondsText(int64_t ticks) { return QString::number(static_cast<double>(ticks) / TICKS_PER_SECOND, 'f', 3); }

}  // namespace

int CTesseraDlg::ApplyEditTo(CSubpic* spu, const WholeEdit& edit)
{
    // One failure is enough: the SPU is named once, and its edit taken back.
    if (spu->Move(edit.lines) != 0) return -1;
    if ((edit.right != 0 || spu->sx != spu->origSx) && spu->MoveRight(edit.right) != 0) return -1;
    if (SetCodeColors(spu, edit.colors) != 0) return -1;
    if (edit.contrast >= 0 && SetPatternContrast(spu, edit.contrast) != 0) return -1;
    if (edit.forced >= 0 && spu->IsForced() != (edit.forced == 1) && spu->SetForced(edit.forced == 1) != 0) return -1;
    if (edit.duration >= 0 && SetStopDelayIfChanged(spu, DelayForDuration(spu, edit.duration)) != 0) return -1;
    return 0;
}

CTesseraDlg::WholeEdit CTesseraDlg::EditOf(const CSubpic* spu) const
{
    // Colours, contrast and forced display as the user set them, while the
    // SPU still differs from its file (a revert or a save ends them).
    WholeEdit edit = spu->modified ? userEdits.value(spu) : WholeEdit{};
    edit.lines = spu->moveOffset;
    edit.right = spu->sx - spu->origSx;
    return edit;
}

void CTesseraDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && CanEditCurrent() && !readOnly)
        for (int code = 0; code < 4; ++code)
            if (Control(SWATCH_OF_CODE[code])->geometry().contains(at)) {
                ShowColourMenu(code, event->globalPosition().toPoint());
                return;
            }
    QDialog::mousePressEvent(event);
}

void CTesseraDlg::ShowColourMenu(int code, const QPoint& where)
{
    CSubpic* spu = currentSpu;
    Clut clut;
    const bool hasClut = ClutFor(spu, &clut);
    QMenu menu(this);
    const char* names[4] = {"b (background)", "p (pattern)", "e1 (emphasis 1)", "e2 (emphasis 2)"};
    menu.addSection(QStringLiteral("Colour of %1 pixels").arg(QString::fromUtf8(names[code])));
    for (int i = 0; i < 16; ++i) {
        QPixmap swatch(16, 16);
        swatch.fill(hasClut ? QColor(clut.rgb[i][0], clut.rgb[i][1], clut.rgb[i][2]) : QColor(Qt::gray));
        QAction* a = menu.addAction(QIcon(swatch), hasClut ? QStringLiteral("Colour %1").arg(i)
                                                           : QStringLiteral("Colour %1 (no CLUT)").arg(i));
        a->setData(i);
        a->setCheckable(true);
        a->setChecked(spu->colorIndex[code] == i);
    }
    QAction* chosen = menu.exec(where);
    if (!chosen || currentSpu != spu || !CanEditCurrent()) return;
    int wanted[4] = {-1, -1, -1, -1};
    wanted[code] = chosen->data().toInt();
    {
        std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::defer_lock);
        if (!LockIndexBitmap(bitmap)) return;  // a worker holds it; the user may try again
        if (SetCodeColors(spu, wanted) != 0) return;
    }
    userEdits[spu].colors[code] = wanted[code];
    ShowSpu(positionSlider->value());
}

void CTesseraDlg::OnContrastScroll()
{
    const int contrast = contrastSlider->value();
    static_cast<QLineEdit*>(Control(IDC_TRANSPARENCY_FIELD))->setText(QString::number(contrast));
    if (!CanEditCurrent() || readOnly) return;
    CSubpic* spu = currentSpu;
    {
        std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::defer_lock);
        if (!LockIndexBitmap(bitmap)) return;
        if (SetPatternContrast(spu, contrast) != 0) return;
    }
    userEdits[spu].contrast = contrast;
    ShowSpu(positionSlider->value());
}

void CTesseraDlg::ShowEditControls(const CSubpic* spu)
{
    // The contrast of the pattern pixels; the slider works where the SPU has
    // a Set Contrast command to change.
    const int contrast = spu ? spu->alpha[1] / 16 : 0;
    {
        QSignalBlocker block(contrastSlider);
        contrastSlider->setValue(contrast);
    }
    static_cast<QLineEdit*>(Control(IDC_TRANSPARENCY_FIELD))->setText(spu ? QString::number(contrast) : QString());
    contrastSlider->setEnabled(spu && !readOnly && !moveControlsHeldByJob && spu->FindCommand(CMD_SET_CONTRAST, 0) >= 0 &&
                               !spu->SequencesOverlap());
    // The end on the clock the info panel shows (the chosen title's), and
    // the duration; "none" for an SPU that shows until the next (a time
    // typed there is refused, with the reason).
    auto* endField = static_cast<QLineEdit*>(Control(IDC_END_FIELD));
    auto* durationField = static_cast<QLineEdit*>(Control(IDC_DURATION_FIELD));
    QString end, duration;
    if (spu) {
        const TitleTimes times = ShownTimes(spu);
        const int q = spu->StopSequence();
        if (times.known) end = times.hasEnd ? QString::fromStdString(FormatTitleTime(times.end)) : QStringLiteral("none");
        duration = q >= 0 ? SecondsText((spu->dcsq[q].delay - spu->StartDelay()) * SPU_DELAY_TICKS)
                          : QStringLiteral("none");
    }
    endField->setText(end);
    durationField->setText(duration);
    const bool timing = spu && !readOnly && !moveControlsHeldByJob && !spu->SequencesOverlap();
    endField->setEnabled(timing && !end.isEmpty());
    durationField->setEnabled(timing);
}

TitleTimes CTesseraDlg::ShownTimes(const CSubpic* spu) const
{
    TitlePlace place;
    return ShownPlace(spu, place) ? place.times : TimesOf(spu);
}

void CTesseraDlg::OnTimingFieldDone(int id)
{
    auto* field = static_cast<QLineEdit*>(Control(id));
    // Only what the user typed; a job's start takes the focus: no edit then.
    if (!field->isModified() || jobRunning.load() || readOnly) return;
    field->setModified(false);
    CSubpic* spu = currentSpu;
    if (!spu) return;
    const bool byEnd = id == IDC_END_FIELD;
    const QByteArray typed = field->text().trimmed().toUtf8();
    int64_t ticks = 0;
    const TitleTimes times = ShownTimes(spu);
    if (!ParseTitleTime(typed.constData(), ticks)) {
        SendError(byEnd ? "\"%s\" is no time: type H:MM:SS.mmm, MM:SS or seconds"
                        : "\"%s\" is no duration: type seconds (2.5) or MM:SS.mmm",
                  typed.left(60).constData());
        ShowEditControls(spu);
        return;
    }
    {
        std::unique_lock<std::recursive_mutex> bitmap(IndexBitmapLock(), std::defer_lock);
        if (!LockIndexBitmap(bitmap)) {
            ShowEditControls(spu);  // a worker holds it; the user may type again
            return;
        }
        // The end counts on the SPU's title clock from its PTS, a duration
        // from the delay that starts the display.
        const int64_t delay = byEnd ? SpuDelaySteps(ticks - times.ptsTime, 0) : DelayForDuration(spu, ticks);
        if (SetStopDelayIfChanged(spu, delay) != 0) {
            bitmap.unlock();
            ShowEditControls(spu);
            return;
        }
        const int q = spu->StopSequence();
        userEdits[spu].duration = (spu->dcsq[q].delay - spu->StartDelay()) * SPU_DELAY_TICKS;
    }
    ShowSpu(positionSlider->value());
}
