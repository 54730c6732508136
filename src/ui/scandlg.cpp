/*
 * Shows a job's progress and passes on the wish to stop it. The button and Esc both end in
 * OnAbort, which only sets a flag in the catalog; the dialog itself neither stops the job nor
 * closes.
 */
#include "ui/scandlg.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "catalog/subpiccatalog.h"
#include "ui/templates.h"

CScanDlg::CScanDlg(QWidget* parent)
    // A window of its own with a title but no close box.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), layout(DialogFont())
{
    setWindowTitle(QStringLiteral("Scanning"));
    setModal(false);
    setFont(DialogFont());
    setFixedSize(layout.MapSize(SCAN_WIDTH_DLU, SCAN_HEIGHT_DLU));
    // The controls are looked up by id, so Build has to run before the lookups below.
    layout.Build(this, SCAN_TEMPLATE, SCAN_TEMPLATE_COUNT);
    progress = static_cast<QProgressBar*>(Control(IDC_PROGRESS));
    connect(static_cast<QPushButton*>(Control(IDC_ABORT)), &QPushButton::clicked, this, &CScanDlg::OnAbort);
}

void CScanDlg::OnAbort()
{
    // With no catalog set the request is dropped, yet Esc still counts as handled.
    if (catalog) catalog->abortRequested.store(true);
}

void CScanDlg::SetProgress(int percent, const QString& line1, const QString& line2)
{
    progress->setValue(percent);
    static_cast<QLineEdit*>(Control(IDC_STATUS_LINE_1))->setText(line1);
    static_cast<QLineEdit*>(Control(IDC_STATUS_LINE_2))->setText(line2);
}

void CScanDlg::ShowOver(QWidget* owner)
{
    QScreen* screen = owner ? owner->screen() : this->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    // A place that lies wholly on the owner's screen is kept; one that sticks out even partly is
    // centred again.
    if (room.isValid() && !room.contains(frameGeometry())) {
        QRect placed = frameGeometry();
        placed.moveCenter(owner ? owner->frameGeometry().center() : room.center());
        // Within the screen, its title bar first.
        placed.moveLeft(qBound(room.left(), placed.left(), qMax(room.left(), room.right() - placed.width() + 1)));
        // With rows 0 to 767 and a height of 100, the top may be at most 767 - 100 + 1 = 668. The
        // inner qMax keeps that limit from falling below room.top() when the dialog is taller than
        // the screen; qBound needs its bounds in order.
        placed.moveTop(qBound(room.top(), placed.top(), qMax(room.top(), room.bottom() - placed.height() + 1)));
        move(placed.topLeft());
    }
    show();
    raise();
}

void CScanDlg::SetAbortable(bool abortable) { Control(IDC_ABORT)->setEnabled(abortable); }

bool CScanDlg::PreTranslateMessage(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        OnAbort();
        return true;
    }
    // Without a handler the answer is false, meaning the key was not consumed.
    return forwardKey ? forwardKey(event) : false;
}

void CScanDlg::keyPressEvent(QKeyEvent* event)
{
    // Keys the main window's filter did not take: Esc never hides the dialog.
    if (event->key() == Qt::Key_Escape) {
        OnAbort();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CScanDlg::reject()
{
    // Only the main window hides the progress dialog.
}
