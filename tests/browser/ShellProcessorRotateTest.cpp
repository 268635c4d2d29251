// Turning marked pictures, turning pictures upright by their EXIF orientation and saving
// converted copies. Real files in temporary folders (corpus pictures are copied first); the thumbs
// come from a browser browsing the folder with loading locked.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"
#include "Metadata.h"
#include "Shell.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <map>

#include <tiffio.h>

#include <sys/stat.h>
#include <utime.h>

using Processor = TThumbsBrowserShellProcessor;

namespace {

// A w x h picture, blue with one red pixel at the top left.
QImage Marked(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(0, 0, 255));
    image.setPixelColor(0, 0, QColor(255, 0, 0));
    return image;
}

bool IsRed(const QColor& c)
{
    return c.red() > 200 && c.blue() < 60;
}

QByteArray Encoded(const QImage& image, Platform::ImageSaveFormat format, double dpi = 0)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Platform::ImageSaveOptions options;
    options.dpiX = dpi;
    options.dpiY = dpi;
    options.jpegQuality = 95;
    EXPECT_TRUE(Platform::EncodeImage(image, format, &buffer, options).isEmpty());
    return bytes;
}

// A TIFF of `pages` pages, each a marked 4 x 2 RGB picture.
bool WriteMultiPageTiff(const QString& path, int pages)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const QImage image = Marked(4, 2);
    bool ok = true;
    for (int page = 0; page < pages && ok; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(4));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(2));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(pages));
        for (uint32_t row = 0; row < 2 && ok; ++row)
            ok = TIFFWriteScanline(tif, const_cast<uchar*>(image.constScanLine(int(row))), row, 0)
                == 1;
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

void SetMTime(const QString& path, time_t t)
{
    struct utimbuf times
    {
        t, t
    };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

time_t MTime(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mtime : 0;
}

// The picture as stored, small enough to compare quickly.
QImage Small(const QString& path)
{
    Platform::DecodeOptions options;
    options.wantedWidth = 150;
    options.wantedHeight = 150;
    const Platform::DecodeResult r = Platform::DecodeImage(path, options);
    EXPECT_TRUE(r.ok()) << r.error.toStdString();
    return r.image.convertToFormat(QImage::Format_RGB888);
}

class RotateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path();
    }

    void Browse()
    {
        browser = std::make_unique<TThumbsBrowser>();
        browser->finishSetup();
        browser->LockLoading();
        browser->StartBrowsing(dir);
        p.SetAttachedBrowser(browser.get());
    }

    // A corpus picture copied into the folder under `name`.
    QString CopyFromCorpus(const QString& corpusName, const QString& name)
    {
        const QString target = dir + "/" + name;
        EXPECT_TRUE(QFile::copy(TestSupport::CorpusDir() + "/" + corpusName, target));
        QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }

    TThumbEx* Thumb(const QString& name) { return browser->Thumbat(dir + "/" + name); }

    QTemporaryDir tmp;
    QString dir;
    std::unique_ptr<TThumbsBrowser> browser;
    Processor p;
};

} // namespace

TEST_F(RotateTest, APngTurnsInPlaceAndAMultiPageTiffGetsANewPngBesideIt)
{
    ASSERT_TRUE(TestSupport::WriteFile(dir + "/a.png",
                                       Encoded(Marked(4, 2), Platform::ImageSaveFormat::Png)));
    ASSERT_TRUE(WriteMultiPageTiff(dir + "/b.tif", 2));
    const QByteArray tiffBefore = TestSupport::ReadFile(dir + "/b.tif");
    Browse();
    TThumbEx* a = Thumb("a.png");
    TThumbEx* b = Thumb("b.tif");
    ASSERT_TRUE(a && b);
    browser->RotateMarkThumb(a, tRmRight);
    browser->RotateMarkThumb(b, tRmLeft);

    auto reports = p.SH_OP_Rotate(omPickRotated, IfNo_condition, true);
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports)
        EXPECT_EQ(r.Outcome, Processor::eo_Done)
            << r.Source.toStdString() << ": " << r.Error.toStdString();

    // Turned right in place: the top-left pixel is now at the top right.
    const QImage turned = Small(dir + "/a.png");
    ASSERT_EQ(turned.size(), QSize(2, 4));
    EXPECT_TRUE(IsRed(turned.pixelColor(1, 0)));
    EXPECT_EQ(a->RotateMode(), TRmNone);

    // The multi-page TIFF stays as it was; its turned first page is a new PNG with a thumb.
    EXPECT_EQ(TestSupport::ReadFile(dir + "/b.tif"), tiffBefore);
    const QImage beside = Small(dir + "/b.png");
    ASSERT_EQ(beside.size(), QSize(2, 4));
    EXPECT_TRUE(IsRed(beside.pixelColor(0, 3))); // turned left: the top left goes down
    EXPECT_NE(Thumb("b.png"), nullptr);
    EXPECT_EQ(b->RotateMode(), TRmNone);
    EXPECT_TRUE(browser->RotatedThumbs().empty());
}

TEST_F(RotateTest, AFailedTurnKeepsTheMarkAndTheFile)
{
    ASSERT_TRUE(TestSupport::WriteFile(dir + "/bad.jpg", "not a picture at all"));
    Browse();
    TThumbEx* bad = Thumb("bad.jpg");
    ASSERT_NE(bad, nullptr);
    for (const bool overwrite : { false, true }) {
        browser->RotateMarkThumb(bad, tRmLeft);
        const auto reports = p.SH_OP_Rotate(omPickRotated, IfNo_condition, overwrite);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, Processor::eo_Failed);
        EXPECT_FALSE(reports[0].Error.isEmpty());
        EXPECT_EQ(bad->RotateMode(), tRmLeft);
    }
    EXPECT_EQ(TestSupport::ReadFile(dir + "/bad.jpg"), "not a picture at all");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);
}

// The compressed picture data of a JPEG: everything from its first start of scan on.
QByteArray ScanData(const QByteArray& jpeg)
{
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    return sos < 0 ? QByteArray() : jpeg.mid(sos);
}

TEST_F(RotateTest, AMarkedTurnThatCannotBeLosslessWritesTheCombinedOrientationTag)
{
    // 4000 x 3000 in 4:2:0 blocks of 16 x 16 (3000 is no multiple of 16): no exact quarter
    // turn. 1800 x 1200 tagged 6 and turned right needs a half turn, which 1800 does not allow.
    ASSERT_TRUE(TestSupport::WriteFile(
        dir + "/big.jpg", Encoded(Marked(4000, 3000), Platform::ImageSaveFormat::Jpeg)));
    CopyFromCorpus("orientation/Landscape_6.jpg", "odd.jpg");
    struct
    {
        const char* name;
        TTB_Thumb_RotationMode mark;
        int tag;
    } cases[] = { { "big.jpg", tRmRight, 6 }, { "odd.jpg", tRmRight, 3 } };
    std::map<QString, QByteArray> before;
    for (const auto& c : cases)
        before[c.name] = TestSupport::ReadFile(dir + "/" + c.name);
    Browse();
    for (const auto& c : cases) {
        ASSERT_NE(Thumb(c.name), nullptr) << c.name;
        browser->RotateMarkThumb(Thumb(c.name), c.mark);
    }
    const auto reports = p.SH_OP_Rotate(omPickRotated, IfNo_condition, true);
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir + "/" + c.name;
        const auto report = std::find_if(reports.begin(), reports.end(),
                                         [&](const auto& r) { return r.Source == file; });
        ASSERT_NE(report, reports.end());
        EXPECT_EQ(report->Outcome, Processor::eo_Done);
        EXPECT_FALSE(report->Error.isEmpty()); // says the tag was written instead
        const QByteArray after = TestSupport::ReadFile(file);
        EXPECT_EQ(ScanData(after), ScanData(before[c.name])); // the pixels as they were
        Platform::FileMetadata meta;
        ASSERT_TRUE(Platform::ReadMetadata(after, meta));
        EXPECT_EQ(meta.ExifOrientation(), c.tag);
        EXPECT_EQ(Thumb(c.name)->RotateMode(), TRmNone);
        EXPECT_EQ(Thumb(c.name)->SourceExif_Orientation(), c.tag);
    }
}

TEST_F(RotateTest, OrientationSixTurnsUprightWithTagOneAndKeepsTheFileTimes)
{
    // A camera picture tagged 6 whose size allows the exact lossless turn.
    const QString file = CopyFromCorpus("exif-samples/jpg/hdr/canon_hdr_NO.jpg", "l6.jpg");
    const QImage stored = Small(file);
    SetMTime(file, 1463040000);
    Browse();
    TThumbEx* t = Thumb("l6.jpg");
    ASSERT_NE(t, nullptr);
    t->SetSourceExif_Orientation(6);

    auto reports = p.SH_OP_CorrectImageOrientation_List({ file, dir + "/nothing.jpg" }, true);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Outcome, Processor::eo_Done) << reports[0].Error.toStdString();
    EXPECT_EQ(reports[1].Outcome, Processor::eo_Skipped);
    EXPECT_EQ(Platform::ReadImageInfo(file).orientation, 1);
    EXPECT_EQ(t->SourceExif_Orientation(), 1);
    EXPECT_EQ(MTime(file), 1463040000);
    // Upright: the stored pixels turned a quarter clockwise, as tag 6 asks.
    const QImage upright = stored.transformed(QTransform().rotate(90));
    const QImage fixed = Small(file);
    ASSERT_EQ(fixed.size(), upright.size());
    EXPECT_GT(TB_ImageSimilarity(fixed, upright), 0.95);
    EXPECT_LT(TB_ImageSimilarity(fixed, stored.transformed(QTransform().rotate(-90))), 0.9);
}

// Many pictures are turned together: each is told in list order, and after an abort every
// picture turned meanwhile is told as turned (its thumb stands upright), every other one is
// left as it was and not reached.
TEST_F(RotateTest, ManyPicturesTurnedUprightTogetherAreEachToldAsTheyEnded)
{
    constexpr int kPictures = 8;
    QStringList files;
    for (int i = 0; i < kPictures; ++i)
        files << CopyFromCorpus("exif-samples/jpg/hdr/canon_hdr_NO.jpg",
                                QStringLiteral("l6_%1.jpg").arg(i));
    Browse();
    for (const QString& file : std::as_const(files)) {
        ASSERT_NE(browser->Thumbat(file), nullptr);
        browser->Thumbat(file)->SetSourceExif_Orientation(6);
    }
    // The steps told; the progress is also raised again (the same step) while a turn is waited
    // for, to serve the window.
    std::vector<int> progress;
    p.OnProgress = [&](QObject*, int per, const QString&) {
        if (per == 0 || (!progress.empty() && progress.back() == per))
            return;
        progress.push_back(per);
        if (progress.size() == 2)
            p.AbortProcess();
    };

    const auto reports = p.SH_OP_CorrectImageOrientation_List(files, true);
    ASSERT_EQ(reports.size(), size_t(kPictures));
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0], 12); // 12.5, rounded to even
    EXPECT_EQ(progress[1], 25);
    EXPECT_EQ(progress[2], 100);
    for (int i = 0; i < kPictures; ++i) {
        SCOPED_TRACE(i);
        const bool turned = reports[size_t(i)].Outcome == Processor::eo_Done;
        if (i < 2)
            EXPECT_TRUE(turned) << reports[size_t(i)].Error.toStdString();
        else
            EXPECT_TRUE(turned || reports[size_t(i)].Outcome == Processor::eo_NotDone);
        EXPECT_EQ(Platform::ReadImageInfo(files[i]).orientation, turned ? 1 : 6);
        EXPECT_EQ(browser->Thumbat(files[i])->SourceExif_Orientation(), turned ? 1 : 6);
    }
}

// A turn that does not end (held here, as a read stuck in a damaged file would hold it) is given
// up when the time limit is up and the list goes on; the turn, once it ends, writes nothing. An
// abort raised while a turn is waited for ends the list at once.
TEST_F(RotateTest, TurnsThatDoNotEndAreGivenUpAndWriteNothing)
{
    const QString other = CopyFromCorpus("exif-samples/jpg/hdr/canon_hdr_NO.jpg", "other.jpg");
    const QString held = CopyFromCorpus("exif-samples/jpg/hdr/canon_hdr_NO.jpg", "held.jpg");
    Browse();
    for (const QString& file : { other, held }) {
        ASSERT_NE(browser->Thumbat(file), nullptr);
        browser->Thumbat(file)->SetSourceExif_Orientation(6);
    }
    const QByteArray before = TestSupport::ReadFile(held);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int ended = 0;
    std::atomic<int> entered { 0 };
    p.BeforeTurn = [&](const QString& file) {
        if (file != held)
            return;
        ++entered;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return release; });
    };
    p.AfterTurn = [&](const QString& file) {
        std::lock_guard<std::mutex> lock(mutex);
        if (file == held)
            ++ended;
        changed.notify_all();
    };
    const auto releaseHeld = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
        changed.wait(lock, [&] { return ended == entered; });
        release = false;
    };

    p.TurnTimeLimit = std::chrono::seconds(5);
    auto reports = p.SH_OP_CorrectImageOrientation_List({ other, held }, true);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Outcome, Processor::eo_Done) << reports[0].Error.toStdString();
    EXPECT_EQ(reports[1].Outcome, Processor::eo_Failed);
    EXPECT_TRUE(reports[1].Error.contains("took too long")) << reports[1].Error.toStdString();
    EXPECT_EQ(browser->Thumbat(held)->SourceExif_Orientation(), 6);
    releaseHeld();
    EXPECT_EQ(TestSupport::ReadFile(held), before);

    // A user's turn, aborted while it is held.
    p.TurnTimeLimit = std::chrono::hours(1);
    TThumbEx* t = browser->Thumbat(held);
    browser->RotateMarkThumb(t, tRmRight);
    p.OnProgress = [&](QObject*, int, const QString&) {
        if (entered == 2)
            p.AbortProcess();
    };
    reports = p.SH_OP_Rotate_List({ t->UniqueID() }, true, true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Outcome, Processor::eo_NotDone);
    EXPECT_EQ(t->RotateMode(), tRmRight);
    releaseHeld();
    EXPECT_EQ(TestSupport::ReadFile(held), before);
}

// A turn held while it flushes its turned file (past the point where the old content was read
// and the new one made) is still given up by the time limit and by an abort: once released it
// renames nothing, and the turned file it wrote beside the picture is gone.
TEST_F(RotateTest, ATurnHeldWhileItFlushesItsTurnedFileIsGivenUpAndLeavesNothing)
{
    const QString held = CopyFromCorpus("exif-samples/jpg/hdr/canon_hdr_NO.jpg", "held.jpg");
    Browse();
    TThumbEx* t = browser->Thumbat(held);
    ASSERT_NE(t, nullptr);
    const QByteArray before = TestSupport::ReadFile(held);

    struct Case
    {
        const char* name;
        bool userTurn; // else a turn upright
        bool abort; // else the time limit
    };
    for (const Case& c : { Case { "upright, time limit", false, false },
                           Case { "user's turn, aborted", true, true } }) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool release = false;
        bool ended = false;
        const Platform::ShellFaultInjector hold(Platform::ShellStep::FsyncFile, 0, 0, [&] {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            // Bounded, so that a list that waits for the held turn fails in place of hanging.
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        });
        p.AfterTurn = [&](const QString&) {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            changed.notify_all();
        };
        const auto isHeld = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return entered && !release;
        };
        p.OnProgress = [&](QObject*, int, const QString&) {
            if (c.abort && isHeld())
                p.AbortProcess();
        };
        p.TurnTimeLimit = c.abort ? std::chrono::milliseconds(std::chrono::hours(1))
                                  : std::chrono::milliseconds(std::chrono::seconds(2));
        Processor::TTB_Shell_EntryReports reports;
        if (c.userTurn) {
            browser->RotateMarkThumb(t, tRmRight);
            reports = p.SH_OP_Rotate_List({ t->UniqueID() }, true, true);
        } else {
            t->SetSourceExif_Orientation(6);
            reports = p.SH_OP_CorrectImageOrientation_List({ held }, true);
        }
        // The list came back while the turn is still held in its flush.
        EXPECT_TRUE(isHeld());
        ASSERT_EQ(reports.size(), 1u);
        if (c.abort) {
            EXPECT_EQ(reports[0].Outcome, Processor::eo_NotDone);
            EXPECT_EQ(t->RotateMode(), tRmRight);
        } else {
            EXPECT_EQ(reports[0].Outcome, Processor::eo_Failed);
            EXPECT_TRUE(reports[0].Error.contains("took too long"))
                << reports[0].Error.toStdString();
            EXPECT_EQ(t->SourceExif_Orientation(), 6);
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            release = true;
            changed.notify_all();
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }));
        }
        EXPECT_EQ(TestSupport::ReadFile(held), before);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { "held.jpg" });
        p.AfterTurn = nullptr;
        p.OnProgress = nullptr;
        browser->RotateMarkThumb(t, TRmNone);
    }
}

TEST_F(RotateTest, AUserTurnOfATaggedPictureFixesTheTagFirstThenTurns)
{
    const QString file = CopyFromCorpus("exif-samples/jpg/hdr/canon_hdr_NO.jpg", "l6.jpg");
    const QImage stored = Small(file);
    SetMTime(file, 1463040000);
    Browse();
    TThumbEx* t = Thumb("l6.jpg");
    ASSERT_NE(t, nullptr);
    browser->RotateMarkThumb(t, tRmRight);

    // The import's form: given thumbs, file times kept.
    auto reports = p.SH_OP_Rotate_List({ t->UniqueID() }, true, true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Outcome, Processor::eo_Done) << reports[0].Error.toStdString();
    EXPECT_EQ(Platform::ReadImageInfo(file).orientation, 1);
    EXPECT_EQ(MTime(file), 1463040000);
    EXPECT_EQ(t->RotateMode(), TRmNone);
    // What the user saw (the stored pixels turned by tag 6) turned a quarter to the right:
    // a half turn of the stored pixels.
    const QImage expected = stored.transformed(QTransform().rotate(180));
    const QImage result = Small(file);
    ASSERT_EQ(result.size(), expected.size());
    EXPECT_GT(TB_ImageSimilarity(result, expected), 0.95);
    EXPECT_LT(TB_ImageSimilarity(result, stored), 0.9); // not a plain turn of the stored pixels
}

TEST_F(RotateTest, ConversionNumbersAClashKeepsEachResolutionAndStaysInStepWithItsList)
{
    ASSERT_TRUE(TestSupport::WriteFile(
        dir + "/photo.jpg", Encoded(Marked(8, 4), Platform::ImageSaveFormat::Jpeg, 300)));
    ASSERT_TRUE(TestSupport::WriteFile(dir + "/photo.png", "an older photo.png"));
    ASSERT_TRUE(TestSupport::WriteFile(dir + "/second.png",
                                       Encoded(Marked(8, 4), Platform::ImageSaveFormat::Png, 72)));
    Browse();

    QStringList returned { "left over" };
    const QStringList list { dir + "/photo.jpg", dir + "/missing.jpg", dir + "/second.png" };
    auto reports = p.SH_OP_SaveListTo(QString(), ".png", list, &returned);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].Outcome, Processor::eo_Done) << reports[0].Error.toStdString();
    EXPECT_EQ(reports[1].Outcome, Processor::eo_Failed);
    EXPECT_EQ(reports[2].Outcome, Processor::eo_Done) << reports[2].Error.toStdString();
    EXPECT_EQ(returned,
              (QStringList { dir + "/photo1.png", dir + "/missing.png", dir + "/second1.png" }));
    EXPECT_EQ(TestSupport::ReadFile(dir + "/photo.png"), "an older photo.png");
    EXPECT_FALSE(QFileInfo::exists(dir + "/missing.png"));
    // SaveParameters never changed: each picture keeps its own resolution.
    EXPECT_NEAR(Platform::ReadImageInfo(dir + "/photo1.png").dpiX, 300, 1);
    EXPECT_NEAR(Platform::ReadImageInfo(dir + "/second1.png").dpiX, 72, 1);
}

TEST_F(RotateTest, AConvertedCopyStandsUprightSinceItCarriesNoOrientationTag)
{
    const QString file = CopyFromCorpus("orientation/Landscape_6.jpg", "l6.jpg");
    const Platform::ImageInfo stored = Platform::ReadImageInfo(file);
    ASSERT_EQ(stored.orientation, 6);
    Browse();
    QStringList returned;
    auto reports = p.SH_OP_SaveListTo(dir + "/missing folder", ".png", { file }, &returned);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Outcome, Processor::eo_Done) << reports[0].Error.toStdString();
    EXPECT_EQ(returned, QStringList { dir + "/l6.png" }); // a missing folder: the entry's own
    const Platform::ImageInfo converted = Platform::ReadImageInfo(dir + "/l6.png");
    EXPECT_EQ(converted.width, stored.height);
    EXPECT_EQ(converted.height, stored.width);
    const auto thumb = [](const QString& path) {
        return Small(path).scaled(180, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    EXPECT_GT(TB_ImageSimilarity(thumb(dir + "/l6.png"),
                                 thumb(TestSupport::CorpusDir() + "/orientation/Landscape_1.jpg")),
              0.9);
}
