// CAboutDlg: the About box (ABOUT_TEMPLATE), shown modally from the main
// window's "&About Tessera..." entry.
#pragma once

#include <QDialog>

#include "ui/dialogtemplate.h"

class CTesseraDlg;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QWidget* Control(int id) const { return layout.Control(id); }
    // Fills the field from the main window; call after setting mainWindow.
    void OnInitDialog();

    CTesseraDlg* mainWindow = nullptr;  // not owned

private:
    CDialogTemplate layout;
};
