// CErrorBox: the error sink of the running program. Every error text becomes a
// modal box with the critical icon and an OK button. A worker thread that
// reports an error waits until the user has answered; the user-interface
// thread shows the box directly.
#pragma once

#include <functional>

#include <QString>

class QWidget;

class CErrorBox {
public:
    // Shows the text to the user; runs on the user-interface thread only.
    using Presenter = std::function<void(const QString& text)>;

    // Points g_errorSink at the box; `parent` owns the boxes. Call on the
    // user-interface thread once QApplication exists.
    static void Install(QWidget* parent);
    // Back to the default sink; waiting workers are let go.
    static void Uninstall();
    // The window is closing: every worker waiting for an answer is let go and
    // later reports are only printed.
    static void Release();
    // A job that may fail on many SPUs: between these two only the first
    // report is shown as a box; later ones are printed and kept as the status
    // text. EndBatch returns how many reports there were.
    static void BeginBatch();
    static int EndBatch();
    // Replaces the modal box (tests record the texts instead). Empty restores it.
    static void SetPresenter(Presenter presenter);

    // The sink itself.
    static void Sink(const char* text);
};
