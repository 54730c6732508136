#include "ui/scandlg.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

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
    layout.Build(this, SCAN_TEMPLATE, SCAN_TEMPLATE_COUNT);
    progress = static_cast<QProgressBar*>(Control(IDC_PROGRESS));
    connect(static_cast<QPushButton*>(Control(IDC_ABORT)), &QPushButton::clicked, this, &CScanDlg::OnAbort);
}

void CScanDlg::OnAbort()
{
    if (catalog) catalog->abortRequested.store(true);
}

void CScanDlg::SetProgress(int percent, const QString& line1, const QString& line2)
{
    progress->setValue(percent);
    static_cast<QLineEdit*>(Control(IDC_STATUS_LINE_1))->setText(line1);
    static_cast<QLineEdit*>(Control(IDC_STATUS_LINE_2))->setText(line2);
}

bool CScanDlg::PreTranslateMessage(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        OnAbort();
        return true;
    }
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
