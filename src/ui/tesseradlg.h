// CTesseraDlg: the main window, and at the same time the catalog of the open
// VOB set. It builds every control of MAIN_TEMPLATE, keeps the settings, owns
// the progress dialog and the video preview, and turns the catalog's hooks
// into changes of its controls.
//
// Threads: everything here runs on the user-interface thread unless a comment
// says otherwise; the catalog hooks run on the scan worker.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QRect>

#include "catalog/subpiccatalog.h"
#include "settings/inisettings.h"
#include "ui/dialogtemplate.h"
#include "ui/widgetplacement.h"

class CScanDlg;
class CVideoPreview;
class QAction;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QPainter;
class QPushButton;
class QSlider;
class QTextEdit;

// The About entry of the window's menu, and its command id.
constexpr const char* ABOUT_MENU_TEXT = "&About Tessera...";
constexpr int IDM_ABOUTBOX = 0x10;

class CTesseraDlg : public QDialog, public CSubpicCatalog {
    Q_OBJECT
public:
    explicit CTesseraDlg(QWidget* parent = nullptr);
    ~CTesseraDlg() override;

    // The control with this template id, or null.
    QWidget* Control(int id) const { return layout.Control(id); }

    // Keyboard handling before any control sees the key; true when consumed.
    bool PreTranslateMessage(QKeyEvent* event);
    // Shows the About box modally.
    void ShowAbout();
    // Buttons 1028, 1029, 1020 and 1030 together.
    void EnableJobButtons(bool enable);
    // Move slider to `position` and field 1017 to position - 600.
    void SetMoveSlider(int position);
    // VOB files given on the command line or dropped, kept for the drop handler.
    void RememberFiles(const std::vector<std::string>& paths);

    // Catalog overrides.
    void Reset() override;
    void OnVideoFormat() override;
    // The layout of the video area and the preview's place, on the window's
    // own thread (OnVideoFormat hands it there when the scan calls it).
    Q_INVOKABLE void LayOutVideoArea();
    // Redraws the video area; called by name from the preview's worker.
    Q_INVOKABLE void RepaintVideoArea();

    // Control objects, bound to their ids.
    QCheckBox* showVideoCheck = nullptr;  // 1009
    QPushButton* saveButton = nullptr;    // 1030
    QCheckBox* ignoreClutCheck = nullptr; // 1037
    QPushButton* revertButton = nullptr;  // 1020
    QSlider* moveSlider = nullptr;        // 1015
    QComboBox* vcidCombo = nullptr;       // 1014
    QSlider* positionSlider = nullptr;    // 1011
    QComboBox* streamCombo = nullptr;     // 1010
    QTextEdit* infoPanel = nullptr;       // 1019

    CIniSettings settings;
    CScanDlg* scanDlg = nullptr;         // owned
    CVideoPreview* preview = nullptr;    // owned
    QWidget* previewWindow = nullptr;    // the preview's child window
    int showVideo = 1;
    std::atomic<int> jobRunning{0};
    std::atomic<bool> closing{false};
    int timerId = 0;
    std::thread jobThread;
    int videoAreaHeight = 0;
    int moveAmount = 0;
    std::atomic<int> jobPercent{0};
    float scaleX = 0;
    float scaleY = 0;
    QRect videoRect;
    std::mutex jobLock;
    QIcon appIcon;

    bool acceptingDrops = true;
    std::vector<std::string> pendingFiles;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void OnInitDialog();
    void BindControls();
    // The close request: true when the window may close (settings written).
    bool OnCloseRequest();
    // Creates the preview and its hidden child window (tesseradlg_video.cpp).
    void CreatePreview();
    // Closes the preview's files and frees it (tesseradlg_video.cpp).
    void DestroyPreview();
    // The preview's overlay callback; `context` is the window (tesseradlg_video.cpp).
    static void OverlayPainted(QPainter* painter, void* context);
    // Enter, through the hidden default button 1038: the focus goes to the
    // window, so an edit field that held it applies its value.
    void OnDefaultButton();

    CDialogTemplate layout;
    std::unique_ptr<CWidgetPlacement> mainPlacement;
    std::unique_ptr<CWidgetPlacement> scanPlacement;
    QAction* aboutAction = nullptr;
};
