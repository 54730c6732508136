/*
 * Lets the user pick files or one folder and keeps the answer in `chosen`, which is filled only
 * when the dialog ends accepted. The button and the typed name are separate ways to a folder; both
 * end in done(), past QFileDialog's own accept().
 */
#include "ui/opendialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QPushButton>

COpenDialog::COpenDialog(QWidget* parent, const QString& folder)
    : QFileDialog(parent, QStringLiteral("Open VOB files"), folder,
                  QStringLiteral("VOB files and disc images (*.VOB *.vob *.iso *.ISO *.img *.IMG);;"
                                 "VOB files (*.VOB *.vob);;Disc images (*.iso *.ISO *.img *.IMG);;All files (*)"))
{
    // Comes before layout() is asked for below: only Qt's own dialog has the grid that takes the
    // button.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) { highlighted = path; });
    // An entry highlighted in the folder just left must not be what the button opens.
    connect(this, &QFileDialog::directoryEntered, this, [this] { highlighted.clear(); });
    openFolderButton = new QPushButton(QStringLiteral("Open folder"), this);
    openFolderButton->setToolTip(QStringLiteral("Opens a title set of the folder shown, or of the folder selected"));
    connect(openFolderButton, &QPushButton::clicked, this, &COpenDialog::OnOpenFolder);
    // Qt's own dialog lays its parts out in a grid: the button goes below them.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(openFolderButton, grid->rowCount(), 0, 1, 1, Qt::AlignLeft);
}

void COpenDialog::OnOpenFolder()
{
    const QString folder = !highlighted.isEmpty() && QFileInfo(highlighted).isDir() ? highlighted
                                                                                     : directory().absolutePath();
    chosen = QStringList{folder};
    done(QDialog::Accepted);
}

void COpenDialog::accept()
{
    // A folder typed as the name is a folder of title sets, not one to enter.
    const QStringList selected = selectedFiles();
    if (selected.size() == 1 && QFileInfo(selected[0]).isDir()) {
        chosen = selected;
        done(QDialog::Accepted);
        return;
    }
    // The base may refuse the name and stay open, so the result is checked before the files are
    // kept.
    QFileDialog::accept();
    if (result() == QDialog::Accepted) chosen = selectedFiles();
}
