/*
 * Creates the QApplication before any widget exists, then runs the main window with the files from
 * the command line.
 */
#include "ui/tesseraapp.h"

#include <QApplication>

#include "ui/tesseradlg.h"

CTesseraApp::CTesseraApp(int& argc, char** argv)
{
    application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessera"));
    QApplication::setDesktopFileName(QStringLiteral("tessera"));
    // Comes after QApplication, which removes the options it knows from argc and argv, so those
    // are not taken for files.
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
}

// Defined here because unique_ptr needs the complete QApplication type to delete it.
CTesseraApp::~CTesseraApp() = default;

bool CTesseraApp::InitInstance()
{
    CTesseraDlg dialog;
    dialog.RememberFiles(files);
    dialog.exec();
    return false;
}
