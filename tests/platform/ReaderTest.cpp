// Reading apart: which reads go to the helper processes, and what becomes of a helper that runs
// past its time limit, is cancelled, dies or lies in its answer; the rights a helper keeps; the
// pool shared by several threads. Real helpers (the built CV_reader), real files.

#include "Imaging.h"
#include "Metadata.h"
#include "Reader.h"

#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

using namespace Platform;
using namespace std::chrono_literals;

namespace {

// A picture of four coloured quarters, so that a wrong row or channel order shows.
QImage Quarters(int w = 40, int h = 30)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y,
                                x < w / 2 ? (y < h / 2 ? Qt::red : Qt::green)
                                          : (y < h / 2 ? Qt::blue : Qt::white));
    return image;
}

QString Save(const QTemporaryDir& dir, const QString& name, const char* format)
{
    const QString path = dir.filePath(name);
    QImageWriter writer(path, format);
    writer.setQuality(100);
    EXPECT_TRUE(writer.write(Quarters())) << name.toStdString();
    return path;
}

bool Alive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Sets the test hook and the time limit for one test, and puts both back at its end.
class ReaderSetting
{
public:
    explicit ReaderSetting(std::function<ReaderTestHook(const QString&)> hook,
                           std::chrono::milliseconds limit = DefaultReaderTimeLimit)
    {
        SetReaderTestHook(std::move(hook));
        SetReaderTimeLimit(limit);
    }
    ~ReaderSetting()
    {
        SetReaderTestHook({});
        SetReaderTimeLimit(DefaultReaderTimeLimit);
    }
    ReaderSetting(const ReaderSetting&) = delete;
    ReaderSetting& operator=(const ReaderSetting&) = delete;
};

// Every field of every element, the items' elements too.
void ExpectSameTags(const std::vector<DicomTag>& got, const std::vector<DicomTag>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].key.toStdString());
        EXPECT_EQ(got[i].key, expected[i].key);
        EXPECT_EQ(got[i].description, expected[i].description);
        EXPECT_EQ(got[i].value, expected[i].value);
        EXPECT_EQ(got[i].deprecated, expected[i].deprecated);
        EXPECT_EQ(got[i].proprietary, expected[i].proprietary);
        ExpectSameTags(got[i].children, expected[i].children);
    }
}

bool SameColourAt(const QImage& image, int x, int y, QColor expected)
{
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - expected.red()) < 24 && std::abs(c.green() - expected.green()) < 24
        && std::abs(c.blue() - expected.blue()) < 24;
}

} // namespace

TEST(Reader, PluginFormatsAndRawFilesAreReadApartTheFastFormatsHere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        QString path;
        bool apart;
    };
    const QString dng = dir.filePath(QStringLiteral("camera.dng"));
    ASSERT_TRUE(TestSupport::WriteDng(dng, true));
    const std::vector<Case> cases = {
        { Save(dir, QStringLiteral("p.bmp"), "bmp"), true },
        { Save(dir, QStringLiteral("p.webp"), "webp"), true },
        { dng, true },
        { Save(dir, QStringLiteral("p.jpg"), "jpg"), false },
        { Save(dir, QStringLiteral("p.png"), "png"), false },
        { Save(dir, QStringLiteral("p.tif"), "tiff"), false },
    };

    // Read normally, each gives its picture, through a helper or not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ImageInfo info = ReadImageInfo(c.path);
        EXPECT_TRUE(info.ok()) << info.error.toStdString();
        const DecodeResult decoded = DecodeImage(c.path);
        ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
        if (c.path != dng) {
            EXPECT_EQ(info.width, 40);
            EXPECT_EQ(decoded.image.size(), QSize(40, 30));
            EXPECT_TRUE(SameColourAt(decoded.image, 5, 5, Qt::red));
            EXPECT_TRUE(SameColourAt(decoded.image, 35, 5, Qt::blue));
            EXPECT_TRUE(SameColourAt(decoded.image, 5, 25, Qt::green));
            const DecodeResult fromBytes = DecodeImageData(TestSupport::ReadFile(c.path));
            EXPECT_EQ(fromBytes.image, decoded.image);
        } else {
            EXPECT_TRUE(decoded.fromEmbeddedPreview);
            EXPECT_EQ(decoded.image.size(), QSize(16, 12));
            EXPECT_EQ(decoded.fullWidth, 64);
        }
    }

    // With every helper dying on its read, what is read apart fails and the rest still reads.
    ReaderSetting dying([](const QString&) { return ReaderTestHook::Abort; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ReadImageInfo(c.path).ok(), !c.apart);
        EXPECT_EQ(DecodeImage(c.path).ok(), !c.apart);
        if (c.path != dng) {
            EXPECT_EQ(DecodeImageData(TestSupport::ReadFile(c.path)).ok(), !c.apart);
        }
    }
    // Bytes nobody reads fail here, without a helper.
    const int started = ReaderPoolStateNow().started;
    EXPECT_FALSE(DecodeImageData(QByteArray()).ok());
    EXPECT_EQ(ReaderPoolStateNow().started, started);
}

// DCMTK reads DICOM files only in the helpers: a file and its bytes give there the elements that
// DCMTK gives here, and a dying helper fails the read without touching this process.
TEST(Reader, DicomFilesAreReadApartWithTheElementsDcmtkGives)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray bytes = TestSupport::MakeDicom();
    const QString path = dir.filePath(QStringLiteral("scan.dcm"));
    ASSERT_TRUE(TestSupport::WriteFile(path, bytes));
    std::vector<DicomTag> here;
    ASSERT_TRUE(ReadDicomFile(path, here));
    ASSERT_GE(here.size(), 7u);

    const int started = ReaderPoolStateNow().started;
    FileMetadata fromFile, fromBytes;
    QString error;
    ASSERT_TRUE(ReadMetadataFromFile(path, fromFile, &error)) << error.toStdString();
    ASSERT_TRUE(ReadMetadata(bytes, fromBytes, &error)) << error.toStdString();
    EXPECT_EQ(fromFile.ImageType(), MetadataImageType::Dicom);
    ExpectSameTags(fromFile.DicomTags(), here);
    ExpectSameTags(fromBytes.DicomTags(), here);
    EXPECT_TRUE(ReaderPoolStateNow().started > started || !ReaderPoolStateNow().live.empty());

    // What DCMTK refuses is refused with its reason; a helper that dies fails the read.
    std::vector<DicomTag> none;
    QString refusedHere, refusedApart;
    const QByteArray cut = bytes.left(140);
    const bool readHere = ReadDicomBytes(cut, none, &refusedHere);
    FileMetadata cutRead;
    EXPECT_EQ(ReadMetadata(cut, cutRead, &refusedApart), readHere);
    if (!readHere) {
        EXPECT_EQ(refusedApart, refusedHere);
    }
    ReaderSetting dying([](const QString&) { return ReaderTestHook::Abort; });
    FileMetadata failed;
    error.clear();
    EXPECT_FALSE(ReadMetadataFromFile(path, failed, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(failed.HasDicom());
}

TEST(Reader, ARawDecodeApartReportsItsProgress)
{
    QTemporaryDir dir;
    const QString dng = dir.filePath(QStringLiteral("plain.dng"));
    ASSERT_TRUE(TestSupport::WriteDng(dng, false));
    std::vector<int> steps;
    DecodeOptions options;
    options.progress = [&steps](int percent) { steps.push_back(percent); };
    const DecodeResult decoded = DecodeImage(dng, options);
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    EXPECT_EQ(decoded.image.size(), QSize(32, 24)); // half size
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
}

TEST(Reader, AHelperPastItsLimitOrCancelledOrDeadIsGoneAndTheNextReadWorks)
{
    QTemporaryDir dir;
    const QString good = Save(dir, QStringLiteral("good.bmp"), "bmp");
    std::atomic<bool> cancel { false };
    struct Case
    {
        const char* name;
        ReaderTestHook hook;
        bool cancelOnSend;
        QString error;
    };
    const std::vector<Case> cases = {
        { "hang.bmp", ReaderTestHook::Hang, false,
          QStringLiteral("The picture could not be read within the time limit.") },
        { "cancel.bmp", ReaderTestHook::Hang, true, ImagingCancelledError() },
        { "abort.bmp", ReaderTestHook::Abort, false,
          QStringLiteral("The reader stopped on this picture.") },
        { "lie.bmp", ReaderTestHook::Lie, false, QStringLiteral("The reader's answer was damaged.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bad = Save(dir, QString::fromLatin1(c.name), "bmp");
        ReaderSetting setting(
            [&](const QString& path) {
                if (path != bad)
                    return ReaderTestHook::None;
                if (c.cancelOnSend)
                    cancel = true;
                return c.hook;
            },
            300ms);
        cancel = false;
        // A warm helper takes the bad read: the one that answered the good read before it.
        ASSERT_TRUE(DecodeImage(good).ok());
        const std::vector<pid_t> before = ReaderPoolStateNow().live;
        ASSERT_FALSE(before.empty());

        DecodeOptions options;
        options.cancel = &cancel;
        const auto started = std::chrono::steady_clock::now();
        const DecodeResult failed = DecodeImage(bad, options);
        EXPECT_FALSE(failed.ok());
        EXPECT_EQ(failed.error, c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

        // The helper that took it is gone, none is left reading, and the next read works.
        const ReaderPoolState after = ReaderPoolStateNow();
        ASSERT_FALSE(after.failed.empty());
        const pid_t killed = after.failed.back();
        EXPECT_NE(std::find(before.begin(), before.end(), killed), before.end());
        EXPECT_FALSE(Alive(killed));
        EXPECT_EQ(std::find(after.live.begin(), after.live.end(), killed), after.live.end());
        const DecodeResult next = DecodeImage(good);
        EXPECT_TRUE(next.ok()) << next.error.toStdString();

        // The same for the file's parameters, and a warm helper after it.
        const size_t failedBefore = after.failed.size();
        EXPECT_FALSE(ReadImageInfo(bad).ok());
        EXPECT_EQ(ReaderPoolStateNow().failed.size(), failedBefore + 1);
        EXPECT_TRUE(ReadImageInfo(good).ok());
    }
}

TEST(Reader, ThreadsShareThePoolAndIdleHelpersAreUsedAgain)
{
    QTemporaryDir dir;
    const QString bmp = Save(dir, QStringLiteral("p.bmp"), "bmp");
    const QImage expected = DecodeImage(bmp).image;
    ASSERT_FALSE(expected.isNull());

    // One thread after another: the warm helper serves them all.
    const int startedBefore = ReaderPoolStateNow().started;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(DecodeImage(bmp).image, expected);
    EXPECT_EQ(ReaderPoolStateNow().started, startedBefore);

    // Several threads at once each borrow a helper of their own.
    constexpr int threads = 4;
    std::atomic<int> right { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                right += DecodeImage(bmp).image == expected;
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(right.load(), threads * 10);
    EXPECT_LE(ReaderPoolStateNow().live.size(), size_t(threads + 1));
}

TEST(Reader, AHelperKeepsNoNetworkNoWritesAndABoundedAddressSpace)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kept.txt"));
    ASSERT_TRUE(TestSupport::WriteFile(file, "unchanged"));
    const ReaderRights rights = ProbeReaderRights(file);
    ASSERT_TRUE(rights.answered);
    EXPECT_TRUE(rights.readAllowed);
    EXPECT_EQ(TestSupport::ReadFile(file), QByteArray("unchanged"));
    if (rights.filter) {
        EXPECT_TRUE(rights.socketRefused);
        EXPECT_TRUE(rights.writeRefused);
    } else {
        std::printf("the system refused the helper's call filter here\n");
    }

    // The limit as the system holds it for a live helper.
    const std::vector<pid_t> live = ReaderPoolStateNow().live;
    ASSERT_FALSE(live.empty());
    const QByteArray limits
        = TestSupport::ReadFile(QStringLiteral("/proc/%1/limits").arg(live.front()));
    if (!rights.addressLimit)
        GTEST_SKIP() << "no address-space limit in this build (sanitizers)";
    const QByteArray expected = QByteArray::number(ReaderAddressSpaceLimit);
    bool found = false;
    for (const QByteArray& line : limits.split('\n')) {
        if (line.startsWith("Max address space")) {
            found = true;
            EXPECT_TRUE(line.contains(expected)) << line.toStdString();
        }
    }
    EXPECT_TRUE(found);
}
