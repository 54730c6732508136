// CScanDlg: the modeless progress dialog (SCAN_TEMPLATE), created hidden by the
// main window and shown only while a job runs.
#pragma once

#include <functional>

#include <QDialog>

#include "ui/dialogtemplate.h"

class CSubpicCatalog;
class QKeyEvent;
class QProgressBar;

class CScanDlg : public QDialog {
    Q_OBJECT
public:
    explicit CScanDlg(QWidget* parent = nullptr);

    QWidget* Control(int id) const { return layout.Control(id); }
    void SetProgress(int percent, const QString& line1, const QString& line2);
    // Shows the dialog above `owner` (the main window) and on its screen: a
    // stored place on another screen, or off every screen, gives way to one
    // over the owner's middle.
    void ShowOver(QWidget* owner);
    // "Abort!" is enabled only for a job that heeds it (the scan).
    void SetAbortable(bool abortable);
    // Esc raises the abort request and is consumed; every other key goes to
    // forwardKey (the main window's keyboard handling), whose answer is returned.
    bool PreTranslateMessage(QKeyEvent* event);

    CSubpicCatalog* catalog = nullptr;  // not owned
    QProgressBar* progress = nullptr;   // IDC_PROGRESS
    std::function<bool(QKeyEvent*)> forwardKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void OnAbort();

    CDialogTemplate layout;
};
