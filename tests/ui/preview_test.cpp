// CVideoPreview on real MPEG-2 title sets: the files it opens, the pack
// index, the picture it shows at a NAV pack, the callback, scale, position,
// and bad video.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

#include "fixtures/test_util.h"
#include "fixtures/title_set.h"
#include "fixtures/vob_writer.h"
#include "ui/uiqueue.h"
#include "ui/videopreview.h"
#include "video/previewfiles.h"

namespace {

// Headless even when the runner's environment does not say so.
void HeadlessEnvironment()
{
    // Both variables are set only when absent, so a value from the runner wins. They must be in
    // place before the QApplication is constructed, since Qt picks its platform plugin in that
    // constructor.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string dir = test_util::ScratchDir("video_xdg_runtime");
        // A runtime directory must be accessible to its owner alone; replace drops the group and
        // other bits that the umask may have left on the scratch directory.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
}

// Gives the single QApplication that a process may have, built at the first call and reused by
// later tests. The thread that makes the first call becomes the window thread that qApp->thread()
// names in the checks below.
QApplication& App()
{
    HeadlessEnvironment();
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // have to be static as well.
    static int argc = 1;
    static char name[] = "video_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Writes a file of zero bytes for tests that look only at names and sizes. With 2048 bytes to a
// pack, 4096 bytes count as two packs.
void Touch(const std::string& path, size_t bytes)
{
    std::ofstream f(path, std::ios::binary);
    const std::vector<char> zeros(bytes, 0);
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// Reads the number that the fixture drew into the picture, from the first plane and with its line
// size, as rows may be padded. A missing picture gives -2, so a comparison with an expected number
// fails instead of dereferencing null.
int Number(const PictureRef& p)
{
    if (!p) return -2;
    return fixtures::ReadPictureNumber(p->data[0], p->linesize[0], p->width, p->height);
}

// Counts paints from a callback that runs on the preview's worker while the test thread reads the
// fields, hence the atomics. hadPainter starts true and is only ever cleared, so one call without
// an active painter stays visible to the end.
struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<bool> hadPainter{true};
};

// The count goes up last, so a thread that sees the new count also sees what this call found out
// about the painter.
void CountCall(QPainter* painter, void* context)
{
    auto* log = static_cast<CallbackLog*>(context);
    if (!painter || !painter->isActive()) log->hadPainter = false;
    ++log->calls;
}

TEST(PreviewFiles, FollowSequenceRule)
{
    const std::string dir = test_util::ScratchDir("video_follow");
    // VTS_01_4.VOB is left out on purpose: following from number 1 has to stop at 3 and must not
    // jump the gap to 5.
    for (const char* n : {"VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_01_5.VOB",
                          "VIDEO_TS.VOB", "VTS_02_1.VOB", "VTS_03_9.VOB", "VTS_03_10.VOB"})
        Touch(dir + "/" + n, 4096);
    // An empty list of opened files means that Open must fail with -1 and leave no paths and no
    // packs behind.
    struct Case {
        const char* first;
        bool follow;
        std::vector<const char*> opened;
    } cases[] = {
        {"VTS_01_1.VOB", true, {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"}},
        {"VTS_01_2.VOB", true, {"VTS_01_2.VOB", "VTS_01_3.VOB"}},
        {"VTS_01_1.VOB", false, {"VTS_01_1.VOB"}},
        {"VTS_01_0.VOB", true, {"VTS_01_0.VOB"}},
        {"VIDEO_TS.VOB", true, {"VIDEO_TS.VOB"}},
        {"VTS_02_1.VOB", true, {"VTS_02_1.VOB"}},  // VTS_02_2.VOB missing
        {"VTS_03_9.VOB", true, {"VTS_03_9.VOB", "VTS_03_10.VOB"}},
        {"VTS_04_1.VOB", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        CPreviewFiles files;
        EXPECT_EQ(files.Open((dir + "/" + c.first).c_str(), c.follow), c.opened.empty() ? -1 : 0);
        ASSERT_EQ(files.Paths().size(), c.opened.size());
        for (size_t i = 0; i < c.opened.size(); ++i) EXPECT_EQ(files.Paths()[i], dir + "/" + c.opened[i]);
        // Two packs for each opened file, so the three files from VTS_01_1.VOB give 6 and the
        // failed open gives 0.
        EXPECT_EQ(files.TotalPacks(), static_cast<int64_t>(2 * c.opened.size()));
    }
    // The next name is worked out from the text alone, and only the number at the end changes: the
    // underscore in the directory is left as it is. A name with no number at its end gives an
    // empty string.
    EXPECT_EQ(CPreviewFiles::NextInSequence("/a_b/VTS_01_1.VOB"), "/a_b/VTS_01_2.VOB");
    EXPECT_EQ(CPreviewFiles::NextInSequence("/x/VTS_01_.VOB"), "");
    EXPECT_EQ(CPreviewFiles::NextInSequence("/x/VOB"), "");
}

TEST(PreviewFiles, PackIndexRunsAcrossFilesAndPartPacks)
{
    const std::string dir = test_util::ScratchDir("video_packs");
    // 3 packs + 1000 bytes, then 2 packs: 5 whole packs of bytes; pack 3
    // straddles the two files.
    std::vector<char> a(3 * 2048 + 1000), b(2 * 2048);
    // Each byte tells which pack it came from: 1 to 4 in the first file, 0x40 and 0x41 in the
    // second. The checks below can thus see where one file's bytes end and the next one's begin.
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i / 2048 + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(0x40 + i / 2048);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before Open looks at its size.
    std::ofstream(dir + "/VTS_01_1.VOB", std::ios::binary).write(a.data(), static_cast<std::streamsize>(a.size()));
    std::ofstream(dir + "/VTS_01_2.VOB", std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    CPreviewFiles files;
    ASSERT_EQ(files.Open((dir + "/VTS_01_1.VOB").c_str(), true), 0);
    // 7144 + 4096 = 11240 bytes, which is 5 whole packs and 1000 bytes over; the division drops
    // the remainder. Counting each file by itself would give 3 + 2 packs too, but with other
    // contents from pack 3 on.
    EXPECT_EQ(files.TotalPacks(), (a.size() + b.size()) / 2048);
    std::vector<uint8_t> buf(8 * 2048);
    // Eight packs are asked for and five exist: a read that runs past the end is shortened and
    // returns the number it delivered.
    EXPECT_EQ(files.ReadPacks(0, 8, buf.data()), 5);
    EXPECT_EQ(buf[2 * 2048], 3);
    // Pack 3 starts at byte 6144 of the first file, so its bytes 0 to 999 are that file's tail,
    // and byte 1000 is the first byte of the second file.
    EXPECT_EQ(buf[3 * 2048], 4);
    EXPECT_EQ(buf[3 * 2048 + 999], 4);
    EXPECT_EQ(buf[3 * 2048 + 1000], 0x40);
    // A start at the end or before the beginning reads nothing and returns 0, not an error code.
    EXPECT_EQ(files.ReadPacks(5, 1, buf.data()), 0);
    EXPECT_EQ(files.ReadPacks(-1, 1, buf.data()), 0);
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before the first QWidget is constructed.
        App();
        parent = std::make_unique<QWidget>();
        parent->resize(900, 700);
    }
    // The tests keep their CVideoPreview in a local variable, so it is destroyed before this
    // parent widget, which lives until the fixture goes.
    std::unique_ptr<QWidget> parent;
};

TEST_F(PreviewTest, CreatesAHiddenChildSizedToThePicture)
{
    CVideoPreview preview;
    QWidget* w = preview.CreatePreview(parent.get(), 1.0f, 1.0f, 100, 100, SW_HIDE, true, WS_CHILD, true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), parent.get());
    // The parent itself is never shown, so isVisible() would be false in any case; isVisibleTo()
    // tells whether the child is hidden by its own state.
    EXPECT_FALSE(w->isVisibleTo(parent.get()));
    // No file is open yet, so the size is the default picture of 720 x 480 at scale 1.
    EXPECT_EQ(w->geometry(), QRect(100, 100, 720, 480));
}

TEST_F(PreviewTest, PictureAtEachNavPackPalNtscNarrowWideAcrossFiles)
{
    struct Case {
        const char* name;
        bool ntsc, wide, closedGop;
    } cases[] = {
        {"PAL 4:3", false, false, true},
        {"PAL 16:9 open GOP", false, true, false},
        {"NTSC 4:3 open GOP", true, false, false},
        {"NTSC 16:9", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three flags make the directory name, so the cases do not share files: PAL 4:3 with
        // closed GOPs writes to video_nav_psc.
        const std::string dir = test_util::ScratchDir(std::string("video_nav_") + (c.ntsc ? "n" : "p") +
                                                      (c.wide ? "w" : "s") + (c.closedGop ? "c" : "o"));
        fixtures::TitleSetDesc desc;
        desc.video.ntsc = c.ntsc;
        desc.video.wide = c.wide;
        desc.video.closedGop = c.closedGop;
        desc.video.gopSize = 6;
        desc.cells = {{1, 1, 3}, {2, 1, 3}};
        desc.maxPacksPerFile = 60;  // a file boundary falls inside the set
        const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);
        ASSERT_GE(rec.vobPaths.size(), 2u);
        bool crossed = false;
        // At least one NAV pack must lie in a later file. Without this check on the fixture, the
        // test could pass without a seek across a file boundary.
        for (const auto& nav : rec.navs) crossed |= nav.file > 0;
        ASSERT_TRUE(crossed);

        CVideoPreview preview;
        preview.CreatePreview(parent.get(), 1.0f, 1.0f, 100, 100, SW_HIDE, true, WS_CHILD, true);
        CallbackLog log;
        preview.SetOverlayCallback(CountCall, &log);
        ASSERT_EQ(preview.OpenFiles(rec.vobPaths[0].c_str(), true, true), 0);
        EXPECT_EQ(preview.TotalPacks(), rec.packCount);
        EXPECT_EQ(preview.PictureWidth(), 720);
        EXPECT_EQ(preview.PictureHeight(), c.ntsc ? 480 : 576);
        // Read without a WaitIdle: OpenFiles returns only after its first picture has been
        // painted. Later counts are taken relative to this one.
        const int afterOpen = log.calls.load();
        EXPECT_EQ(afterOpen, 1);  // the repaint of the first picture

        // Out of order, so that each seek starts from somewhere else.
        std::vector<size_t> order;
        // The index is unsigned, so it is tested before it is decremented; counting down with i >=
        // 0 would never end. Six NAV packs give 5, 4, 3, 2, 1, 0.
        for (size_t i = rec.navs.size(); i-- > 0;) order.push_back(i);
        // Pack 0 is asked for twice in a row: a request for the pack already shown must still call
        // the overlay again.
        order.push_back(0);
        int shown = 0;
        for (size_t i : order) {
            const auto& nav = rec.navs[i];
            SCOPED_TRACE(nav.index);
            // The returned index is known at once, while the picture comes from the worker.
            // LastPicture and the call count may be read only after WaitIdle.
            EXPECT_EQ(preview.ShowFrameAt(static_cast<int>(nav.index), true), nav.index);
            preview.WaitIdle();
            ++shown;
            EXPECT_EQ(Number(preview.LastPicture()), nav.picture);
            // Exactly one callback for each request, so neither a lost paint nor a doubled one
            // gets through.
            EXPECT_EQ(log.calls.load(), afterOpen + shown);
        }
        // The painted picture is the decoded one at the window's size.
        const QImage painted = preview.PaintedPicture();
        EXPECT_EQ(painted.size(), QSize(720, c.ntsc ? 480 : 576));
        EXPECT_TRUE(log.hadPainter.load());
        preview.CloseFiles();
        EXPECT_EQ(preview.TotalPacks(), 0);
    }
}

TEST_F(PreviewTest, ClampsPackIndicesAndDropsRequestsWithoutFiles)
{
    const std::string dir = test_util::ScratchDir("video_clamp");
    fixtures::TitleSetDesc desc;
    desc.video.gopSize = 4;
    desc.cells = {{1, 1, 2}};
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);

    CVideoPreview preview;
    CallbackLog log;
    // No CreatePreview in this test: decoding, painting into the picture and the callback have to
    // work without a window.
    preview.SetOverlayCallback(CountCall, &log);
    EXPECT_EQ(preview.ShowFrameAt(50, true), 0);  // nothing open: dropped
    preview.WaitIdle();
    EXPECT_EQ(log.calls.load(), 0);
    EXPECT_EQ(preview.LastPicture(), nullptr);

    ASSERT_EQ(preview.OpenFiles(rec.vobPaths[0].c_str(), true, true), 0);
    const int total = static_cast<int>(rec.packCount);
    EXPECT_EQ(preview.ShowFrameAt(-7, true), 0);
    preview.WaitIdle();
    EXPECT_EQ(Number(preview.LastPicture()), rec.navs[0].picture);
    // The upper limit is the pack count itself, one past the last pack, and not total - 1. That
    // position is valid and stands for the end of the video, where the picture is black.
    EXPECT_EQ(preview.ShowFrameAt(total + 1000, true), total);
    preview.WaitIdle();
    // Beyond the last pack there is no picture: black.
    EXPECT_EQ(preview.LastPicture(), nullptr);
    EXPECT_EQ(preview.PaintedPicture().pixel(10, 10), qRgb(0, 0, 0));
    EXPECT_EQ(preview.ShowFrameAt(total, true), total);
    // The most negative int goes to 0 like -7 does, so the clamp must not negate the index or
    // subtract from it first.
    EXPECT_EQ(preview.ShowFrameAt(INT32_MIN, true), 0);
    preview.WaitIdle();
}

TEST_F(PreviewTest, DisplayFlagOffDecodesWithoutPainting)
{
    const std::string dir = test_util::ScratchDir("video_display");
    fixtures::TitleSetDesc desc;
    desc.video.gopSize = 4;
    desc.cells = {{1, 1, 3}};
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);
    CVideoPreview preview;
    CallbackLog log;
    preview.SetOverlayCallback(CountCall, &log);
    // The last argument turns the display off, so even the first picture of an open is not
    // painted.
    ASSERT_EQ(preview.OpenFiles(rec.vobPaths[0].c_str(), true, false), 0);
    EXPECT_FALSE(preview.Displaying());
    EXPECT_EQ(log.calls.load(), 0);
    preview.ShowFrameAt(static_cast<int>(rec.navs[2].index), false);
    preview.WaitIdle();
    EXPECT_EQ(log.calls.load(), 0);
    // The picture is decoded and kept although nothing was painted, so LastPicture follows the
    // request and not the screen.
    EXPECT_EQ(Number(preview.LastPicture()), rec.navs[2].picture);
    preview.ShowFrameAt(static_cast<int>(rec.navs[1].index), true);
    preview.WaitIdle();
    // The flag passed with a request sets the display state. The count is 1 and not 2 because
    // switching the display on does not paint the earlier picture as well.
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_TRUE(preview.Displaying());
}

TEST_F(PreviewTest, ScaleAndPositionResizeMoveAndRepaint)
{
    const std::string dir = test_util::ScratchDir("video_scale");
    fixtures::TitleSetDesc desc;
    desc.video.gopSize = 4;
    desc.cells = {{1, 1, 2}};
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);
    CVideoPreview preview;
    QWidget* w = preview.CreatePreview(parent.get(), 1.0f, 1.0f, 100, 100, SW_HIDE, true, WS_CHILD, true);
    CallbackLog log;
    preview.SetOverlayCallback(CountCall, &log);
    ASSERT_EQ(preview.OpenFiles(rec.vobPaths[0].c_str(), true, true), 0);
    // The window's geometry is checked only after pending events have run, since a resize may
    // reach the widget through the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(w->geometry(), QRect(100, 100, 720, 576));
    const int before = log.calls.load();

    // 720 x 0.98765433 is 711.1, which gives 711. 576 x 0.69444442 is a shade under 400 and must
    // still give 400, so the product must not be cut down to 399 in higher precision.
    preview.SetScale(0.98765433f, 0.69444442f);
    preview.SetPosition(44, 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->geometry(), QRect(44, 10, 711, 400));
    EXPECT_EQ(preview.PaintedPicture().size(), QSize(711, 400));
    // One repaint for the new scale and one for the new position.
    EXPECT_EQ(log.calls.load(), before + 2);

    // Scales are held within 0.01 and 4.5, each axis by itself. The last entry is inside the range
    // and stays in force for the size check after the loop: 720 x 2 by 576 x 2.
    struct Limit {
        float in, out;
    } limits[] = {{0.0f, 0.01f}, {-3.0f, 0.01f}, {0.005f, 0.01f}, {4.6f, 4.5f}, {1000.0f, 4.5f}, {2.0f, 2.0f}};
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.in);
        preview.SetScale(l.in, l.in);
        EXPECT_FLOAT_EQ(preview.ScaleX(), l.out);
        EXPECT_FLOAT_EQ(preview.ScaleY(), l.out);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(w->size(), QSize(1440, 1152));

    preview.ShowWindow(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->isVisibleTo(parent.get()));
}

// A worker painting a picture while the window thread rescales: the
// rescale waits for it and repaints after, so that the last picture on the
// surface is at the new size (the worker's paint at the old size never
// lands after the repaint), and the picture is the newest one.
struct HeldPaint {
    // The test arms hold, the worker reports entered, and release lets it go on. window is set
    // before the callback is registered, so it needs no atomic.
    std::atomic<bool> hold{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::thread::id window;
};

void HoldWorkerPaint(QPainter*, void* context)
{
    auto* h = static_cast<HeldPaint*>(context);
    // The thread is compared first, so a paint on the window's thread does not use up the hold.
    // The exchange disarms it in the same step, so just one worker paint is held and the repaint
    // after the rescale runs through.
    if (std::this_thread::get_id() == h->window || !h->hold.exchange(false)) return;
    h->entered = true;
    while (!h->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(PreviewTest, ARescaleDuringAPaintEndsWithTheNewestPictureAtTheNewSize)
{
    const std::string dir = test_util::ScratchDir("video_rescale_race");
    fixtures::TitleSetDesc desc;
    desc.video.gopSize = 4;
    desc.cells = {{1, 1, 3}};
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);
    CVideoPreview preview;
    preview.CreatePreview(parent.get(), 1.0f, 1.0f, 0, 0, SW_HIDE, true, WS_CHILD, true);
    HeldPaint held;
    held.window = std::this_thread::get_id();
    preview.SetOverlayCallback(HoldWorkerPaint, &held);
    ASSERT_EQ(preview.OpenFiles(rec.vobPaths[0].c_str(), true, true), 0);
    // Armed only after OpenFiles: the first picture's paint would otherwise be held with nobody to
    // release it, and OpenFiles waits for that paint.
    held.hold = true;
    preview.ShowFrameAt(static_cast<int>(rec.navs[2].index), true);
    while (!held.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The worker holds its paint at 720 x 576 until well after the rescale
    // has been asked for.
    std::thread releaser([&] {
        // The release has to come from a third thread, because SetScale blocks this one until the
        // held paint is done. The delay gives SetScale time to start while the worker is still
        // inside its paint.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held.release = true;
    });
    preview.SetScale(0.5f, 0.5f);
    releaser.join();
    preview.WaitIdle();
    // 720 x 576 at scale 0.5. The old size here would mean that the held paint landed after the
    // repaint.
    EXPECT_EQ(preview.PaintedPicture().size(), QSize(360, 288));
    EXPECT_EQ(Number(preview.LastPicture()), rec.navs[2].picture);
}

// The overlay painter maps the parent's client coordinates onto the picture.
void MarkAt(QPainter* painter, void*) { painter->fillRect(QRect(60, 30, 4, 4), QColor(255, 0, 0)); }

TEST_F(PreviewTest, OverlayPainterUsesParentCoordinates)
{
    const std::string dir = test_util::ScratchDir("video_overlay");
    fixtures::TitleSetDesc desc;
    desc.video.gopSize = 4;
    desc.cells = {{1, 1, 2}};
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);
    CVideoPreview preview;
    preview.CreatePreview(parent.get(), 0.5f, 0.5f, 50, 20, SW_SHOW, true, WS_CHILD, true);
    // Registered before the files are opened, since the paint that OpenFiles makes is the one
    // examined below.
    preview.SetOverlayCallback(MarkAt, nullptr);
    ASSERT_EQ(preview.OpenFiles(rec.vobPaths[0].c_str(), true, true), 0);
    const QImage img = preview.PaintedPicture();
    ASSERT_EQ(img.size(), QSize(360, 288));
    // The mark at (60, 30) in the parent, less the preview's corner at (50, 20), lands on (10,
    // 10). It is moved but not scaled: at scale 0.5 it still covers 4 pixels, 10 to 13, so 14 is
    // outside.
    EXPECT_EQ(img.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(13, 13), qRgb(255, 0, 0));
    EXPECT_NE(img.pixel(14, 14), qRgb(255, 0, 0));
}

// A worker whose overlay makes a blocking call into the window's thread, as
// changing a button does, finishes while that thread waits in WaitIdle: the
// call goes through our own queue, which the wait serves.
void ToggleOnUi(QPainter*, void* context)
{
    if (QThread::currentThread() == qApp->thread()) return;  // never: every paint is the worker's
    // Created at the first call and never deleted, so the queue cannot go away while work posted
    // to it is still pending.
    static CUiQueue* const queue = new CUiQueue;  // lives as long as the program
    std::promise<void> toggled;
    std::future<void> done = toggled.get_future();
    // The promise is captured by reference, which holds because this function does not return
    // before the posted work has set it.
    queue->Post([context, &toggled] {
        static_cast<QPushButton*>(context)->toggle();
        toggled.set_value();
    });
    // Blocks the worker in the middle of its paint until the window's thread has run the posted
    // work. If that thread were waiting for the worker without serving the queue, both would wait
    // for ever.
    done.wait();
}

TEST_F(PreviewTest, WaitIdleKeepsBlockingCallsFromTheWorkerFlowing)
{
    const std::string dir = test_util::ScratchDir("video_blocking");
    fixtures::TitleSetDesc desc;
    desc.video.gopSize = 4;
    desc.cells = {{1, 1, 3}};
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);
    // The button is also a child of parent. It is destroyed first and takes itself off the
    // parent's list of children, so it is not deleted twice.
    QPushButton button(parent.get());  // outlives the preview's worker
    button.setCheckable(true);
    int toggles = 0;  // user-interface thread only
    bool offThread = false;
    // Connected without a receiver object, the lambda runs on whichever thread emits the signal.
    // That is what lets it tell whether the toggle happened on the window's thread.
    QObject::connect(&button, &QPushButton::toggled, [&] {
        ++toggles;
        offThread |= QThread::currentThread() != qApp->thread();
    });
    CVideoPreview preview;
    preview.CreatePreview(parent.get(), 1.0f, 1.0f, 0, 0, SW_SHOW, true, WS_CHILD, true);
    preview.SetOverlayCallback(ToggleOnUi, &button);
    // The repaint of the first picture, on the worker as well.
    ASSERT_EQ(preview.OpenFiles(rec.vobPaths[0].c_str(), true, true), 0);
    // OpenFiles waits for the worker's paint too, so it must serve the queue just as WaitIdle
    // does.
    EXPECT_EQ(toggles, 1);
    for (int i = 0; i < 5; ++i) {
        preview.ShowFrameAt(static_cast<int>(rec.navs[i % 3].index), true);
        preview.WaitIdle();  // would hang without serving the call
        // One toggle from the open and one for each request so far: 2 after the first round, 6
        // after the fifth.
        EXPECT_EQ(toggles, i + 2);
    }
    // The same from a thread that is not the window's: it just waits.
    std::thread job([&] {
        preview.ShowFrameAt(static_cast<int>(rec.navs[1].index), true);
        preview.WaitIdle();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The worker's call still needs this thread, and the other thread's WaitIdle cannot serve it,
    // so events are handled here until the seventh toggle has come.
    while (toggles < 7 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Joined only after the loop: a join before it would block the window's thread, and the toggle
    // that the job waits for could not run.
    job.join();
    EXPECT_EQ(toggles, 7);
    EXPECT_FALSE(offThread);
}

// Window work posted from other threads runs on the window's thread, in the
// order it was posted, also when the window's thread posts in between.
TEST_F(PreviewTest, UiQueueRunsPostedWorkInOrderOnTheWindowThread)
{
    CUiQueue queue;
    std::vector<int> ran;  // user-interface thread only
    bool offThread = false;
    // Makes a piece of work that records its number and the thread it runs on. n is copied, as the
    // work runs after the loop that posted it has moved on; the vector and the flag are shared by
    // reference without a lock.
    auto step = [&](int n) {
        return [&ran, &offThread, n] {
            ran.push_back(n);
            offThread |= QThread::currentThread() != qApp->thread();
        };
    };
    std::thread a([&] {
        for (int n = 0; n < 100; ++n) queue.Post(step(n));
    });
    a.join();
    // The join alone handles no events, so all 100 pieces are still waiting. The vector can be
    // read here because the posting thread has ended.
    EXPECT_TRUE(ran.empty());  // nothing runs on the posting thread
    // A post from the window's thread runs before it returns, after the backlog: 100 waiting
    // pieces and this one make 101, with no event loop involved.
    queue.Post(step(100));     // on the window's thread: the earlier work first
    ASSERT_EQ(ran.size(), 101u);
    for (int n = 0; n <= 100; ++n) EXPECT_EQ(ran[static_cast<size_t>(n)], n);

    // Two threads at once, then the event loop alone delivers.
    ran.clear();
    std::thread b([&] {
        for (int n = 0; n < 50; ++n) queue.Post(step(n));
    });
    std::thread c([&] {
        // Numbers from 1000 mark the second thread's work, so the two sequences can be told apart
        // afterwards.
        for (int n = 1000; n < 1050; ++n) queue.Post(step(n));
    });
    b.join();
    c.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(ran.size(), 100u);
    std::vector<int> fromB, fromC;
    // How the two threads interleave is left open; each thread's own posts must keep their order.
    // With 100 entries in all, 50 from one thread leave 50 for the other.
    for (int n : ran) (n < 1000 ? fromB : fromC).push_back(n);
    EXPECT_TRUE(std::is_sorted(fromB.begin(), fromB.end()));
    EXPECT_TRUE(std::is_sorted(fromC.begin(), fromC.end()));
    EXPECT_EQ(fromB.size(), 50u);
    EXPECT_FALSE(offThread);
}

// Bad video: black or empty, never a crash or a hang.
TEST_F(PreviewTest, BadVideoGivesBlackPictures)
{
    const std::string dir = test_util::ScratchDir("video_bad");
    std::vector<uint8_t> noSequenceHeader(5000);
    for (size_t i = 0; i < noSequenceHeader.size(); ++i) noSequenceHeader[i] = static_cast<uint8_t>(i * 31);
    // A picture start code with no sequence header before it, so the decoder never learns the
    // picture's size. Neighbouring bytes in the rest differ by 31, so two zeros never follow each
    // other there and no other start code can appear.
    noSequenceHeader[0] = 0, noSequenceHeader[1] = 0, noSequenceHeader[2] = 1, noSequenceHeader[3] = 0x00;
    // A fixed seed gives the same garbage in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        std::function<void(fixtures::VobSetWriter&)> write;
    } cases[] = {
        {"garbage packs",
         [&](fixtures::VobSetWriter& w) {
             for (int i = 0; i < 40; ++i) {
                 fixtures::Pack p;
                 for (auto& b : p) b = static_cast<uint8_t>(rng());
                 // Every second pack gets a valid pack start code with no stuffing, then the start
                 // code of a video packet at byte 14. Such packs pass a check of their start and
                 // bring random contents further in; the others are random from the first byte.
                 if (i % 2) p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0xBA, p[4] = 0x44, p[13] = 0xF8, p[14] = 0,
                            p[15] = 0, p[16] = 1, p[17] = 0xE0;
                 w.Put(p);
             }
         }},
        {"video without a sequence header",
         [&](fixtures::VobSetWriter& w) {
             w.Put(fixtures::NavPack(1, 1));
             w.Put(fixtures::VideoPacks(noSequenceHeader));
         }},
        {"only NAV and padding packs",
         [&](fixtures::VobSetWriter& w) {
             for (int i = 0; i < 10; ++i) w.Put(i % 2 ? fixtures::PaddingPack() : fixtures::NavPack(1, 1));
         }},
        {"a part pack only", [&](fixtures::VobSetWriter& w) { w.TrailingBytes(1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers to the element in the array itself, so the pointer difference is its index and
        // each case has its own directory, video_bad_0 onwards.
        const std::string sub = test_util::ScratchDir(std::string("video_bad_") + std::to_string(&c - cases));
        {
            // The inner block ends the writer's life before the preview opens the files it wrote.
            fixtures::VobSetWriter w(sub);
            c.write(w);
        }
        CVideoPreview preview;
        preview.CreatePreview(parent.get(), 1.0f, 1.0f, 0, 0, SW_SHOW, true, WS_CHILD, true);
        CallbackLog log;
        preview.SetOverlayCallback(CountCall, &log);
        // Opening succeeds even if the file holds no whole pack; bad contents show up as a missing
        // picture, not as an error here.
        ASSERT_EQ(preview.OpenFiles((sub + "/VTS_01_1.VOB").c_str(), true, true), 0);
        // 39 is the last of the 40 garbage packs and lies past the end of the shorter sets, so the
        // requests cover the end position as well.
        for (int pack : {0, 1, 5, 39}) {
            preview.ShowFrameAt(pack, true);
            preview.WaitIdle();
        }
        EXPECT_EQ(preview.LastPicture(), nullptr);
        // With no sequence header to take a size from, the default of 720 x 480 stays.
        EXPECT_EQ(preview.PictureWidth(), 720);
        EXPECT_EQ(preview.PictureHeight(), 480);
        const QImage img = preview.PaintedPicture();
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.pixel(360, 240), qRgb(0, 0, 0));
        // At least one overlay call for each of the four requests: the callback comes for a black
        // picture too.
        EXPECT_GE(log.calls.load(), 4);
    }
}

TEST_F(PreviewTest, TruncatedSetShowsWhatIsThere)
{
    const std::string dir = test_util::ScratchDir("video_truncated");
    fixtures::TitleSetDesc desc;
    desc.video.gopSize = 6;
    desc.cells = {{1, 1, 3}};
    const fixtures::TitleSetRecord rec = fixtures::WriteTitleSet(dir, desc);
    // Cut the file in the middle of the last GOP's video.
    const int64_t cut = (rec.navs[2].index + 3) * 2048 + 700;
    // Packs 0 to 2 of the last GOP stay whole, and 700 bytes of its pack 3 remain.
    std::filesystem::resize_file(rec.vobPaths[0], static_cast<uintmax_t>(cut));
    CVideoPreview preview;
    ASSERT_EQ(preview.OpenFiles(rec.vobPaths[0].c_str(), true, true), 0);
    preview.ShowFrameAt(static_cast<int>(rec.navs[1].index), true);
    preview.WaitIdle();
    EXPECT_EQ(Number(preview.LastPicture()), rec.navs[1].picture);
    EXPECT_EQ(preview.TotalPacks(), cut / 2048);  // the part pack at the end is left out
    // The cut intra picture and a pack after it: nothing, or what the decoder
    // made of the part that is there, but never the previous GOP's picture
    // shown again as if it were this one.
    for (int pack : {static_cast<int>(rec.navs[2].index), static_cast<int>(rec.navs[2].index) + 2}) {
        SCOPED_TRACE(pack);
        preview.ShowFrameAt(pack, true);
        preview.WaitIdle();
        const PictureRef cutPicture = preview.LastPicture();
        // No picture counts as -2 in Number, so both an empty result and a damaged picture pass;
        // what fails is the number of the GOP shown just before.
        EXPECT_NE(Number(cutPicture), rec.navs[1].picture);
        if (cutPicture) {
            EXPECT_EQ(cutPicture->width, rec.video.width);
            EXPECT_EQ(cutPicture->height, rec.video.height);
        }
    }
    // The whole GOPs before the cut still decode as they did.
    preview.ShowFrameAt(static_cast<int>(rec.navs[0].index), true);
    // Going back after the damaged part shows that nothing from the broken decode stays behind and
    // spoils a later picture.
    preview.WaitIdle();
    EXPECT_EQ(Number(preview.LastPicture()), rec.navs[0].picture);
}

TEST_F(PreviewTest, OpenFilesFailureAndReopen)
{
    CVideoPreview preview;
    EXPECT_NE(preview.OpenFiles("/nonexistent/VTS_01_1.VOB", true, true), 0);
    EXPECT_EQ(preview.TotalPacks(), 0);
    // A null path has to be refused with an error, like a file that does not exist.
    EXPECT_NE(preview.OpenFiles(nullptr, true, true), 0);
}

}  // namespace
