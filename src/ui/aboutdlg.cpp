/*
 * Builds the modal About box in the constructor and leaves its texts to OnInitDialog, since
 * mainWindow is still null while the constructor runs.
 */
#include "ui/aboutdlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "ui/templates.h"
#include "ui/tesseradlg.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), layout(DialogFont())
{
    setWindowTitle(QStringLiteral("About Tessera"));
    setModal(true);
    setFont(DialogFont());
    setFixedSize(layout.MapSize(ABOUT_WIDTH_DLU, ABOUT_HEIGHT_DLU));
    layout.Build(this, ABOUT_TEMPLATE, ABOUT_TEMPLATE_COUNT);
    connect(static_cast<QPushButton*>(Control(ID_OK)), &QPushButton::clicked, this, &QDialog::accept);
}

void CAboutDlg::OnInitDialog()
{
    // The program's name and version, as the main window's title shows them.
    auto* field = static_cast<QLineEdit*>(Control(IDC_ABOUT_TEXT));
    // Without a main window the field keeps the text from the template.
    if (mainWindow) field->setText(QString::fromUtf8(mainWindow->titleText));
    // Setting a text leaves the cursor at its end, so a long title would show its tail instead of
    // its start.
    field->setCursorPosition(0);
    auto* keys = static_cast<QTextEdit*>(Control(IDC_ABOUT_KEYS));
    keys->setPlainText(QStringLiteral("Keys\n") + CTesseraDlg::KeyList());
    keys->setTabStopDistance(keys->fontMetrics().horizontalAdvance(QStringLiteral("Alt+Shift+Right ")));
}
