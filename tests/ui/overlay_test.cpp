// The overlay in the window's back buffer: the SPU in its CLUT colours
// blended over the video picture, its place and scale, the CLUT check box,
// the swatches, and what the paint handler puts on the screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QString>

#include "fixtures/ifo_writer.h"
#include "fixtures/spu_encoder.h"
#include "fixtures/test_util.h"
#include "fixtures/title_set.h"
#include "spu/subpic.h"
#include "ui/tesseradlg.h"
#include "ui/videopreview.h"

namespace {

using fixtures::SpuDesc;

// Four vertical bands of 16 columns, one per pixel code b, p, e1, e2.
fixtures::SpuImage Bands(int height)
{
    fixtures::SpuImage image;
    image.width = 64;
    image.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 64; ++x) image.codes.push_back(static_cast<uint8_t>(x / 16));
    return image;
}

// One pixel code all over.
fixtures::SpuImage Plain(int width, int height, uint8_t code)
{
    fixtures::SpuImage image;
    image.width = width;
    image.height = height;
    image.codes.assign(static_cast<size_t>(width) * height, code);
    return image;
}

SpuDesc Spu(fixtures::SpuImage image, uint16_t sx, uint16_t sy)
{
    SpuDesc d;
    d.image = std::move(image);
    d.sx = sx;
    d.sy = sy;
    d.colors[0] = 4, d.colors[1] = 5, d.colors[2] = 6, d.colors[3] = 7;
    d.contrasts[0] = 0, d.contrasts[1] = 15, d.contrasts[2] = 8, d.contrasts[3] = 15;
    return d;
}

// SPU# in order of completion, one per VOBU.
enum { BANDS = 0, NO_CLUT, EXAMPLE, TALL, SPU_COUNT };

// A PAL title set: cell 1/1 (VOBUs 0, 1) has a CLUT, cell 2/1 (VOBUs 2, 3) has
// none. Written once; each test gets a fresh window that scans it.
struct OverlaySet {
    fixtures::TitleSetRecord record;

    OverlaySet()
    {
        // ctest runs each test in a process of its own, side by side: a folder
        // of the first test that asks.
        const std::string dir = test_util::ScratchDir(
            std::string("overlay_set_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fixtures::TitleSetDesc desc;
        desc.cells = {{1, 1, 2}, {2, 1, 2}};
        desc.ifo = false;
        // Bands at (200, 10), over the picture's grey margin; the example's 520 x 76 at (100, 450); a tall
        // SPU: 100 lines of p over 100 lines of e2.
        fixtures::SpuImage tall = Plain(64, 200, 1);
        for (size_t i = tall.codes.size() / 2; i < tall.codes.size(); ++i) tall.codes[i] = 3;
        const SpuDesc spus[SPU_COUNT] = {Spu(Bands(40), 200, 10), Spu(Bands(40), 200, 10),
                                         Spu(Plain(520, 76, 1), 100, 450), Spu(tall, 80, 0)};
        const int vobus[SPU_COUNT] = {0, 2, 2, 3};
        for (int i = 0; i < SPU_COUNT; ++i) {
            fixtures::SpuPlacement p;
            p.vobu = vobus[i];
            p.bytes = fixtures::EncodeSpu(spus[i]);
            desc.spus.push_back(p);
        }
        record = fixtures::WriteTitleSet(dir, desc);

        fixtures::IfoDescription ifo;
        fixtures::IfoPgc pgc;
        for (int i = 0; i < 16; ++i) pgc.palette[i] = {16, 128, 128};
        pgc.palette[4] = {60, 100, 200};   // b
        pgc.palette[5] = {200, 90, 60};    // p
        pgc.palette[6] = {120, 200, 120};  // e1
        pgc.palette[7] = {90, 60, 100};    // e2
        pgc.cells = {{1, 1}};
        ifo.titlePgcs = {pgc};
        if (!fixtures::WriteIfo(dir + "/VTS_01_0.IFO", ifo)) throw std::runtime_error("IFO not written");
    }
};

const OverlaySet& Set()
{
    static const OverlaySet set;
    return set;
}

int Channel(QRgb c, int k) { return k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c); }

// The blend of one premultiplied colour of alpha a over dst.
QRgb Blend(const uint8_t rgb[3], int a, QRgb dst)
{
    int out[3];
    for (int k = 0; k < 3; ++k) out[k] = rgb[k] * a / 255 + Channel(dst, k) * (255 - a) / 255;
    return qRgb(out[0], out[1], out[2]);
}

// Within one step per channel.
::testing::AssertionResult Near(QRgb got, QRgb want)
{
    for (int k = 0; k < 3; ++k)
        if (std::abs(Channel(got, k) - Channel(want, k)) > 1)
            return ::testing::AssertionFailure() << "got #" << QString::number(got & 0xFFFFFF, 16).toStdString()
                                                 << ", want #" << QString::number(want & 0xFFFFFF, 16).toStdString();
    return ::testing::AssertionSuccess();
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = test_util::ScratchDir(std::string("overlay_") +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("APPDATA", dir.c_str(), 1);
        const OverlaySet& set = Set();
        dlg = std::make_unique<CTesseraDlg>();
        for (const std::string& path : set.record.vobPaths) ASSERT_EQ(dlg->AddFile(path.c_str(), false), 0);
        dlg->Scan();
        QCoreApplication::processEvents();  // the layout, if the scan handed it over
        ASSERT_EQ(dlg->spuCount.load(), SPU_COUNT);
        ASSERT_EQ(dlg->preview->OpenFiles(set.record.vobPaths[0].c_str(), true, true), 0);
        dlg->showVideo = 1;
        dlg->ignoreClutCheck->setChecked(false);
    }
    void TearDown() override
    {
        dlg.reset();
        unsetenv("APPDATA");
    }

    // Makes SPU# k current, decoded, and shows it over its own picture
    // through the preview, as ShowSpu does.
    CSubpic* ShowOverPicture(int k)
    {
        CSubpic* spu = Current(k);
        const uint64_t before = dlg->OverlayGeneration();
        dlg->preview->ShowFrameAt(spu->vobuPack, true);
        dlg->preview->WaitIdle();
        EXPECT_EQ(dlg->OverlayGeneration(), before + 1) << "the picture's callback composed no overlay";
        return spu;
    }
    CSubpic* Current(int k)
    {
        CSubpic* spu = dlg->Spu(k);
        std::lock_guard<std::recursive_mutex> hold(IndexBitmapLock());
        EXPECT_EQ(spu->Decode(), 0);
        dlg->currentSpu = spu;
        return spu;
    }
    QRgb At(int x, int y) const { return dlg->BackBuffer().pixel(x, y); }
    // The picture the preview painted, in client coordinates.
    QRgb PictureAt(int x, int y) const
    {
        return dlg->preview->PaintedPicture().pixel(x - dlg->videoRect.left(), y - dlg->videoRect.top());
    }
    QRgb SwatchAt(int id) const { return At(dlg->Control(id)->geometry().center().x(), dlg->Control(id)->geometry().center().y()); }
    // The centre of the band of pixel code `code` of the bands SPU, in client coordinates.
    QPoint BandCentre(const CSubpic* spu, int code) const
    {
        const QRect r = dlg->OverlayRect();
        return QPoint(r.left() + static_cast<int>((code * 16 + 8) * static_cast<double>(dlg->scaleX)),
                      r.top() + r.height() / 2);
    }

    std::unique_ptr<CTesseraDlg> dlg;
};

}  // namespace

TEST_F(OverlayTest, ClutColoursBlendOverThePictureByContrast)
{
    CSubpic* spu = ShowOverPicture(BANDS);
    Clut clut;
    ASSERT_TRUE(dlg->ClutFor(spu, &clut));
    EXPECT_TRUE(dlg->ignoreClutCheck->isEnabled());
    EXPECT_EQ(dlg->ignoreClutCheck->text(), "Ignore CLUT");

    // At its place, scaled like the picture.
    const QRect& v = dlg->videoRect;
    ASSERT_GT(dlg->scaleX, 0.0f);
    EXPECT_EQ(dlg->OverlayRect(),
              QRect(v.left() + static_cast<int>(200 * static_cast<double>(dlg->scaleX)),
                    v.top() + static_cast<int>(10 * static_cast<double>(dlg->scaleY)),
                    static_cast<int>(64 * static_cast<double>(dlg->scaleX)),
                    static_cast<int>(40 * static_cast<double>(dlg->scaleY))));

    // b has contrast 0: the picture stays as it is; p 15, e1 8, e2 15.
    const int alpha[4] = {0, 240, 128, 240};
    for (int code = 0; code < 4; ++code) {
        const QPoint c = BandCentre(spu, code);
        const uint8_t* colour = clut.rgb[4 + code];
        const QRgb under = PictureAt(c.x(), c.y());
        ASSERT_TRUE(qRed(under) > 40 && qRed(under) < 215) << "the picture under the SPU is not grey";
        if (code == 0)
            EXPECT_EQ(At(c.x(), c.y()), PictureAt(c.x(), c.y()));
        else
            EXPECT_TRUE(Near(At(c.x(), c.y()), Blend(colour, alpha[code], PictureAt(c.x(), c.y())))) << "code " << code;
        // The swatches show the colours themselves, not premultiplied.
        static const int swatch[4] = {1033, 1034, 1036, 1035};
        EXPECT_EQ(SwatchAt(swatch[code]), qRgb(colour[0], colour[1], colour[2])) << "swatch of code " << code;
    }

    // Away from the SPU, the video area is the picture, pixel for pixel.
    const QImage picture = dlg->preview->PaintedPicture();
    ASSERT_FALSE(picture.isNull());
    int differing = 0;
    for (int y = v.top(); y < v.top() + picture.height() && y <= v.bottom(); ++y)
        for (int x = v.left(); x < v.left() + picture.width() && x <= v.right(); ++x)
            if (!dlg->OverlayRect().contains(x, y)) differing += At(x, y) != PictureAt(x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(OverlayTest, WithoutClutOrWithIgnoreClutTheDefaultPaletteIsOpaque)
{
    const QRgb defaults[4] = {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    struct Case {
        int spu;
        bool ticked;
        bool enabled;
        const char* caption;
    } cases[] = {
        {NO_CLUT, false, false, "No CLUT"},  // V/CID 2/1 is in no PGC
        {BANDS, true, true, "Ignore CLUT"},
    };
    for (const Case& c : cases) {
        dlg->ignoreClutCheck->setChecked(c.ticked);
        CSubpic* spu = ShowOverPicture(c.spu);
        EXPECT_EQ(dlg->ignoreClutCheck->isEnabled(), c.enabled) << c.caption;
        EXPECT_EQ(dlg->ignoreClutCheck->text(), c.caption);
        const int swatch[4] = {1033, 1034, 1036, 1035};
        for (int code = 0; code < 4; ++code) {
            const QPoint p = BandCentre(spu, code);
            EXPECT_EQ(At(p.x(), p.y()), defaults[code]) << c.caption << ", code " << code;
            EXPECT_EQ(SwatchAt(swatch[code]), defaults[code]) << c.caption << ", code " << code;
        }
    }
}

TEST_F(OverlayTest, WithoutTheVideoTheSpuStandsOnBlack)
{
    CSubpic* spu = Current(BANDS);
    dlg->showVideo = 0;
    dlg->DrawOverlay(false);
    Clut clut;
    ASSERT_TRUE(dlg->ClutFor(spu, &clut));
    const QRect& v = dlg->videoRect;
    EXPECT_EQ(At(v.left(), v.top()), qRgb(0, 0, 0));
    EXPECT_EQ(At(v.right(), v.bottom()), qRgb(0, 0, 0));
    const QPoint b = BandCentre(spu, 0), p = BandCentre(spu, 1);
    EXPECT_EQ(At(b.x(), b.y()), qRgb(0, 0, 0));
    EXPECT_TRUE(Near(At(p.x(), p.y()), Blend(clut.rgb[5], 240, qRgb(0, 0, 0))));
}

TEST_F(OverlayTest, PlacementTruncatesTowardZero)
{
    // scale 0.5, video area (100, 10, 460, 298); the SPU at (100, 450), stride 520, height 76.
    CSubpic* spu = Current(EXAMPLE);
    ASSERT_EQ(spu->stride, 520);
    ASSERT_EQ(spu->height, 76);
    dlg->showVideo = 0;
    dlg->scaleX = dlg->scaleY = 0.5f;
    dlg->videoRect = QRect(QPoint(100, 10), QPoint(459, 297));
    ASSERT_GE(dlg->width(), 460);
    ASSERT_GE(dlg->height(), 298);
    dlg->DrawOverlay(false);
    ASSERT_EQ(dlg->OverlayRect(), QRect(150, 235, 260, 38));
    const QRgb red = qRgb(255, 0, 0), black = qRgb(0, 0, 0);
    for (const QPoint& inside : {QPoint(150, 235), QPoint(409, 235), QPoint(150, 272), QPoint(409, 272)})
        EXPECT_EQ(At(inside.x(), inside.y()), red) << inside.x() << "," << inside.y();
    for (const QPoint& outside : {QPoint(149, 235), QPoint(410, 235), QPoint(150, 234), QPoint(150, 273)})
        EXPECT_EQ(At(outside.x(), outside.y()), black) << outside.x() << "," << outside.y();
}

TEST_F(OverlayTest, TallSpuIsSqueezedIntoTheAreaHeightAndCutAtItsEdges)
{
    // 200 lines (p over e2) at scale 1 into an area 60 high and 100 wide; the
    // SPU at x 80 is 64 wide, so it reaches past the area's right edge.
    Current(TALL);
    dlg->showVideo = 0;
    dlg->scaleX = dlg->scaleY = 1.0f;
    dlg->videoRect = QRect(20, 10, 100, 60);
    dlg->DrawOverlay(false);
    ASSERT_EQ(dlg->OverlayRect(), QRect(100, 10, 20, 60));
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
    EXPECT_EQ(At(110, 10), red);
    EXPECT_EQ(At(110, 38), red);
    EXPECT_EQ(At(110, 41), blue);
    EXPECT_EQ(At(119, 69), blue);
    const QRgb background = dlg->palette().color(QPalette::Window).rgb();
    EXPECT_EQ(At(120, 40), background) << "past the area's right edge";
    EXPECT_EQ(At(150, 40), background) << "past the area's right edge";
    EXPECT_NE(At(110, 70), blue) << "below the area";
}

// An area that reaches past the picture (malformed) is drawn only within it;
// one wholly outside it draws nothing.
TEST_F(OverlayTest, AnAreaPastThePictureIsCutAtTheVideoArea)
{
    Current(EXAMPLE);  // 520 x 76 at (100, 450)
    dlg->showVideo = 0;
    dlg->scaleX = dlg->scaleY = 0.5f;
    const QRgb background = dlg->palette().color(QPalette::Window).rgb();
    struct Case {
        QRect area;
        QRect drawn;
    } cases[] = {
        {QRect(QPoint(100, 10), QPoint(359, 254)), QRect(QPoint(150, 235), QPoint(359, 254))},  // right and bottom cut
        {QRect(QPoint(100, 10), QPoint(359, 200)), QRect()},                                    // below the area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area.bottom());
        dlg->videoRect = c.area;
        dlg->DrawOverlay(false);
        EXPECT_EQ(dlg->OverlayRect(), c.drawn);
        const QRect whole(150, 235, 260, 38);  // where the SPU would reach uncut
        int outside = 0, inside = 0;
        for (int y = whole.top(); y <= whole.bottom(); ++y)
            for (int x = whole.left(); x <= whole.right(); ++x) {
                if (!c.area.contains(x, y)) outside += At(x, y) != background;
                else inside += At(x, y) == qRgb(255, 0, 0);
            }
        EXPECT_EQ(outside, 0) << "pixels drawn outside the video area";
        EXPECT_EQ(inside, c.drawn.width() * c.drawn.height());
    }
}

TEST_F(OverlayTest, NoCurrentSpuOrClearOnlyBlanksOnlyTheVideoArea)
{
    // Drawn first without a CLUT, in a wider area than the one it is then
    // cleared in (as after the video area shrank).
    Current(TALL);
    dlg->scaleX = dlg->scaleY = 1.0f;

    for (bool clearOnly : {false, true}) {
        dlg->currentSpu = dlg->Spu(TALL);
        dlg->videoRect = QRect(20, 10, 200, 60);
        dlg->DrawOverlay(false);
        const QRgb outside = At(150, 40);
        ASSERT_EQ(outside, qRgb(0, 0, 255));
        const QRgb swatch = SwatchAt(1034);
        dlg->videoRect = QRect(20, 10, 100, 60);
        dlg->currentSpu = clearOnly ? dlg->Spu(BANDS) : nullptr;
        dlg->DrawOverlay(clearOnly);
        for (const QPoint& p : {QPoint(20, 10), QPoint(110, 40), QPoint(119, 69)})
            EXPECT_EQ(At(p.x(), p.y()), qRgb(0, 0, 0)) << "clearOnly " << clearOnly;
        EXPECT_NE(At(150, 40), outside) << "the overlay outside today's area is erased";
        EXPECT_TRUE(dlg->OverlayRect().isEmpty());
        EXPECT_EQ(SwatchAt(1034), swatch);
        EXPECT_FALSE(dlg->ignoreClutCheck->isEnabled());
        EXPECT_EQ(dlg->ignoreClutCheck->text(), "No CLUT");
    }
}

TEST_F(OverlayTest, ThePaintHandlerShowsTheComposedBackBuffer)
{
    ShowOverPicture(BANDS);
    const QRect r = dlg->OverlayRect();
    // grab() paints the window through its paint handler into a pixmap.
    const QImage shown = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), dlg->BackBuffer().size());
    const QRect& v = dlg->videoRect;
    int differing = 0;
    for (int y = v.top(); y <= v.bottom(); ++y)
        for (int x = v.left(); x <= v.right(); ++x) differing += shown.pixel(x, y) != At(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(shown.pixel(dlg->Control(1035)->geometry().center()), SwatchAt(1035));
    EXPECT_EQ(dlg->PaintedOverlayGeneration(), dlg->OverlayGeneration());
    EXPECT_FALSE(r.isEmpty());
}

TEST_F(OverlayTest, AnotherSpusDecodeInTheBitmapNeverShowsInTheOverlay)
{
    // As when a job's Move decodes another SPU between ShowSpu and a redraw.
    Current(TALL);
    {
        std::lock_guard<std::recursive_mutex> hold(IndexBitmapLock());
        ASSERT_EQ(dlg->Spu(EXAMPLE)->Decode(), 0);
    }
    dlg->showVideo = 0;
    dlg->scaleX = dlg->scaleY = 1.0f;
    dlg->videoRect = QRect(20, 10, 100, 60);
    dlg->DrawOverlay(false);
    EXPECT_EQ(At(110, 20), qRgb(255, 0, 0));
    EXPECT_EQ(At(110, 60), qRgb(0, 0, 255));
}

TEST_F(OverlayTest, WhileAJobHoldsTheBitmapTheLastCompositionStaysAndIsRedoneAfter)
{
    Current(TALL);
    dlg->showVideo = 0;
    dlg->scaleX = dlg->scaleY = 1.0f;
    dlg->videoRect = QRect(20, 10, 100, 60);
    dlg->DrawOverlay(false);
    ASSERT_EQ(At(110, 20), qRgb(255, 0, 0));

    // A worker holds the bitmap, as a job's Move does under its error box.
    std::mutex gate;
    gate.lock();
    std::thread job([&] {
        std::lock_guard<std::recursive_mutex> hold(IndexBitmapLock());
        std::lock_guard<std::mutex> wait(gate);
    });
    while (IndexBitmapLock().try_lock()) {  // until the worker has it
        IndexBitmapLock().unlock();
        std::this_thread::yield();
    }
    dlg->currentSpu = dlg->Spu(EXAMPLE);
    dlg->videoRect = QRect(20, 10, 640, 520);
    const uint64_t before = dlg->OverlayGeneration();
    dlg->DrawOverlay(false);
    EXPECT_EQ(dlg->OverlayGeneration(), before);
    EXPECT_EQ(At(110, 20), qRgb(255, 0, 0)) << "the last composition is gone";
    gate.unlock();
    job.join();

    for (int i = 0; i < 300 && dlg->OverlayGeneration() == before; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(dlg->OverlayGeneration(), before + 1);
    EXPECT_EQ(dlg->OverlayRect(), QRect(120, 460, 520, 76) & dlg->videoRect & dlg->BackBuffer().rect());
    EXPECT_FALSE(dlg->OverlayRect().isEmpty());
}
