// CTesseraDlg: the main window, and at the same time the catalog of the open
// VOB set. It builds every control of MAIN_TEMPLATE, keeps the settings, owns
// the progress dialog and the video preview, and turns the catalog's hooks
// into changes of its controls.
//
// Threads: everything here runs on the user-interface thread unless a comment
// says otherwise; the catalog hooks run on the scan worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include "catalog/subpiccatalog.h"
#include "export/exportrun.h"
#include "ocr/ocrcache.h"
#include "ocr/textexport.h"
#include "settings/inisettings.h"
#include "spu/captionfit.h"
#include "ui/dialogtemplate.h"
#include "ui/templates.h"
#include "ui/uiqueue.h"
#include "ui/widgetplacement.h"
#include "video/letterboxfinder.h"

class CCaptionTable;
class CScanDlg;
struct JobResult;
class CTesseraDlg;
class CVideoPreview;
class QAction;
class QColor;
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
// The two other entries of the window's menu (tesseradlg_undo.cpp).
constexpr const char* FORCED_MENU_TEXT = "Forced display";
constexpr const char* UNDO_MENU_TEXT = "Undo last save...";
constexpr const char* GO_TO_TIME_MENU_TEXT = "Go to time...";
constexpr const char* FIT_MENU_TEXT = "Fit captions into the picture...";
constexpr const char* RECOGNISE_MENU_TEXT = "Recognise text...";
constexpr const char* QUIT_MENU_TEXT = "Quit";
constexpr const char* CAPTION_TABLE_MENU_TEXT = "Caption table";
constexpr const char* EXPORT_MENU_TEXT = "Export...";

// One command of the window: its menu item, its key and what it does. The
// context menu, the keys and the About box's list of keys are all made from
// one table of them (tesseradlg_commands.cpp).
struct WindowCommand {
    const char* submenu;  // null: an item of the menu itself
    const char* text;
    const char* keys;  // QKeySequence's portable text ("Ctrl+O"), or null
    void (CTesseraDlg::*run)();
    bool (CTesseraDlg::*enabled)() const;  // null: always enabled
    bool (CTesseraDlg::*checked)() const;  // null: not checkable
    bool separatorAfter;
};
// Keys that work without a menu item, for the list of keys.
struct KeyHelp {
    const char* keys;
    const char* text;
};

class CTesseraDlg : public QDialog, public CSubpicCatalog {
    Q_OBJECT
public:
    explicit CTesseraDlg(QWidget* parent = nullptr);
    ~CTesseraDlg() override;
signals:
    // The SPU the window shows now (null: none); the caption table follows.
    void CurrentSpuShown(const CSubpic* spu);

public:
    // The first step of the destruction: the window closes for good, the
    // scan is asked to stop, and the running job is waited for. The worker
    // calls the catalog's virtual hooks: a class derived from this one that
    // overrides one calls StopJob in its own destructor. Safe to call twice.
    void StopJob();

    // The control with this template id, or null.
    QWidget* Control(int id) const { return layout.Control(id); }

    // Keyboard handling before any control sees the key; true when consumed.
    bool PreTranslateMessage(QKeyEvent* event);
    // Shows the About box modally.
    void ShowAbout();
    // The job buttons together: apply, revert all, revert, save.
    void EnableJobButtons(bool enable);
    // Move slider to `position` and the move field to position - 600.
    void SetMoveSlider(int position);
    // VOB files given on the command line: handled as one drop once the
    // window's event loop runs.
    void RememberFiles(const std::vector<std::string>& paths);

    // Opening a set (tesseradlg_drop.cpp): the dropped paths in drop order.
    // A lone folder opens its title set (asking which, where it holds several).
    void OnDropFiles(const std::vector<std::string>& paths);

    // The commands of the menu and of the keys (tesseradlg_commands.cpp).
    static const WindowCommand* Commands(int* count);
    static const KeyHelp* OtherKeys(int* count);
    // The keys, one "key: what it does" line each, for the About box.
    static QString KeyList();
    // "Open VOB files...": the file dialog, from the folder last opened.
    void OnOpenFiles();
    // The position in the selection; the SPU there shown.
    void GoTo(int position);
    // Moves the current SPU `lines` up (negative: down) from where it is,
    // or `pixels` right (negative: left).
    void NudgeMove(int lines);
    void NudgeRight(int pixels);
    // Moves the current SPU sideways so that its visible pixels stand in the
    // middle of the picture, as far as its area can go.
    void OnCentreHorizontally();
    // The video area at the picture's display size (scale 1 down, the
    // aspect across), or back to the size the window had before.
    void ToggleDisplaySize();
    bool AtDisplaySize() const { return displaySizeActive; }
    // The size of the window's client area at the picture's display size.
    QSize DisplaySizeWindow() const;
    // The caption table (captiontable.h) at the window's right, beside the
    // picture and the controls, or hidden (the default); Ctrl+L. Whether
    // it is shown and its width are kept for the next run.
    void ToggleCaptionTable();
    bool CaptionTableShown() const { return tableShown != 0; }
    CCaptionTable* captionTable = nullptr;
    // The width the picture and the controls have: the window's, less the
    // table's when it is shown.
    int ContentWidth() const;
    // The text the empty window shows in its video area.
    static constexpr const char* EMPTY_HINT = "Drop the VOB files of a title set here, or press Ctrl+O";
    // The status line and the title's count after a job; any thread (a job
    // calls it once it has ended).
    void ShowResult(const JobResult& result);
    QString StatusLine() const;
    // Sets the status line; a set the scan could not take whole keeps its
    // mark after the text. Window thread.
    void SetStatusLine(const QString& text);
    // "incomplete: VTS_01_1.VOB ends inside a pack", or empty: what the
    // last scan could not take whole. Window thread.
    QString incompleteMark;
    // The edits of `set` and `move` in the window (tesseradlg_edits.cpp).
    // What "Apply to all selected" gives every selected SPU: the current
    // SPU's move up and sideways, and the colours (-1: as each SPU has them),
    // the contrast of its pattern and emphasis pixels and the forced display
    // that the user set on it (-1: none set).
    struct WholeEdit {
        int lines = 0;
        int right = 0;
        int colors[4] = {-1, -1, -1, -1};
        int contrast = -1;
        int forced = -1;
        // How long it shows, in 90 kHz ticks from its start (-1: none set):
        // each selected SPU gets the same duration.
        int64_t duration = -1;
    };
    WholeEdit EditOf(const CSubpic* spu) const;
    // 0, or -1 when the SPU could not take some of it (reported).
    static int ApplyEditTo(CSubpic* spu, const WholeEdit& edit);
    // The menu of the 16 colours of the current SPU's CLUT for pixel code
    // `code`; the choice sets that code's colour.
    void ShowColourMenu(int code, const QPoint& where);
    QSlider* contrastSlider = nullptr;  // the transparency slider: contrast 0 to 15
    // The set is open for reading only: every edit control is disabled.
    bool readOnly = false;
    // The title's part that says so and why (" -- read-only: ..."), or empty.
    QString ReadOnlyTitle() const;
    // The folder the file dialog starts in (setting "OpenFolder").
    std::string openFolder;
    std::string exportFolder;  // setting "ExportFolder": the last export's folder
    ExportRequest jobExport;   // what ExportJob writes
    TextExportRequest jobTextExport;  // what it writes of a text format

    // Browsing (tesseradlg_browse.cpp).
    void RefreshSelection();
    void RefreshAndShow();
    void ShowSpu(int position);
    void AppendInfoLine(const char* text, const QColor& color);

    // Jobs (tesseradlg_jobs.cpp). BeginJob and EndJob run on the worker.
    void StartScan();
    void BeginJob();
    void EndJob();
    static int ScanJob(CTesseraDlg* dlg);
    static int ApplyJob(CTesseraDlg* dlg);
    static int RevertJob(CTesseraDlg* dlg);
    static int SaveJob(CTesseraDlg* dlg);
    static int UndoJob(CTesseraDlg* dlg);
    // The menu's "Forced display": toggles it on the current SPU, as an edit
    // that the next save writes. "Undo last save...": asks, then runs UndoJob.
    void OnToggleForced();
    void OnUndoLastSave();
    // The undo's question, naming the save it takes back.
    QString UndoQuestion();
    // "Go to time...": asks for a time (H:MM:SS.mmm, MM:SS or seconds), then
    // GoToTime. GoToTime shows the SPU of the selection that starts first at
    // or after it, on the clock the info panel shows (the chosen title's, or
    // each SPU's first title's); false (said in the error box) when the text
    // is no time or no SPU starts then.
    void OnGoToTime();
    bool GoToTime(const QString& text);
    // The menu's "Fit captions into the picture..." (tesseradlg_fit.cpp): the
    // film is looked at once per set (DetectJob, which can be stopped), then
    // the dialog opens; its OK runs FitJob over the selection.
    void OnFitCaptions();
    void OpenFitDialog();
    static int DetectJob(CTesseraDlg* dlg);
    static int FitJob(CTesseraDlg* dlg);
    // "Export..." (Ctrl+E): CExportDlg asks the format, the folder and which
    // SPUs; ExportJob writes them as tessera-cli export does, with Abort!,
    // then says what was written and offers to open the folder. A text
    // format takes the captions already recognised from ocrTexts and keeps
    // there what it recognised.
    void OnExport();
    static int ExportJob(CTesseraDlg* dlg);
    void ShowExported(const QString& text, const QString& folder);
    // "Recognise text..." (tesseradlg_ocr.cpp): the table's selected rows,
    // else the boxes' selection, read by RecogniseJob (which Abort! stops)
    // into ocrTexts, saved to ocrCacheFile when it ends. A language without
    // its data is refused before the job starts, naming its package.
    void OnRecogniseText();
    bool CanRecognise() const;
    static int RecogniseJob(CTesseraDlg* dlg);
    // The recogniser's language for a stream ("eng" when the IFO gives none
    // it knows).
    std::string OcrLanguageOf(int stream) const;
    // The set's cached texts, read when the scan has listed the set.
    void LoadTextCache();
    // From a job: adds the texts to a copy of ocrTexts, writes it to
    // ocrCacheFile (whole) and swaps it in on the window's thread.
    void KeepTexts(const std::vector<std::pair<uint64_t, std::string>>& found);
    COcrTextCache ocrTexts;
    std::string ocrCacheFile;
    std::map<int, std::string> jobLanguages;  // RecogniseJob's, by stream
    // The selection as it stands, copied on the thread that rebuilds it:
    // what an editing job walks, so that it never sees a refresh.
    std::vector<CSubpic*> SelectedSpus() const;
    void SetProgress(int percent, const QString& line1, const QString& line2);
    // The progress dialog for the job of `state`, from its worker: its title,
    // "Abort!" enabled only for the scan, and for a job that cannot be
    // stopped the reason on status line 1.
    void ShowJobTitle(const char* title, int state);
    // Runs `task` on the user-interface thread and returns once it has run:
    // true, or false when the window started closing first (the task is then
    // dropped). Any thread; on the user-interface thread it runs at once.
    bool RunOnUi(std::function<void()> task);
    // Serves the window's events until no job runs (user-interface thread).
    void WaitForJob();
    // Takes IndexBitmapLock() into `lock`. On the user-interface thread the
    // wait keeps serving the calls of other threads (a job's Move holds the
    // lock while its error box waits for this thread), and gives up after
    // a short while: false, the caller tries again later.
    static bool LockIndexBitmap(std::unique_lock<std::recursive_mutex>& lock);

    // Catalog overrides; the hooks run on the scan worker.
    void Reset() override;
    void OnSpuAdded(int stream, int indexInStream) override;
    void OnNewStream(int stream) override;
    void OnNewVcid(int32_t key) override;
    // The base's tables, then the stream box's entries relabelled from the
    // IFO ("0x20 en (wide)") on the window's thread. Any thread.
    void LoadColorTables() override;
    // The first SPU becomes current when OnSpuAdded shows it, on the
    // window's thread; the scan never touches currentSpu.
    bool ScanMakesFirstSpuCurrent() const override { return false; }
    void OnVideoFormat() override;
    // The layout of the video area and the preview's place, on the window's
    // own thread (OnVideoFormat hands it there when the scan calls it).
    Q_INVOKABLE void LayOutVideoArea();

    // The overlay (tesseradlg_overlay.cpp). The window shows its video area
    // from a back buffer: the video picture (or black) with the current SPU
    // blended over it in one image, and the four colour swatches.
    //
    // Composes the current SPU in its CLUT colours over the picture the
    // preview painted last (black when showVideo is 0 or there is none), and
    // keeps the "Ignore CLUT" check box and the swatches up to date. With clearOnly, or
    // without a current SPU, only the video area goes black. On the window's
    // thread; a call from another thread is handed to it and returns at once.
    void DrawOverlay(bool clearOnly);
    // Fills the rectangle of control `control` with palette entry `entry`
    // (red, green, blue). On the window's thread.
    void FillSwatch(int control, const uint8_t* entry);
    // The back buffer, the size of the client area; what paintEvent shows of
    // the video area, the overlay and the swatches.
    const QImage& BackBuffer() const { return backBuffer; }
    // Where the last overlay was blended, clipped to the window; empty when
    // none was.
    QRect OverlayRect() const { return overlayRect; }
    // Counts compositions that drew an SPU, and how many of them a paint has
    // put on the screen (for benchmarks and tests).
    uint64_t OverlayGeneration() const { return overlayGeneration; }
    uint64_t PaintedOverlayGeneration() const { return paintedOverlayGeneration; }

    // Control objects, bound to their ids.
    QCheckBox* showVideoCheck = nullptr;  // IDC_SHOW_VIDEO
    QPushButton* saveButton = nullptr;    // IDC_SAVE
    QCheckBox* ignoreClutCheck = nullptr; // IDC_IGNORE_CLUT
    QPushButton* revertButton = nullptr;  // IDC_REVERT
    QSlider* moveSlider = nullptr;        // IDC_MOVE_SLIDER
    QComboBox* vcidCombo = nullptr;       // IDC_VCID_COMBO
    QSlider* positionSlider = nullptr;    // IDC_POSITION_SLIDER
    QComboBox* streamCombo = nullptr;     // IDC_STREAM_COMBO
    QTextEdit* infoPanel = nullptr;       // IDC_INFO_PANEL
    // IDC_TITLE_COMBO: "All titles", then each title of the IFO as a player
    // numbers it; disabled with its one entry when the set has no titles.
    QComboBox* titleCombo = nullptr;
    // The title the box chooses (its number), 0 for "All titles".
    int ChosenTitle() const;
    // Where the info panel and "Go to time..." place an SPU: its place in
    // the chosen title (the first angle that plays it there), or its first
    // place with "All titles"; false when no title plays it.
    bool ShownPlace(const CSubpic* spu, TitlePlace& place) const;
    // The SPU's times on that place's clock, else on the set's.
    TitleTimes ShownTimes(const CSubpic* spu) const;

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
    std::atomic<int> moveAmount{0};
    std::atomic<int> jobPercent{0};
    float scaleX = 0;
    float scaleY = 0;
    QRect videoRect;
    std::mutex jobLock;
    QIcon appIcon;

    bool acceptingDrops = true;
    std::vector<std::string> pendingFiles;
    // What an editing job walks: the selection as it stood when the job
    // started (apply, revert). Written before the worker starts.
    std::vector<CSubpic*> jobSpus;
    CSubpic* jobCurrent = nullptr;  // the current SPU when the apply job started
    // SPUs an editing job could not move, reload or save.
    std::atomic<int> jobFailures{0};
    // The fit: what the film showed (written by DetectJob, read once it has
    // ended; fitSearched is cleared by Reset), the rules FitJob applies, and
    // the picture's rows marked over the video while the dialog is open (-1:
    // none).
    bool fitSearched = false;
    CLetterboxFinder::Result fitFound;
    FitRules fitRules;
    int fitMarkFirst = -1, fitMarkLast = -1;
    // Into the bars, the title-safe limit's rows (-1: none); the current
    // SPU shown where the fit would move it (lines up) and its visible rows
    // now, outlined.
    int fitSafeFirst = -1, fitSafeLast = -1;
    bool fitPreview = false;
    int fitPreviewLines = 0, fitOldFirst = 0, fitOldLast = 0;

protected:
    // On the worker, after each picture the look at the film took (k of n):
    // a seam for tests, which hold the look there.
    virtual void OnPictureLooked(int, int) {}
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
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
    // The preview's overlay callback; `context` is the window. It keeps a copy
    // of the picture and has the window compose it (tesseradlg_overlay.cpp).
    static void OverlayPainted(QPainter* painter, void* context);
    // DrawOverlay(false), called by name right after a paint event.
    Q_INVOKABLE void RedrawOverlay();
    // The composition itself, on the window's thread.
    void ComposeOverlay(bool clearOnly);
    // A back buffer the size of the client area, the window's background
    // all over when it is new.
    void EnsureBackBuffer();
    // Puts the back buffer's valid parts within `region` on the screen.
    void PaintOverlay(QPainter& painter, const QRegion& region);
    // The two lines of the fit's rows over the video area, when marked.
    void DrawFitRows(QRegion& changed);
    // The empty window's hint, in the video area of the back buffer.
    void DrawEmptyHint();
    // Video area, overlay and swatches: what the back buffer holds for sure.
    QRegion OverlayRegion() const;
    // Enter, through the hidden default button: the focus goes to the
    // window, so an edit field that held it applies its value.
    void OnDefaultButton();
    void ConnectControls();
    // Control events (tesseradlg_browse.cpp).
    void OnStep(int delta);
    void OnPositionScroll();
    void OnMoveScroll();
    void OnMoveFieldDone();
    void OnNextStream(int delta);
    void OnNextVcid(int delta);
    // The stream box's entry of stream s, and all entries relabelled.
    QString StreamItemText(int stream) const;
    Q_INVOKABLE void RelabelStreams();
    // The title box's entries from the IFO's titles, the chosen title kept
    // where it is still listed (window thread).
    void FillTitles();
    std::shared_ptr<const CNavTables> titlesListed;  // the tables FillTitles listed
    void OnNextTitle(int delta);
    // A box's current entry as its closed field shows it: the whole label
    // where it fits, else its short form (the id and language, the title's
    // number), from its start; the whole label as the box's tip.
    static void ShowFitted(QComboBox* combo);
    void OnRevertCurrent();
    // Job buttons and the timer (tesseradlg_jobs.cpp).
    void OnApply();
    void OnRevertAll();
    void OnSave();
    void OnTimerTick();
    // Starts `job` on a new worker; jobRunning is set first.
    void StartJob(int (*job)(CTesseraDlg*));
    // Waits for the previous worker's thread to end, serving its requests.
    void JoinWorker();
    // OK / Cancel box without an icon, OK the default; true for OK.
    bool Confirm(const QString& text);
    // The questions of Save, "Revert all selected" (over `spus`) and the
    // close with unsaved edits, with the counts they act on.
    QString SaveQuestion() const;
    static QString RevertQuestion(const std::vector<CSubpic*>& spus);
    QString CloseQuestion() const;
    // Whether any SPU of the set differs from what its packs hold. While no
    // job runs (a save writes `modified`).
    bool AnyModified() const;
    // The move slider and field follow whether a job runs, and whether the
    // SPU shown can be moved at all (ShowSpu asks it quietly, so a drag over
    // an SPU that cannot move never raises one error box per step).
    void EnableMoveControls(bool enable);
    bool moveControlsHeldByJob = false;

    // Command predicates of the table (tesseradlg_commands.cpp).
    bool Idle() const;
    bool CanOpen() const;
    bool CanSave() const;
    bool CanRevert() const;
    bool CanUndo() const;
    bool CanEditCurrent() const;
    bool HasSelection() const;
    bool CanFit() const;
    bool CanExport() const;
    bool CurrentIsForced() const;
    void OnFirst();
    void OnLast();
    void OnTenBack();
    void OnTenOn();
    void OnPrevious();
    void OnNext();
    void OnUpTwo();
    void OnDownTwo();
    void OnLeftFour();
    void OnRightFour();
    void OnLeftOne();
    void OnRightOne();
    void OnAbout();
    // Quit: the close request, as the window's close button makes it.
    void OnQuit();
    // The key's command from the table: run when enabled; true when the
    // key is one of the table's.
    bool RunCommandKey(QKeyEvent* event);
    // The controls at their template places, shifted down by the height the
    // window has beyond its template's and across by half the extra width
    // (tesseradlg_layout.cpp); then the video area laid out again.
    void PlaceControls();
    // Opens the files of a folder's title set, asking which one where it
    // holds several; false when the folder holds none (said) or the user
    // cancelled.
    bool ChooseTitleSet(const std::string& folder, std::vector<std::string>& chosenFiles);
    // The transparency slider moved by the user; the slider and its field
    // follow the SPU shown.
    void OnContrastScroll();
    void ShowEditControls(const CSubpic* spu);
    // The end or duration field (IDC_END_FIELD, IDC_DURATION_FIELD) left
    // after the user typed in it: the current SPU's stop sequence gets the
    // delay nearest to it; a refusal is said and the field shows the SPU's
    // end again.
    void OnTimingFieldDone(int id);
    QHash<const CSubpic*, WholeEdit> userEdits;  // window thread only
    WholeEdit jobEdit;  // what the apply job gives; written before it starts
    QSize laidOutSize;        // the client size the controls were placed for
    int tableShown = 0;       // setting "CaptionTable"
    int tableWidth = 0;       // setting "CaptionTableWidth"
    // The table at the right edge, its width within bounds; the minimum
    // size follows.
    void PlaceCaptionTable();
    // The table's grip moved; the window's other parts make room.
    void OnTableGrip(int dx);
    // A row chosen in the table: its SPU becomes the current one.
    void OnTableChose(CSubpic* spu);
    // The boxes' selection, as the table's model filters with it.
    void UpdateTableSelection(int stream, int vobId, int cellId, int title);
    int tableStream = -2, tableVobId = -1, tableCellId = -1, tableTitle = -1;  // what the model filters with
    int titleBaseLength = -1;  // the title before a job's count; -1: none added yet
    bool handlingDrop = false;   // OnDropFiles runs: a drop inside it is ignored
    bool displaySizeActive = false;
    QSize sizeBeforeDisplaySize;

    CUiQueue uiQueue;  // work of the workers for this window
    std::mutex runLock;  // guards the answers RunOnUi waits for
    std::condition_variable runDone;
    std::atomic<bool> workerFinished{true};  // the job thread has returned
    bool waitingToClose = false;  // a close request waits for a job
    int (*runningJob)(CTesseraDlg*) = nullptr;  // the last job started

    // The overlay's state; window thread only, but for the frame slot.
    QImage backBuffer;
    QRect overlayRect;           // last blend, clipped to the back buffer
    QRect composedVideoRect;     // videoRect at the last composition
    bool swatchesShown = false;  // the swatch rectangles hold colours
    bool composeRetryPending = false;  // a composition waits for the bitmap
    uint64_t overlayGeneration = 0;
    uint64_t paintedOverlayGeneration = 0;
    std::vector<uint8_t> overlaySurface;  // stride x height x 4, reused
    // The picture the preview painted last, at its place in the client area:
    // written by whichever thread the preview painted on.
    std::mutex frameLock;
    QImage videoFrame;
    QPoint videoFrameOrigin;

    CDialogTemplate layout;
    std::unique_ptr<CWidgetPlacement> mainPlacement;
    std::unique_ptr<CWidgetPlacement> mainSize;
    std::unique_ptr<CWidgetPlacement> scanPlacement;
    QAction* aboutAction = nullptr;
};
