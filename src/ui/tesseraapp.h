// CTesseraApp: the application object. It owns the QApplication, builds the
// main window, runs it modally and returns when it closes.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QApplication;

class CTesseraApp {
public:
    CTesseraApp(int& argc, char** argv);
    ~CTesseraApp();

    // Runs the main window until it closes. Returns false, as there is no
    // message loop of the application's own after it.
    bool InitInstance();

    // VOB files named on the command line, handed to the window as one drop.
    std::vector<std::string> files;

private:
    std::unique_ptr<QApplication> application;
};
