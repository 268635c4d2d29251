// Thumb retrieval on pictures, movies, RAW files, folders and pictures handed over, made here or
// taken from the test corpus.

#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "KVRComps_ThumbsBrowser_DB.h"

#include "Imaging.h"
#include "MediaFixtures.h"
#include "Metadata.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

// The canvas is a function-local static, so it is built on first use and outlives the thumbs that
// are given its address. Thumbs made by NewThumb() share it and its pixels are never filled, so no
// check may depend on what it shows.
QImage& Canvas()
{
    static QImage canvas(4, 4, QImage::Format_RGB32);
    return canvas;
}

// The thumb keeps its default off-screen size, and several tests below rely on that being 100: a
// 300 x 200 picture is expected as 100 x 67 and a 240 x 120 one as 100 x 50 without any
// SetSizeOffScreen() call.
std::unique_ptr<TBrowserThumb> NewThumb()
{
    return std::make_unique<TBrowserThumb>(tborig_Auto, &Canvas(), true);
}

// Red grows with x and green with y while blue stays at 90, so neighbouring areas differ. The
// integer division keeps values below 255: with w = 4 the reds are 0, 63, 127 and 191.
QImage Gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        // Fetched anew for each row because QImage pads its lines to a multiple of four bytes, so
        // rows of three-byte pixels need not lie directly behind each other.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            line[3 * x] = uchar(x * 255 / w);
            line[3 * x + 1] = uchar(y * 255 / h);
            line[3 * x + 2] = 90;
        }
    }
    return image;
}

// A PNG whose header is sound and whose pixel data is broken.
bool WriteDamagedPng(const QString& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!Gradient(120, 80).save(&buffer, "PNG"))
        return false;
    // The chunk's type name sits directly before its data, so the first data byte is at idat + 4.
    // The chunks in front of it are left as written.
    const qsizetype idat = bytes.indexOf("IDAT");
    if (idat < 0)
        return false;
    // Overwrites at most 56 bytes, from idat + 4 to idat + 59, and stops 12 bytes before the end
    // of the file, which is the length of the closing IEND chunk.
    for (qsizetype i = idat + 4; i < idat + 60 && i < bytes.size() - 12; ++i)
        bytes[i] = char(0x5a);
    return TestSupport::WriteFile(path, bytes);
}

// Loads a file the way the browser does: found first, then retrieved.
std::unique_ptr<TBrowserThumb> LoadFile(const QString& path, int sizeOffScreen = 100)
{
    auto thumb = NewThumb();
    thumb->SetSizeOffScreen(sizeOffScreen);
    TSearchRec rec;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one. After a failure the load still runs, with
    // whatever the record holds.
    EXPECT_TRUE(TB_FindSearchRec(path, rec)) << path.toStdString();
    // The record has to be handed over before the retrieval: it holds the size and time the file
    // had when found, and a file that no longer matches them does not become cacheable.
    thumb->InitFromSearchRecord(rec, TB_ParentFolder(path));
    thumb->RetrieveFromSourceFile(path);
    return thumb;
}

// Reads just the centre pixel, so the result stands for the whole picture only where that is
// evenly coloured. The image must not be null, since there would be no pixel to read.
int Grey(const QImage& image)
{
    return qGray(image.pixel(image.width() / 2, image.height() / 2));
}

// Answers one HTTP request on a loopback port with the given body, on its own thread.
class OneShotHttpServer
{
public:
    // Once the constructor returns with a port, the socket is already listening, so a client may
    // connect at once; its connection waits in the queue until Serve() accepts it. If a step
    // fails, fPort stays 0 and no thread is started, which callers can test through Port().
    explicit OneShotHttpServer(QByteArray body)
        : fBody(std::move(body))
    {
        fListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, so runs side by side do not collide;
        // getsockname() below reads back which one it was.
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&addr), len) != 0
            || ::listen(fListener, 1) != 0
            || ::getsockname(fListener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        fPort = ntohs(addr.sin_port);
        fThread = std::thread([this] { Serve(); });
    }
    ~OneShotHttpServer()
    {
        // The order matters. The shutdown wakes an accept() that is still waiting because no
        // client came, without which the join would not return. The descriptor is closed after the
        // join, so its number cannot be reused while the thread still works with it.
        if (fListener >= 0)
            ::shutdown(fListener, SHUT_RDWR);
        if (fThread.joinable())
            fThread.join();
        if (fListener >= 0)
            ::close(fListener);
    }
    int Port() const { return fPort; }

private:
    // Runs on fThread and handles one connection, then ends. The request is not interpreted:
    // whatever path is asked for, the answer is the same body.
    void Serve()
    {
        const int client = ::accept(fListener, nullptr, nullptr);
        if (client < 0)
            return;
        char request[4096];
        QByteArray seen;
        // A request may arrive in several pieces, so they are gathered until the blank line that
        // ends the HTTP headers. Searching the gathered bytes also finds an end mark split between
        // two reads.
        while (!seen.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(client, request, sizeof(request), 0);
            if (n <= 0)
                break;
            seen.append(request, n);
        }
        // Content-Length is taken from the body itself, so the client can tell a complete answer;
        // Connection: close announces that the socket is closed after it.
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
            + QByteArray::number(fBody.size()) + "\r\nConnection: close\r\n\r\n" + fBody;
        qsizetype sent = 0;
        // send() may take fewer bytes than offered, so the loop goes on from the first unsent byte
        // until everything is out or the connection fails.
        while (sent < answer.size()) {
            const ssize_t n
                = ::send(client, answer.constData() + sent, size_t(answer.size() - sent), 0);
            if (n <= 0)
                break;
            sent += n;
        }
        ::close(client);
    }

    // Set before the thread starts and destroyed after it is joined, so the thread reads it
    // without a lock.
    QByteArray fBody;
    int fListener = -1;
    // Stays 0 until the socket listens, which marks a server that could not be set up.
    int fPort = 0;
    std::thread fThread;
};

} // namespace

TEST(ThumbRetrieve, LargeJpegShrinksToTheBufferSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.jpg"));
    ASSERT_TRUE(Gradient(4000, 3000).save(path, "JPEG", 85));

    // Passed to the retrieval so that the reader in use can be reached through it from outside; by
    // the time the call returns the entry must be null again, or it would point to a reader that
    // is done.
    TThumb::TLoadingIOSlot slot;
    auto thumb = NewThumb();
    thumb->SetSizeOffScreen(160);
    TSearchRec rec;
    ASSERT_TRUE(TB_FindSearchRec(path, rec));
    thumb->InitFromSearchRecord(rec, dir.path() + QLatin1Char('/'));
    thumb->RetrieveFromSourceFile(path, TTB_Browser_FileFormat(), nullptr, false, &slot);

    // The longer side is brought to 160, a factor of 0.04, so 3000 rows become 120. The source
    // width and height checked below still report the file, not the buffer.
    EXPECT_EQ(thumb->IEBitmap().size(), QSize(160, 120));
    EXPECT_EQ(thumb->IEBitmap().format(), QImage::Format_RGB888);
    EXPECT_EQ(thumb->SourceFileWidth(), 4000);
    EXPECT_EQ(thumb->SourceFileHeight(), 3000);
    EXPECT_EQ(thumb->FileType(), ft_Pic);
    EXPECT_EQ(thumb->SourceType(), st_File);
    EXPECT_TRUE(thumb->Adjourned());
    EXPECT_TRUE(thumb->CanSaveToDB());
    EXPECT_TRUE(thumb->SourceHasIOParams_Basic());
    EXPECT_EQ(thumb->SourceFileSize(), QFileInfo(path).size());
    // The key is built from the path and the size and time in the search record, so the thumb must
    // have kept the record's values for the two to agree.
    EXPECT_EQ(thumb->Unique_Name(), TB_MakeThumbKey(path, rec.Size, rec.Time));
    EXPECT_EQ(slot.IO, nullptr); // the reader is no longer published
    EXPECT_EQ(thumb->DisplayedWidth(), 0u); // no resources: the layout waits for them

    // The full picture for a full-image thumb.
    auto full = LoadFile(path, 160);
    // This thumb has already been loaded once at 160 pixels. Changing the store type and
    // retrieving again must replace the reduced buffer, which shows that the type is taken into
    // account at each retrieval.
    full->SetStoreType(tbstore_FullImage);
    full->RetrieveFromSourceFile(path);
    EXPECT_EQ(full->IEBitmap().size(), QSize(4000, 3000));
}

// 1-pixel black and white stripes (vertical) or a 1-pixel checkerboard.
static QImage FineDetail(int w, int h, bool checkerboard)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, (x + (checkerboard ? y : 0)) % 2 ? Qt::white : Qt::black);
    return image;
}

TEST(ThumbRetrieve, FineDetailShrinksToItsAverageNotToAnAlias)
{
    // Picking every fourth pixel would give plain black or plain white; averaging gives grey.
    QTemporaryDir dir;
    // Both patterns are needed: stripes vary along x alone, while the checkerboard varies in both
    // directions.
    for (const bool checkerboard : { false, true }) {
        SCOPED_TRACE(checkerboard ? "checkerboard" : "stripes");
        const QString path = dir.filePath(checkerboard ? "check.png" : "stripes.png");
        ASSERT_TRUE(FineDetail(400, 300, checkerboard).save(path, "PNG"));
        auto thumb = LoadFile(path, 100);
        const QImage buffer = thumb->IEBitmap();
        ASSERT_EQ(buffer.size(), QSize(100, 75));
        // The limits start reversed, so the first pixel sets both.
        int lo = 255, hi = 0;
        for (int y = 0; y < buffer.height(); ++y)
            for (int x = 0; x < buffer.width(); ++x) {
                const int g = qGray(buffer.pixel(x, y));
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
        // Shrinking 400 x 300 to 100 x 75 maps 4 x 4 source pixels to one, 8 of them white and 8
        // black, with a mean of 127.5. The range from 100 to 155 leaves room for the filter's
        // weights and for the edges, yet excludes both pure colours.
        EXPECT_GE(lo, 100);
        EXPECT_LE(hi, 155);
    }
}

TEST(ThumbRetrieve, OrientationIsKeptAsDecoded)
{
    const QString path = TestSupport::CorpusDir() + QStringLiteral("/orientation/Landscape_6.jpg");
    const Platform::ImageInfo info = Platform::ReadImageInfo(path);
    ASSERT_TRUE(info.ok());
    // Orientation 6 means the picture must be turned by a quarter to be seen upright. These checks
    // on the corpus file come first, so a different file fails here and not in the thumb's checks.
    ASSERT_EQ(info.orientation, 6);
    ASSERT_LT(info.width, info.height); // stored sideways

    auto thumb = LoadFile(path, 160);
    EXPECT_EQ(thumb->SourceExif_Orientation(), 6);
    EXPECT_TRUE(thumb->SourceHasExif());
    EXPECT_EQ(thumb->FileType(), ft_Pic);
    // The buffer stays as decoded: still sideways.
    EXPECT_LT(thumb->IEBitmap().width(), thumb->IEBitmap().height());
    // The height is the longer side of the stored picture, so it is the one that is fitted to 160.
    EXPECT_EQ(thumb->IEBitmap().height(), 160);
}

TEST(ThumbRetrieve, CameraPicturesOfTheCorpus)
{
    const QString path
        = TestSupport::CorpusDir() + QStringLiteral("/exif-samples/jpg/Canon_40D.jpg");
    auto thumb = LoadFile(path, 100);
    EXPECT_EQ(thumb->FileType(), ft_Pic);
    EXPECT_TRUE(thumb->SourceHasExif());
    // A value above zero shows that a date was read from the EXIF data.
    EXPECT_GT(thumb->SourceExifFileDate(), 0.0);
    EXPECT_FALSE(thumb->IsEmpty());
    // Tests the longer side, so the check holds whichever way the picture lies.
    EXPECT_LE(std::max(thumb->IEBitmap().width(), thumb->IEBitmap().height()), 100);
    EXPECT_TRUE(thumb->CanSaveToDB());
    ASSERT_NE(thumb->IOParams(), nullptr);
    EXPECT_TRUE(thumb->SourceHasIOParams_Full());
}

TEST(ThumbRetrieve, EmbeddedPictureServesWhenLargeEnough)
{
    // 640 x 480 with a 160 x 120 EXIF thumbnail: it serves a 100-pixel buffer, not a 400-pixel one.
    const QString path
        = TestSupport::CorpusDir() + QStringLiteral("/exif-samples/jpg/gps/DSCN0010.jpg");
    const Platform::ImageInfo info = Platform::ReadImageInfo(path);
    ASSERT_FALSE(info.exifThumbnail.isEmpty());
    auto small = LoadFile(path, 100);
    EXPECT_TRUE(small->SourceExif_GetThumb());
    // The 160 x 120 thumbnail is reduced by 0.625 to 100 x 75.
    EXPECT_EQ(small->IEBitmap().size(), QSize(100, 75));
    auto larger = LoadFile(path, 400);
    EXPECT_FALSE(larger->SourceExif_GetThumb());
    // 160 pixels cannot fill a 400-pixel buffer, so the main picture is decoded and reduced, again
    // by 0.625: 640 x 480 becomes 400 x 300.
    EXPECT_EQ(larger->IEBitmap().size(), QSize(400, 300));
    EXPECT_EQ(larger->SourceFileWidth(), 640);
}

TEST(ThumbRetrieve, EmbeddedJpegIsTheThumbsCodingWhenTakenUnchanged)
{
    // 640 x 480 with a 160 x 120 EXIF thumbnail of a few KB.
    auto jpeg = [](const QImage& image, int quality) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        return bytes;
    };
    const QImage picture = Gradient(640, 480);
    // The thumbnail has the same 4:3 shape as the picture and is exactly as large as the 160-pixel
    // buffer used first, so it needs no scaling there.
    const QByteArray embedded = jpeg(picture.scaled(160, 120), 80);
    Platform::FileMetadata record;
    ASSERT_TRUE(record.SetExifString(QStringLiteral("Exif.Image.Make"), QStringLiteral("Test")));
    ASSERT_TRUE(record.SetExifThumbnail(embedded));
    QByteArray file;
    ASSERT_TRUE(Platform::WriteMetadata(jpeg(picture, 90), record, true, false, file));
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/with-thumb.jpg");
    ASSERT_TRUE(TestSupport::WriteFile(path, file));

    // Taken as it is: the embedded bytes code exactly the thumb's pixels.
    auto same = LoadFile(path, 160);
    // An ASSERT, because the comparison of coded bytes below means something only if the thumb
    // came from the embedded picture.
    ASSERT_TRUE(same->SourceExif_GetThumb());
    ASSERT_EQ(same->IEBitmap().size(), QSize(160, 120));
    EXPECT_EQ(same->CodedPicture(), embedded);
    // Decoding the kept bytes must give the buffer pixel for pixel, so the coded form can stand in
    // for the buffer without another lossy coding.
    EXPECT_EQ(TThumbsBrowser_DB::DecodeThumb(same->CodedPicture()), same->IEBitmap());

    // Shrunk to a smaller buffer: the bytes no longer code the pixels, and are not kept.
    auto shrunk = LoadFile(path, 100);
    ASSERT_TRUE(shrunk->SourceExif_GetThumb());
    EXPECT_EQ(shrunk->IEBitmap().size(), QSize(100, 75));
    EXPECT_TRUE(shrunk->CodedPicture().isEmpty());
}

TEST(ThumbRetrieve, MovieGivesItsMiddleFrame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.avi"));
    // Nine frames are numbered 0 to 8, so the middle is 9 / 2 = 4. Its grey is expected near 100,
    // and the tolerance of 4 allows for small changes from video coding.
    ASSERT_TRUE(TestSupport::WriteMovie(path, 9));
    auto thumb = LoadFile(path);
    EXPECT_EQ(thumb->FileType(), ft_Video);
    // The frame is smaller than the 100-pixel buffer and keeps its size: thumbs are reduced, not
    // enlarged.
    EXPECT_EQ(thumb->IEBitmap().size(), QSize(64, 48));
    EXPECT_NEAR(Grey(thumb->IEBitmap()), 100, 4); // frame 4 of 0..8
    EXPECT_EQ(thumb->SourceFileWidth(), 64);
    EXPECT_TRUE(thumb->CanSaveToDB());

    // A movie that cannot be opened shows its file-type icon and stays cacheable.
    const QString broken = dir.filePath(QStringLiteral("broken.avi"));
    ASSERT_TRUE(TestSupport::WriteFile(broken, QByteArray("RIFF....AVI junk junk junk")));
    auto failed = LoadFile(broken);
    EXPECT_EQ(failed->FileType(), ft_Other);
    EXPECT_FALSE(failed->IsEmpty());
    EXPECT_TRUE(failed->CanSaveToDB());
    EXPECT_TRUE(failed->Adjourned());
}

TEST(ThumbRetrieve, DamagedPictureGetsItsIconAndStaysCacheable)
{
    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("damaged.png"));
    ASSERT_TRUE(WriteDamagedPng(damaged));
    // The PNG is of a known format but fails while decoding, and its icon may be cached. The
    // unknown file type below gets an icon too, but that one must not be cached; the two cases
    // differ in CanSaveToDB() alone.
    auto thumb = LoadFile(damaged);
    EXPECT_EQ(thumb->FileType(), ft_Other);
    EXPECT_FALSE(thumb->IsEmpty());
    EXPECT_TRUE(thumb->CanSaveToDB());
    EXPECT_TRUE(thumb->Adjourned());

    // A file no reader knows: its icon, not cacheable.
    const QString other = dir.filePath(QStringLiteral("notes.xyz"));
    ASSERT_TRUE(TestSupport::WriteFile(other, QByteArray("just text")));
    auto icon = LoadFile(other);
    EXPECT_EQ(icon->FileType(), ft_Other);
    EXPECT_FALSE(icon->IsEmpty());
    EXPECT_FALSE(icon->CanSaveToDB());

    // Broken files of the corpus never crash and always end loaded.
    const QDir invalid(TestSupport::CorpusDir() + QStringLiteral("/exif-samples/jpg/invalid"));
    // What these files yield is left open, picture or icon. The loop asks only that loading comes
    // to an end and leaves something to show.
    for (const QString& name : invalid.entryList({ QStringLiteral("*.jpg") }, QDir::Files)) {
        auto loaded = LoadFile(invalid.filePath(name));
        EXPECT_TRUE(loaded->Adjourned()) << name.toStdString();
        EXPECT_FALSE(loaded->IsEmpty()) << name.toStdString();
    }
}

TEST(ThumbRetrieve, FileChangedDuringTheReadIsNotCacheable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    ASSERT_TRUE(Gradient(300, 200).save(path, "JPEG"));
    auto thumb = NewThumb();
    TSearchRec rec;
    ASSERT_TRUE(TB_FindSearchRec(path, rec));
    // The record is taken from the first version of the file, and the rewrite must come after
    // this, since the mismatch between record and file is what the test is about.
    thumb->InitFromSearchRecord(rec, dir.path() + QLatin1Char('/'));
    // The file is rewritten after it was found.
    ASSERT_TRUE(Gradient(300, 200).save(path, "PNG"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Moving the time back by an hour makes it differ clearly from the recorded one, even where
    // both writes fall within the same tick of the file system's clock. QFile needs the file open
    // to set its time.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    file.close();
    thumb->RetrieveFromSourceFile(path);
    EXPECT_TRUE(thumb->Adjourned());
    // The picture is still loaded and shown. It is just kept out of the database, where it would
    // be stored under the size and time of the earlier version.
    EXPECT_FALSE(thumb->CanSaveToDB());
}

TEST(ThumbRetrieve, RawGivesItsEmbeddedPreview)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shot.DNG"));
    ASSERT_TRUE(TestSupport::WriteDng(path, true));
    auto thumb = LoadFile(path);
    EXPECT_EQ(thumb->FileType(), ft_Pic);
    // The size and the grey near 200 identify the embedded preview as the source of the buffer,
    // while the file width of 64 below still describes the RAW picture.
    EXPECT_EQ(thumb->IEBitmap().size(), QSize(16, 12));
    EXPECT_NEAR(Grey(thumb->IEBitmap()), 200, 2);
    EXPECT_EQ(thumb->SourceFileWidth(), 64);
    EXPECT_TRUE(thumb->CanSaveToDB());
}

TEST(ThumbRetrieve, FoldersAndTheWayUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("other")));
    // Shared by the three thumbs through a pointer and filled by the first of them. It is declared
    // before them, so it is destroyed after them.
    TTB_GraphicResources resources;
    QImage up(20, 16, QImage::Format_RGB888);
    up.fill(Qt::yellow);
    resources.AssignResource(up, gr_FolderUp);

    // Without a folder picture the folder's icon is fetched and kept for the next folders.
    auto folder = NewThumb();
    folder->SetResources(&resources);
    folder->RetrieveFromSourceFile(dir.filePath(QStringLiteral("sub")));
    EXPECT_EQ(folder->SourceType(), st_Folder);
    EXPECT_EQ(folder->FileType(), ft_Other);
    EXPECT_FALSE(folder->IsEmpty());
    EXPECT_FALSE(folder->CanSaveToDB());
    EXPECT_TRUE(resources.HasResource(gr_FolderNormal));

    QImage mine(30, 30, QImage::Format_RGB888);
    mine.fill(Qt::magenta);
    // Replaces the icon that the first thumb stored. The second folder must then show this
    // picture, which proves that the shared resource is used before any icon is fetched.
    resources.AssignResource(mine, gr_FolderNormal);
    auto second = NewThumb();
    second->SetResources(&resources);
    second->RetrieveFromSourceFile(dir.filePath(QStringLiteral("other")));
    EXPECT_EQ(second->IEBitmap().pixelColor(5, 5), QColor(Qt::magenta));

    auto nav = NewThumb();
    nav->SetResources(&resources);
    // Smaller than the 20 x 16 picture on purpose, so that a reduction would show in the size.
    nav->SetSizeOffScreen(8);
    TSearchRec rec;
    // The name \"..\" together with the directory attribute makes this a navigation entry,
    // st_FolderNav, rather than an ordinary folder.
    rec.Name = QStringLiteral("..");
    rec.Attr = faDirectory;
    rec.Size = 0;
    nav->InitFromSearchRecord(rec, dir.path() + QLatin1Char('/'));
    nav->RetrieveFromSourceFile(nav->SourceFileName());
    EXPECT_EQ(nav->SourceType(), st_FolderNav);
    EXPECT_EQ(nav->IEBitmap().size(), QSize(20, 16)); // the way up is never shrunk
    EXPECT_FALSE(nav->CanSaveToDB());
}

TEST(ThumbRetrieve, MissingFileChangesNothing)
{
    auto thumb = NewThumb();
    // A path that is not found must leave the thumb as it was: not marked as loaded and without a
    // file name. The same thumb is then used with an empty name, so the second check also covers
    // the state left by the first call.
    thumb->RetrieveFromSourceFile(QStringLiteral("/nonexistent/folder/x.jpg"));
    EXPECT_FALSE(thumb->Adjourned());
    EXPECT_TRUE(thumb->SourceFileName().isEmpty());
    thumb->RetrieveFromSourceFile(QString());
    EXPECT_FALSE(thumb->Adjourned());
}

TEST(ThumbRetrieve, ExternalReaderDecidesCacheability)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pic.cust"));
    ASSERT_TRUE(TestSupport::WriteFile(path, QByteArray("custom")));
    std::mutex readingLock;
    int calls = 0;
    auto reader = [&](bool& canSave, QImage& bitmap, const QString& name, int) {
        ++calls;
        EXPECT_EQ(name, path);
        bool free = false; // asked from another thread: is the reading lock held?
        // The probe needs a thread of its own: calling try_lock() on a std::mutex that the calling
        // thread already holds is undefined. Joining it before reading the flag makes the plain
        // bool sufficient.
        std::thread probe([&] {
            free = readingLock.try_lock();
            if (free)
                readingLock.unlock();
        });
        probe.join();
        EXPECT_FALSE(free);
        bitmap = Gradient(300, 200);
        // The reader succeeds but forbids caching, and its word must count although the picture
        // itself is good.
        canSave = false;
        return true;
    };
    auto thumb = NewThumb();
    TSearchRec rec;
    ASSERT_TRUE(TB_FindSearchRec(path, rec));
    thumb->InitFromSearchRecord(rec, dir.path() + QLatin1Char('/'));
    thumb->RetrieveFromSourceFile_EX(path, reader, &readingLock, true);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(thumb->FileType(), ft_Pic);
    // 300 x 200 is fitted to the default of 100: 200 / 3 = 66.7, rounded to 67. The external
    // reader's picture is therefore reduced like any other.
    EXPECT_EQ(thumb->IEBitmap().size(), QSize(100, 67));
    EXPECT_FALSE(thumb->CanSaveToDB());

    auto failing = NewThumb();
    failing->InitFromSearchRecord(rec, dir.path() + QLatin1Char('/'));
    // The opposite case: the reader allows caching but reports failure, so the permission must be
    // ignored and the icon shown. It also runs without a reading lock.
    failing->RetrieveFromSourceFile_EX(
        path,
        [](bool& canSave, QImage&, const QString&, int) {
            canSave = true;
            return false;
        },
        nullptr, false);
    EXPECT_EQ(failing->FileType(), ft_Other);
    EXPECT_FALSE(failing->CanSaveToDB());
}

TEST(ThumbRetrieve, BitmapsAndStreamsHandedOver)
{
    struct Case
    {
        QSize picture;
        int sizeOffScreen, offW, offH;
        QSize want;
    };
    // A side of -1 leaves the box square at sizeOffScreen. Pictures that fit are not enlarged (100
    // x 50 stays), larger ones keep their shape, and a box with its own width and height is filled
    // exactly: 4000 x 3000 becomes 200 x 50, with the proportions given up.
    const Case cases[] = {
        { QSize(4000, 3000), 160, -1, -1, QSize(160, 120) },
        { QSize(100, 50), 160, -1, -1, QSize(100, 50) },
        { QSize(500, 500), 160, -1, -1, QSize(160, 160) },
        { QSize(3000, 4000), 160, -1, -1, QSize(120, 160) },
        { QSize(4000, 3000), 160, 200, 50, QSize(200, 50) },
        { QSize(333, 100), 100, -1, -1, QSize(100, 30) }, // 30.03
        { QSize(400, 100), 50, -1, -1, QSize(50, 12) }, // 12.5 rounds to even
    };
    for (const Case& c : cases) {
        auto thumb = NewThumb();
        thumb->SetSizeOffScreen(c.sizeOffScreen);
        // Width and height are set after the common size, so that they replace it.
        if (c.offW > 0) {
            thumb->SetSizeOffScreenW(c.offW);
            thumb->SetSizeOffScreenH(c.offH);
        }
        int loaded = 0;
        thumb->OnPictureLoaded = [&](TThumb*) { ++loaded; };
        const TDateTime before = Platform::Now();
        thumb->RetrieveFromBitmap(Gradient(c.picture.width(), c.picture.height()));
        EXPECT_EQ(thumb->IEBitmap().size(), c.want)
            << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(thumb->SourceType(), st_General);
        EXPECT_EQ(thumb->SourceFileWidth(), c.want.width());
        // There is no file behind a handed-over picture, so its source values describe the reduced
        // buffer at three bytes per pixel: 160 x 120 gives 57600.
        EXPECT_EQ(thumb->SourceFileSize(), qint64(c.want.width()) * c.want.height() * 3);
        EXPECT_GE(thumb->SourceFileDate(), before);
        EXPECT_FALSE(thumb->CanSaveToDB());
        EXPECT_TRUE(thumb->Adjourned());
        EXPECT_EQ(loaded, 1);
    }

    // The host may keep a loaded picture at its size.
    auto kept = NewThumb();
    // The callback gets the resize flag by reference, and clearing it stops the reduction to 100 x
    // 75 that the default size would bring.
    kept->OnBufferLoaded = [](TThumb*, int, int, bool& resize, int&, int&) { resize = false; };
    kept->RetrieveFromBitmap(Gradient(400, 300));
    EXPECT_EQ(kept->IEBitmap().size(), QSize(400, 300));

    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Gradient(240, 120).save(&out, "PNG"));
    // A second buffer over the same bytes starts reading at position 0, whereas the writing one
    // stands at the end.
    QBuffer in(&png);
    in.open(QIODevice::ReadOnly);
    auto streamed = NewThumb();
    streamed->RetrieveFromStream(&in);
    EXPECT_EQ(streamed->IEBitmap().size(), QSize(100, 50));
    EXPECT_FALSE(streamed->CanSaveToDB());

    auto nothing = NewThumb();
    // A null stream and a null image must both be ignored, so that after the two calls the thumb
    // still counts as not loaded.
    nothing->RetrieveFromStream(nullptr);
    nothing->RetrieveFromBitmap(QImage());
    EXPECT_FALSE(nothing->Adjourned());
}

TEST(ThumbRetrieve, InternetPictureFromItsUrlRecord)
{
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Gradient(240, 120).save(&out, "PNG"));
    // Answers a single connection, so the thumb has to get its picture with one request; a second
    // one would find nobody to serve it.
    OneShotHttpServer server(png);
    ASSERT_GT(server.Port(), 0);

    auto thumb = NewThumb();
    thumb->SetSourceType(st_URL);
    TSearchRec rec;
    rec.Name = QStringLiteral("pic.png");
    // The attribute marks the record as a web address, so no file on disk is looked up; folder and
    // name together give the address to fetch.
    rec.Attr = faUrlRecord;
    const QString folder = QStringLiteral("http://127.0.0.1:%1/dir/").arg(server.Port());
    thumb->InitFromSearchRecord(rec, folder);
    thumb->RetrieveFromSourceFile(thumb->SourceFileName());
    EXPECT_EQ(thumb->SourceType(), st_URL);
    EXPECT_EQ(thumb->FileType(), ft_Pic);
    EXPECT_EQ(thumb->IEBitmap().size(), QSize(100, 50));
    // Unlike a handed-over bitmap, a downloaded picture reports its original width, not that of
    // the reduced buffer, and it may be cached.
    EXPECT_EQ(thumb->SourceFileWidth(), 240);
    EXPECT_EQ(thumb->SourceFileNameShort(), QStringLiteral("pic.png"));
    EXPECT_EQ(thumb->SourceFilePath(), folder);
    EXPECT_TRUE(thumb->CanSaveToDB());
    EXPECT_TRUE(thumb->Adjourned());
}

TEST(ThumbRetrieve, UnreachableUrlEndsAsAGeneralThumb)
{
    auto thumb = NewThumb();
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once and no outside network is needed.
    thumb->RetrieveFromUrl(QStringLiteral("http://127.0.0.1:1/pic.jpg"));
    EXPECT_EQ(thumb->SourceType(), st_General);
    EXPECT_EQ(thumb->SourceFileName(), QStringLiteral("http://127.0.0.1:1/pic.jpg"));
    // A failed download still ends the loading, so the thumb is not left waiting. It keeps the
    // address as its name, has no picture and falls back to the general source type.
    EXPECT_TRUE(thumb->Adjourned());
    EXPECT_TRUE(thumb->IsEmpty());
}
