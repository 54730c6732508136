/*
 * Creates the QApplication first, since no widget may exist without it, then collects the file
 * names and runs the main window on them.
 */
#include "ui/tesseraapp.h"

#include <QApplication>

#include <string>

#include "ui/tesseradlg.h"

CTesseraApp::CTesseraApp(int& argc, char** argv)
{
    application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessera"));
    QApplication::setDesktopFileName(QStringLiteral("tessera"));
    // What Qt left of the command line: the files, after a "--" if any.
    bool names = false;
    for (int i = 1; i < argc; ++i) {
        // Only the first "--" is dropped; a later one counts as a file name.
        if (!names && std::string(argv[i]) == "--") {
            names = true;
            continue;
        }
        files.emplace_back(argv[i]);
    }
}

CTesseraApp::~CTesseraApp() = default;

bool CTesseraApp::InitInstance()
{
    CTesseraDlg dialog;
    // Queued before exec(), whose event loop then opens them.
    dialog.RememberFiles(files);
    dialog.exec();
    return false;
}
