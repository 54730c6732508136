/*
 * Lets the user pick one entry of a list in a modal dialog and gives back its index. Ask builds
 * the box, runs it and reads Chosen, which combines the dialog's result code with the list's
 * current row. The constructor fills the list before measuring it, since its minimum size comes
 * from the entries and the screen.
 */
#include "ui/titlesetchooser.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// The size of the screen the box comes up on.
QSize ScreenSizeFor(QWidget* parent)
{
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableSize() : QSize(1024, 768);
}

}  // namespace

CTitleSetChooser::CTitleSetChooser(QWidget* parent, const QString& folder, const QStringList& labels)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Open title set"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("%1 holds several title sets. Open which one?").arg(folder), this));
    list = new QListWidget(this);
    list->addItems(labels);
    // With no labels there is no row to select: the current row stays -1, and Chosen gives -1 even
    // after Open.
    list->setCurrentRow(0);
    // Entries of several lines, told apart by their shade; wide and tall
    // enough for their lines, up to most of the screen.
    list->setAlternatingRowColors(true);
    list->setSpacing(2);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const QSize screen = ScreenSizeFor(parent);
    const int frame = 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    int height = frame;
    // Spacing lies on both sides of a row: three rows of 40 with spacing 2 add 3 * 44 = 132.
    for (int i = 0; i < list->count(); ++i) height += list->sizeHintForRow(i) + 2 * list->spacing();
    // On a screen of 1920 x 1080 the minimum stops at 1440 x 540; what does not fit is scrolled.
    list->setMinimumSize(std::min(list->sizeHintForColumn(0) + frame, screen.width() * 3 / 4),
                         std::min(height, screen.height() / 2));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list, &QListWidget::itemActivated, this, &QDialog::accept);
}

// The current row outlives a cancel, so the result code has to be checked first.
int CTitleSetChooser::Chosen() const { return result() == QDialog::Accepted ? list->currentRow() : -1; }

int CTitleSetChooser::Ask(QWidget* parent, const QString& folder, const QStringList& labels)
{
    CTitleSetChooser box(parent, folder, labels);
    box.exec();
    return box.Chosen();
}
