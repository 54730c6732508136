// CExportDlg: the window's "Export...": the format (pictures or recognised
// text), the folder, which SPUs (the rows selected in the caption table, the
// boxes' selection, or every SPU of the set), for a text format whether only
// the forced captions, and whether existing files are replaced. It only asks:
// the window runs the export as a job once it is accepted.
#pragma once

#include <string>

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CExportDlg : public QDialog {
    Q_OBJECT
public:
    enum Scope { TABLE_ROWS, SELECTION, EVERY_SPU, SCOPE_COUNT };

    // The counts of each scope; one of 0 SPUs cannot be chosen.
    CExportDlg(QWidget* parent, const QString& folder, const int counts[SCOPE_COUNT]);

    std::string Format() const;  // png, vobsub, bdn, srt, vtt or ass
    QString Folder() const;
    Scope Chosen() const;
    bool Overwrite() const;
    bool ForcedOnly() const;  // of a text format

    QComboBox* formatBox = nullptr;
    QLineEdit* folderField = nullptr;
    QPushButton* browseButton = nullptr;
    QRadioButton* scopeButtons[SCOPE_COUNT] = {};
    QCheckBox* forcedBox = nullptr;
    QCheckBox* overwriteBox = nullptr;
    QPushButton* exportButton = nullptr;

private:
    void OnBrowse();
    // Export only with a folder and SPUs to export; forced only for text.
    void Refresh();
};
