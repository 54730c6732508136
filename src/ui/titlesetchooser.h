// CTitleSetChooser: the list that asks which title set of a folder or disc
// image to open, when it holds several: an entry each, its first line the
// title set ("VTS_01: 3 files, 2.1 GB, titles", "VTS_01 menu: ..."), the
// lines under it its titles and subtitle streams. Modal; the first entry is
// chosen at the start.
#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;

class CTitleSetChooser : public QDialog {
    Q_OBJECT
public:
    CTitleSetChooser(QWidget* parent, const QString& folder, const QStringList& labels);

    // The entry chosen, or -1 when the box was cancelled.
    int Chosen() const;
    QListWidget* list = nullptr;

    // Shows the box and answers the entry chosen, or -1.
    static int Ask(QWidget* parent, const QString& folder, const QStringList& labels);
};
