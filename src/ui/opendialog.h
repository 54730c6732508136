// COpenDialog: the file dialog of "Open VOB files...": several VOB files, or
// a folder of title sets: the folder typed as the name, or the one shown
// (or a folder highlighted in it) with the button "Open folder". Qt's own
// dialog on every desktop, so that the folder choice works alike everywhere.
#pragma once

#include <QFileDialog>

class QPushButton;

class COpenDialog : public QFileDialog {
    Q_OBJECT
public:
    COpenDialog(QWidget* parent, const QString& folder);

    // The files or the one folder chosen; empty when cancelled.
    QStringList Chosen() const { return chosen; }

    void accept() override;

    QPushButton* openFolderButton = nullptr;

private:
    void OnOpenFolder();

    QStringList chosen;
    QString highlighted;  // the entry last made current, a file or a folder
};
