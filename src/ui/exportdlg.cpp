/*
 * Builds the export dialog in code and answers what the user chose. The constructor fills the
 * widgets and connects them; Refresh then decides which controls can be used, and runs again when
 * the format or the folder text changes. The getters read the widgets directly, so there is no
 * second copy of the choices to keep in step.
 */
#include "ui/exportdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ocr/textexport.h"

namespace {

struct FormatEntry {
    const char* name;
    const char* format;
};

// The name is what the list shows; the format is the item's data, which Format returns. The first
// entry is the one chosen when the dialog opens.
const FormatEntry FORMATS[] = {
    {"PNG pictures, one per SPU", "png"},
    {"VobSub (.idx and .sub)", "vobsub"},
    {"BDN XML with PNG pictures", "bdn"},
    {"SRT", "srt"},
    {"WebVTT", "vtt"},
    {"ASS", "ass"},
};

QString ScopeText(int scope, int count)
{
    switch (scope) {
    case CExportDlg::TABLE_ROWS: return QStringLiteral("The rows selected in the caption table (%1)").arg(count);
    case CExportDlg::SELECTION: return QStringLiteral("The SPUs of the stream, V/CID and title chosen (%1)").arg(count);
    default: return QStringLiteral("Every SPU of the set (%1)").arg(count);
    }
}

}  // namespace

CExportDlg::CExportDlg(QWidget* parent, const QString& folder, const int counts[SCOPE_COUNT]) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Export"));
    auto* form = new QFormLayout;
    formatBox = new QComboBox(this);
    for (const FormatEntry& f : FORMATS) formatBox->addItem(QString::fromUtf8(f.name), QString::fromUtf8(f.format));
    form->addRow(QStringLiteral("&Format:"), formatBox);
    folderField = new QLineEdit(folder, this);
    folderField->setMinimumWidth(320);
    browseButton = new QPushButton(QStringLiteral("&Browse..."), this);
    // A dialog's push buttons are auto-default unless told otherwise, and Enter would press this
    // one while it has the focus; now Enter goes to Export.
    browseButton->setAutoDefault(false);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folderField, 1);
    folderRow->addWidget(browseButton);
    auto* folderLabel = new QLabel(QStringLiteral("F&older:"), this);
    // A form row whose field is a layout gets no buddy by itself, so Alt+O needs this to reach the
    // field.
    folderLabel->setBuddy(folderField);
    form->addRow(folderLabel, folderRow);
    auto* scopes = new QVBoxLayout;
    for (int s = 0; s < SCOPE_COUNT; ++s) {
        scopeButtons[s] = new QRadioButton(ScopeText(s, counts[s]), this);
        scopeButtons[s]->setEnabled(counts[s] > 0);
        scopes->addWidget(scopeButtons[s]);
    }
    // The rows of the table when there are any, as Apply takes them.
    for (int s = 0; s < SCOPE_COUNT; ++s)
        if (counts[s] > 0) {
            // With counts of 0, 12 and 340 this checks SELECTION. When all are 0 nothing is
            // checked: Chosen falls back to EVERY_SPU, and Refresh keeps Export disabled.
            scopeButtons[s]->setChecked(true);
            break;
        }
    form->addRow(QStringLiteral("Export:"), scopes);
    forcedBox = new QCheckBox(QStringLiteral("Only the fo&rced captions"), this);
    forcedBox->setToolTip(QStringLiteral("The captions a player shows even with the subtitles off (a sign, a line "
                                         "in another language); for the text formats"));
    form->addRow(QString(), forcedBox);
    overwriteBox = new QCheckBox(QStringLiteral("O&verwrite existing files"), this);
    form->addRow(QString(), overwriteBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    exportButton = buttons->addButton(QStringLiteral("&Export"), QDialogButtonBox::AcceptRole);
    exportButton->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(browseButton, &QPushButton::clicked, this, &CExportDlg::OnBrowse);
    connect(folderField, &QLineEdit::textChanged, this, &CExportDlg::Refresh);
    connect(formatBox, &QComboBox::currentIndexChanged, this, &CExportDlg::Refresh);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The fields were filled before the connections were made, so no signal has set the first
    // state.
    Refresh();
}

std::string CExportDlg::Format() const { return formatBox->currentData().toString().toStdString(); }

QString CExportDlg::Folder() const { return folderField->text().trimmed(); }

CExportDlg::Scope CExportDlg::Chosen() const
{
    for (int s = 0; s < SCOPE_COUNT; ++s)
        if (scopeButtons[s]->isChecked()) return static_cast<Scope>(s);
    return EVERY_SPU;
}

bool CExportDlg::Overwrite() const { return overwriteBox->isChecked(); }

// A tick made for a text format stays in the box when a picture format is chosen, but the box is
// then disabled and the tick does not count.
bool CExportDlg::ForcedOnly() const { return forcedBox->isEnabled() && forcedBox->isChecked(); }

void CExportDlg::OnBrowse()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Export into"), Folder());
    // A cancelled folder dialog gives an empty string, and the field keeps its text. A new folder
    // reaches Refresh through textChanged.
    if (!chosen.isEmpty()) folderField->setText(chosen);
}

void CExportDlg::Refresh()
{
    bool any = false;
    for (QRadioButton* b : scopeButtons) any |= b->isEnabled();
    // Folder trims, so a field holding only blanks counts as empty.
    exportButton->setEnabled(any && !Folder().isEmpty());
    forcedBox->setEnabled(IsTextFormat(Format()));
}
