/*
 * Checks the scan progress dialog: first its state, layout and progress display, then how it
 * routes keys. Expected geometry is worked out from the dialog font, so it holds for whatever font
 * the machine supplies. The key test connects the dialog to a catalog and a forwarding callback,
 * then watches the abort flag and a call counter.
 */
#include "ui/scandlg.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "catalog/subpiccatalog.h"
#include "ui/templates.h"

namespace {

// Converts dialog units to pixels: a quarter of the average letter width across, an eighth of the
// font height down. Both edges are scaled and truncated, and the size is their difference. With an
// average width of 7, x 53 and w 217 give edges 92 and 472, so a width of 380, where scaling 217
// alone would give 379.
QRect Expected(int x, int y, int w, int h)
{
    QFontMetrics m(DialogFont());
    // The 52 letters over 26 give twice the average width; adding 1 before halving rounds it to
    // nearest.
    int avg = (m.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    int height = m.height();
    int left = x * avg / 4, top = y * height / 8;
    return QRect(left, top, (x + w) * avg / 4 - left, (y + h) * height / 8 - top);
}

}  // namespace

TEST(ScanDialog, HiddenModelessWithItsFourControlsAndNoCloseBox)
{
    CScanDlg dlg;
    EXPECT_TRUE(dlg.isHidden());
    EXPECT_FALSE(dlg.isModal());
    EXPECT_EQ(dlg.windowTitle(), "Scanning");
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dlg.size(), Expected(0, 0, 277, 45).size());

    auto* abort = qobject_cast<QPushButton*>(dlg.Control(1001));
    ASSERT_NE(abort, nullptr);
    EXPECT_EQ(abort->text(), "Abort!");
    EXPECT_EQ(abort->geometry(), Expected(7, 7, 42, 11));
    ASSERT_NE(dlg.progress, nullptr);
    EXPECT_EQ(dlg.progress, dlg.Control(1002));
    EXPECT_EQ(dlg.progress->geometry(), Expected(53, 8, 217, 9));
    EXPECT_EQ(dlg.progress->minimum(), 0);
    EXPECT_EQ(dlg.progress->maximum(), 100);
    // Each row holds a control id, then x, y, width and height in dialog units.
    const int lines[][5] = {{1003, 8, 19, 253, 14}, {1004, 8, 30, 262, 14}};
    for (const auto& l : lines) {
        auto* field = qobject_cast<QLineEdit*>(dlg.Control(l[0]));
        ASSERT_NE(field, nullptr) << l[0];
        EXPECT_TRUE(field->isReadOnly());
        // The two lines overlap by three units: without borders neither hides the other.
        EXPECT_FALSE(field->hasFrame());
        EXPECT_EQ(field->geometry(), Expected(l[1], l[2], l[3], l[4]));
    }

    dlg.SetProgress(42, "Scanning VOB file(s)", "status");
    EXPECT_EQ(dlg.progress->value(), 42);
    EXPECT_EQ(static_cast<QLineEdit*>(dlg.Control(1003))->text(), "Scanning VOB file(s)");
    EXPECT_EQ(static_cast<QLineEdit*>(dlg.Control(1004))->text(), "status");
}

TEST(ScanDialog, AbortAndEscRaiseTheRequestAndOtherKeysGoToTheMainWindow)
{
    CSubpicCatalog catalog;
    CScanDlg dlg;
    dlg.catalog = &catalog;
    int forwarded = 0;
    dlg.forwardKey = [&](QKeyEvent* key) {
        ++forwarded;
        return key->key() == Qt::Key_F5;
    };

    static_cast<QPushButton*>(dlg.Control(1001))->click();
    EXPECT_TRUE(catalog.abortRequested.load());

    // Cleared so that the next check can only pass through Esc, not through the click above.
    catalog.abortRequested.store(false);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(catalog.abortRequested.load());
    EXPECT_TRUE(dlg.isVisible()) << "Esc does not hide the progress dialog";

    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(dlg.PreTranslateMessage(&f5));
    EXPECT_FALSE(dlg.PreTranslateMessage(&a));
    EXPECT_TRUE(dlg.PreTranslateMessage(&esc));
    // F5 and A make two; the Esc typed earlier and the one passed directly must both be missing
    // from the count.
    EXPECT_EQ(forwarded, 2) << "Esc stays with the progress dialog";
}
