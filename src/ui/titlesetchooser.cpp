/*
 * Builds a modal list of title sets and turns the user's answer into a row number: Ask runs the
 * box to its end, and Chosen then translates the result code.
 */
#include "ui/titlesetchooser.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

CTitleSetChooser::CTitleSetChooser(QWidget* parent, const QString& folder, const QStringList& labels)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Open title set"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("%1 holds several title sets. Open which one?").arg(folder), this));
    list = new QListWidget(this);
    list->addItems(labels);
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Activating an entry ends the box as the Open button does, since both lead to accept.
    connect(list, &QListWidget::itemActivated, this, &QDialog::accept);
}

// The row equals the index in `labels`; an empty list gives -1 even when accepted.
int CTitleSetChooser::Chosen() const { return result() == QDialog::Accepted ? list->currentRow() : -1; }

int CTitleSetChooser::Ask(QWidget* parent, const QString& folder, const QStringList& labels)
{
    CTitleSetChooser box(parent, folder, labels);
    box.exec();
    return box.Chosen();
}
