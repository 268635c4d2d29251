/*
 * Drives the thumb cache on real SQLite files and checks the outcome both through the cache and
 * through separate connections. The fixture gives each of its tests a temporary folder, and
 * NewCache sets folder, table name and active flag before Start makes or opens the files. A record
 * travels as a TTB_DB_ThumbValues whose Unique_Name is the key. An existence check leaves a cursor
 * that a following edit or read without seek uses, so such calls must stay together in one
 * session. Loading sessions write in batches, which have to be committed before another connection
 * can see their records.
 */
#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_LoadThread.h"

#include "Db.h"
#include "TestSupport.h"
#include "UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

using Platform::DbConnection;
using Platform::DbOpenMode;
using Platform::DbStatement;

namespace {

// Serves as the name of the SQL table and as the stem of both file names. SQL texts in the tests
// spell the name out, so they have to change together with it.
const QString Table = QStringLiteral("CV_DB");

// A single flat colour loses little in JPEG coding, so a picture read back can be compared by one
// pixel within a small tolerance.
QImage TestPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(200, 60, 30));
    return image;
}

// Builds the same record for the same name each time. The key does not depend on sizeOffScreen, so
// a test can store a picture of 100 and look it up for 160, or rebuild the key by
// Values(name).Unique_Name.
TTB_DB_ThumbValues Values(const QString& fileName, int sizeOffScreen = 160)
{
    TTB_DB_ThumbValues v;
    v.SourceFileName = fileName;
    // Keeps the trailing slash: "/p/a.jpg" gives "/p/". A name without a slash would give an empty
    // path, as lastIndexOf returns -1.
    v.SourceFilePath = fileName.left(fileName.lastIndexOf(u'/') + 1);
    v.SourceFileDate = 45000.5;
    v.SourceFileSize = 5'000'000'000LL; // beyond 32 bits
    // The key joins name, a date text and size, here "/p/a.jpg16/03/2023 12:00:005000000000". The
    // date text is a constant and is not computed from SourceFileDate, so changing that field does
    // not change the key.
    v.Unique_Name
        = fileName + QStringLiteral("16/03/2023 12:00:00") + QString::number(v.SourceFileSize);
    v.SourceExifFileDate = 44999.25;
    v.SourceExif_XPTitle = QStringLiteral("Title");
    v.SourceExif_XPAuthor = QStringLiteral("Author");
    v.SourceExif_XPComments = QStringLiteral("Comments");
    v.SourceExif_Orientation = 6;
    v.Keywords = QStringLiteral("sea;sun");
    v.Rating = 4;
    v.TopTitle = QStringLiteral("top");
    v.BottomTitle = QStringLiteral("bottom");
    v.SourceHasExif = true;
    v.SourceHasXMP = true;
    v.SourceFileRes = 300;
    v.SourceFileWidth = 4000;
    v.SourceFileHeight = 3000;
    v.SizeOffScreen = sizeOffScreen;
    // Pictures are 4:3: a size of 160 gives 160 x 120, and 100 gives 100 x 75.
    v.Buffer = TestPicture(sizeOffScreen, sizeOffScreen * 3 / 4);
    return v;
}

// Runs one SQL statement without parameters on a cache file (for fixtures and checks).
void Exec(const QString& file, const QString& sql)
{
    // The connection is local and closes on return, so a fixture's change is finished before the
    // cache opens the file. The create mode lets a test build files that do not exist yet. A
    // failed ASSERT leaves this function only; the calling test goes on.
    DbConnection db;
    ASSERT_TRUE(db.Open(file, DbOpenMode::ReadWriteCreate, 1000).IsOk()) << file.toStdString();
    const auto status = db.Exec(sql);
    ASSERT_TRUE(status.IsOk()) << sql.toStdString() << ": " << status.Message().toStdString();
}

// Returns the first row as texts, with SQL NULL as an invalid QVariant, which is why the tests
// compare numbers with strings such as "5". An empty list means that the file did not open, the
// statement failed or there was no row.
QVariantList FirstRow(const QString& file, const QString& sql)
{
    DbConnection db;
    // Opened without the create mode, so that a check on a missing file does not bring it into
    // being.
    if (!db.Open(file, DbOpenMode::ReadWrite, 1000).IsOk())
        return {};
    DbStatement q = db.Prepare(sql);
    if (q.Step() != DbStatement::Row)
        return {};
    QVariantList row;
    for (int i = 0; i < q.ColumnCount(); ++i)
        row << (q.IsNull(i) ? QVariant() : QVariant(q.Text(i)));
    return row;
}

// Overwrites the start of every page after the first of a database file (its header and its
// schema on page 1 stay sound), so that the damage shows only once a record is touched.
void GarblePagesAfterTheFirst(const QString& file)
{
    // In write-ahead mode newer pages may sit in the -wal file and would hide the damage done to
    // the main file. The cache must therefore have been closed before this call.
    ASSERT_FALSE(QFileInfo::exists(file + "-wal")) << "the journal still holds pages";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray header = f.read(100);
    ASSERT_EQ(header.size(), 100);
    // SQLite stores the page size big-endian at offset 16 of its 100-byte header: bytes 10 00
    // (hex) give 4096. The uchar casts prevent sign extension of bytes above 127. A size of 65536
    // is stored as 1 and would be stopped by the next check.
    const int pageSize = (uchar(header[16]) << 8) | uchar(header[17]);
    ASSERT_GE(pageSize, 512);
    ASSERT_GT(f.size(), pageSize * 2);
    // Starts at offset pageSize, the second page. Sixteen bytes cover the header of a b-tree page,
    // and the file keeps its length, so opening it finds nothing wrong.
    for (qint64 page = pageSize; page < f.size(); page += pageSize) {
        ASSERT_TRUE(f.seek(page));
        ASSERT_EQ(f.write(QByteArray(16, '\xa5')), 16);
    }
}

// Makes a file immutable (not even root may write it) while the object lives; false when the file
// system or the process cannot.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString& file)
        : m_fd(::open(QFile::encodeName(file).constData(), O_RDONLY))
    {
        int flags = 0;
        // The steps are chained so that m_set becomes true only if opening, reading and setting
        // all succeed. The present flags are read first and the new bit is added to them, so the
        // file's other attributes are kept. A read-only descriptor is used because only ioctl
        // works on it.
        m_set = m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0
            && (flags |= FS_IMMUTABLE_FL, ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    // Reads the flags again and clears just the one bit. While the bit is set the file cannot be
    // deleted either, so the temporary folder could not be removed without this step.
    ~ImmutableFile()
    {
        int flags = 0;
        if (m_set && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            (void)::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        // The descriptor may be open although the flag could not be set, so closing depends on
        // m_fd and not on m_set.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time and lift the flag while the first
    // object still relies on it.
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool IsSet() const { return m_set; }

private:
    int m_fd;
    bool m_set = false;
};

// Caches are locals of the test bodies and m_dir is a member, so they are closed before the folder
// is removed. Several caches may be opened one after the other on the same folder to test a
// restart.
class ThumbCacheTest : public ::testing::Test
{
protected:
    std::shared_ptr<TThumbsBrowser_DB> NewCache(bool active = true)
    {
        // Held by shared_ptr so that a thread's lambda can keep the cache alive. The setters come
        // first: before Start they just store their values, and Start then opens the files once
        // with the final settings.
        auto cache = std::make_shared<TThumbsBrowser_DB>();
        EXPECT_TRUE(cache->SetDBLocation(m_dir.path()));
        EXPECT_TRUE(cache->SetDBTableName(Table));
        EXPECT_TRUE(cache->SetDBActive(active));
        EXPECT_TRUE(cache->Start()) << cache->LastError().toStdString();
        return cache;
    }
    QString TableFile() const { return m_dir.filePath(Table + ".nx1"); }
    QString DictFile() const { return m_dir.filePath(Table + "_Dict.nx1"); }
    // Reads the length of the stored layout and not the blob, as the tests need to know only that
    // one is there. The result is an empty list when the file, the table or the row is missing.
    QVariantList KindRecord() const
    {
        return FirstRow(DictFile(), "SELECT DBKind, DBVersion, length(Dictionary) FROM CV_DB_Dict");
    }
    // Counts through a connection of its own, so records still waiting in a loading session's
    // uncommitted batch are not included. -1 tells a failed query from an empty table.
    int RecordCount() const
    {
        const QVariantList row = FirstRow(TableFile(), "SELECT count(*) FROM CV_DB");
        return row.isEmpty() ? -1 : row[0].toInt();
    }

    QTemporaryDir m_dir;
};

// ---- Files, kind record, versions
// ----------------------------------------------------------------

TEST_F(ThumbCacheTest, EmptyFolderGetsBothFilesAndTheKindRecord)
{
    auto cache = NewCache();
    EXPECT_TRUE(cache->DBActive());
    EXPECT_EQ(cache->TableFileName(), TableFile());
    EXPECT_TRUE(QFileInfo(TableFile()).isFile());
    EXPECT_TRUE(QFileInfo(DictFile()).isFile());
    const QVariantList kind = KindRecord();
    ASSERT_EQ(kind.size(), 3);
    EXPECT_EQ(kind[0].toString(), QStringLiteral("TThumbBrowser DB"));
    EXPECT_DOUBLE_EQ(kind[1].toDouble(), 3.0);
    EXPECT_GT(kind[2].toInt(), 0); // the stored layout

    // The table has the thirty fields in their order and the key index.
    DbConnection db;
    ASSERT_TRUE(db.Open(TableFile(), DbOpenMode::ReadWrite, 1000).IsOk());
    // group_concat puts the column names into one row, so a single Step is enough to check their
    // number and their places.
    DbStatement q = db.Prepare("SELECT group_concat(name, ',') FROM pragma_table_info('CV_DB')");
    ASSERT_EQ(q.Step(), DbStatement::Row);
    const QStringList fields = q.Text(0).split(u',');
    ASSERT_EQ(fields.size(), 30);
    EXPECT_EQ(fields.first(), QStringLiteral("Rec"));
    EXPECT_EQ(fields[3], QStringLiteral("IDString"));
    EXPECT_EQ(fields.last(), QStringLiteral("Thumb"));
    DbStatement ix = db.Prepare("SELECT count(*) FROM sqlite_master WHERE name = 'IX_IDString'");
    ASSERT_EQ(ix.Step(), DbStatement::Row);
    EXPECT_EQ(ix.Int64(0), 1);

    // A second start on the same files keeps them and their records.
    ASSERT_TRUE(cache->ThumbSavetoDB({}, Values("/p/a.jpg"), dbmInsert, false));
    // The first cache is closed before the next one starts, so the record has to come from the
    // file.
    cache.reset();
    auto again = NewCache();
    EXPECT_EQ(again->ThumbExistsinDB({}, nullptr, Values("/p/a.jpg").Unique_Name, 160).MatchType,
              TERcdExists);
}

TEST_F(ThumbCacheTest, OpeningStartsTheWriteLogSoThatTheFirstThumbsDoNotFlushIt)
{
    // The cache must stay open during the check: SQLite normally removes the -wal file when the
    // last connection closes. The size is also read before the first save, which would itself make
    // the log grow.
    auto cache = NewCache();
    // The log's header (32 bytes) and a first page are on the disk before any thumb is written.
    EXPECT_GT(QFileInfo(TableFile() + "-wal").size(), 32);
    EXPECT_EQ(RecordCount(), 0);
    ASSERT_TRUE(cache->ThumbSavetoDB({}, Values("/p/a.jpg"), dbmInsert, false));
    EXPECT_EQ(RecordCount(), 1);
}

// Each fixture damages the cache between two starts; the second start must give a working, empty
// cache with a fresh kind record and throw nothing.
TEST_F(ThumbCacheTest, DamagedOrForeignCacheIsMadeAnew)
{
    // damage runs while no cache is open and gets the paths of both files. A case starts from what
    // the one before it left, which is sound because each round ends with a working cache.
    struct Case
    {
        const char* what;
        std::function<void(const QString& table, const QString& dict)> damage;
    };
    QByteArray linked;
    const Case cases[] = {
        { "missing dictionary", [](const QString&, const QString& dict) { QFile::remove(dict); } },
        { "missing table", [](const QString& table, const QString&) { QFile::remove(table); } },
        { "foreign kind",
          [](const QString&, const QString& dict) {
              Exec(dict, "UPDATE CV_DB_Dict SET DBKind = 'Other DB'");
          } },
        { "empty kind table",
          [](const QString&, const QString& dict) { Exec(dict, "DELETE FROM CV_DB_Dict"); } },
        { "garbage table file",
          [](const QString& table, const QString&) {
              // Old journal files are removed first, so that none of their pages can be applied to
              // the garbage that takes the table's place.
              QFile::remove(table + "-wal");
              QFile::remove(table + "-shm");
              TestSupport::WriteFile(table + ".tmp", QByteArray(20000, '\x5a'));
              QFile::remove(table);
              QFile::rename(table + ".tmp", table);
          } },
        { "garbage dictionary file",
          [](const QString&, const QString& dict) {
              QFile::remove(dict);
              TestSupport::WriteFile(dict, QByteArray("not a database at all"));
          } },
        { "table file is a link",
          [&linked](const QString& table, const QString&) {
              // The real file is moved aside and its bytes are kept before the link is made. The
              // comparison after the loop then shows that the cache replaced the link and did not
              // write through it.
              QFile::remove(table + "-wal");
              QFile::remove(table + "-shm");
              QFile::rename(table, table + ".elsewhere");
              linked = TestSupport::ReadFile(table + ".elsewhere");
              QFile::link(table + ".elsewhere", table);
          } },
        { "table dropped from its file",
          [](const QString& table, const QString&) { Exec(table, "DROP TABLE CV_DB"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner scope closes the cache before the damage is done. The saved record
            // matters: a count of 0 after the second start proves that the table is new.
            auto cache = NewCache();
            ASSERT_TRUE(cache->ThumbSavetoDB({}, Values("/p/a.jpg"), dbmInsert, false));
        }
        c.damage(TableFile(), DictFile());
        auto cache = NewCache();
        EXPECT_TRUE(cache->DBActive()) << cache->LastError().toStdString();
        EXPECT_EQ(RecordCount(), 0);
        const QVariantList kind = KindRecord();
        ASSERT_EQ(kind.size(), 3);
        EXPECT_EQ(kind[0].toString(), QStringLiteral("TThumbBrowser DB"));
        EXPECT_DOUBLE_EQ(kind[1].toDouble(), 3.0);
        EXPECT_TRUE(cache->ThumbSavetoDB({}, Values("/p/b.jpg"), dbmInsert, false));
        EXPECT_EQ(RecordCount(), 1);
        // The table must be an ordinary file again, also in the case that put a link in its place.
        EXPECT_FALSE(QFileInfo(TableFile()).isSymLink());
    }
    // What a link pointed to is left alone.
    EXPECT_FALSE(linked.isEmpty());
    EXPECT_EQ(TestSupport::ReadFile(TableFile() + ".elsewhere"), linked);
}

// A file whose header is sound but whose pages are damaged opens; whichever operation meets the
// damage first makes the table anew, and the cache works on. A file that is busy (another
// connection holds the write lock) or cannot be written keeps its records: the write fails,
// nothing is made anew.
TEST_F(ThumbCacheTest, DamagedPagesMakeTheCacheAnewButBusyOrReadOnlyFilesKeepTheirRecords)
{
    // The key of the first of the thirty records stored below. It exists before the damage, so a
    // wrong answer cannot be explained by a missing record.
    const QString a = Values("/p/a.jpg").Unique_Name;
    struct Case
    {
        const char* what;
        std::function<void(TThumbsBrowser_DB&)> meetDamage;
    };
    const Case cases[] = {
        { "lookup",
          [&](TThumbsBrowser_DB& c) {
              // A lookup that meets damage answers TEUnknown and not "does not exist", because it
              // could not find out. After the repair the same key gives TERcdDoesntExist.
              EXPECT_EQ(c.ThumbExistsinDB({}, nullptr, a, 160).MatchType, TEUnknown);
          } },
        { "read",
          [&](TThumbsBrowser_DB& c) {
              TTB_DB_ThumbValues v;
              v.Unique_Name = a;
              EXPECT_FALSE(c.ThumbRetrieveFromDB({}, v, true));
          } },
        { "insert on a loading session",
          [&](TThumbsBrowser_DB& c) {
              // Uses a session of its own, so the repair has to work for a loading session too and
              // not just for the base session.
              EXPECT_FALSE(c.ThumbSavetoDB(c.SessionInit(nullptr, 800), Values("/p/c.jpg"),
                                           dbmInsert, false));
          } },
        { "delete", [&](TThumbsBrowser_DB& c) { c.DeleteRcd({}, a); } },
        { "clean-up",
          [&](TThumbsBrowser_DB& c) { EXPECT_EQ(c.CleanDatabase({}, false, false, {}), 0); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the table file goes; the dictionary stays. As a missing table makes the cache anew,
        // each case starts with an empty one.
        QFile::remove(TableFile());
        {
            auto cache = NewCache();
            // Thirty records with pictures make the file longer than two pages, which the garbling
            // requires. The first gets the name "a", so that the looked-up key is among them.
            for (int i = 0; i < 30; ++i)
                ASSERT_TRUE(cache->ThumbSavetoDB(
                    {}, Values(QStringLiteral("/p/%1.jpg").arg(i == 0 ? "a" : QString::number(i))),
                    dbmInsert, false));
        }
        GarblePagesAfterTheFirst(TableFile());

        auto cache = NewCache();
        // The cache starts as active because opening does not touch the damaged pages. This shows
        // that the operation run next is the one that finds the damage.
        ASSERT_TRUE(cache->DBActive());
        c.meetDamage(*cache);
        EXPECT_TRUE(cache->DBActive()) << cache->LastError().toStdString();
        EXPECT_EQ(RecordCount(), 0);
        const QVariantList kind = KindRecord();
        ASSERT_EQ(kind.size(), 3);
        EXPECT_EQ(kind[0].toString(), QStringLiteral("TThumbBrowser DB"));
        EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, a, 160).MatchType, TERcdDoesntExist);
        ASSERT_TRUE(cache->ThumbSavetoDB({}, Values("/p/b.jpg"), dbmInsert, false));
        // Reads the new record back, since a save that returns true would not prove alone that the
        // new table can be read.
        TTB_DB_ThumbValues back;
        back.Unique_Name = Values("/p/b.jpg").Unique_Name;
        back.SizeOffScreen = 160;
        EXPECT_TRUE(cache->ThumbRetrieveFromDB({}, back, true));
        EXPECT_EQ(back.Rating, 4);
    }

    QFile::remove(TableFile());
    {
        auto cache = NewCache();
        ASSERT_TRUE(cache->ThumbSavetoDB({}, Values("/p/a.jpg"), dbmInsert, false));
    }
    {
        SCOPED_TRACE("busy");
        auto cache = NewCache();
        DbConnection other;
        ASSERT_TRUE(other.Open(TableFile(), DbOpenMode::ReadWrite, 1000).IsOk());
        // BEGIN IMMEDIATE takes the write lock at once, without writing. Readers are still served
        // in write-ahead mode, so the lookups below work while a save cannot get through.
        ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE").IsOk());
        const QUuid session = cache->SessionInit(nullptr, 20);
        // The result is what the existence check found, not whether the write succeeded, so it is
        // TERcdDoesntExist although nothing gets stored. The lookup after the rollback shows that
        // b.jpg is missing and a.jpg is still there.
        const auto r = cache->SaveValuesToDB(nullptr, session, Values("/p/b.jpg"), true);
        EXPECT_EQ(r.MatchType, TERcdDoesntExist);
        (void)other.Exec("ROLLBACK");
        EXPECT_TRUE(cache->DBActive());
        EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, a, 160).MatchType, TERcdExists);
        EXPECT_EQ(
            cache->ThumbExistsinDB({}, nullptr, Values("/p/b.jpg").Unique_Name, 160).MatchType,
            TERcdDoesntExist);
    }
    {
        SCOPED_TRACE("read-only");
        const QByteArray before = TestSupport::ReadFile(TableFile());
        ImmutableFile immutable(TableFile());
        // Setting the flag needs a file system that knows it and a privileged process. Elsewhere
        // the part is passed over with a note and does not fail.
        if (!immutable.IsSet()) {
            std::cout
                << "[ NOTE ] this file system cannot make a file read-only for this process\n";
        } else {
            auto cache = NewCache();
            EXPECT_FALSE(cache->ThumbSavetoDB({}, Values("/p/b.jpg"), dbmInsert, false));
            cache->DeleteRcd({}, a);
            EXPECT_TRUE(cache->DBActive());
            EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, a, 160).MatchType, TERcdExists);
            // Closing comes before the comparison, because closing a database can still write to
            // its file. The bytes must be the same after that as well.
            cache.reset();
            EXPECT_EQ(TestSupport::ReadFile(TableFile()), before);
        }
    }
    EXPECT_EQ(RecordCount(), 1);
}

// Records of a cache written before the titles, rating and keywords came from the files claim
// them as saved: that claim is withdrawn once, and each record then takes them from its file at
// its next read, once.
TEST_F(ThumbCacheTest, OldRecordsTakeTheirSynchronisedFieldsFromTheFileOnce)
{
    {
        auto cache = NewCache();
        TTB_DB_ThumbValues v = Values("/p/a.jpg");
        // Stored as 0 so that the 3 supplied by fromFile can be told from the record's own value.
        v.Rating = 0;
        ASSERT_TRUE(cache->ThumbSavetoDB({}, v, dbmInsert, false));
    }
    // Sets the file's version mark back, which makes the next opening treat its records as old
    // ones. It needs the cache closed, hence the scope above.
    Exec(TableFile(), "PRAGMA user_version = 0");

    int fileReads = 0;
    // Stands for reading the picture file: it fills in just two fields and counts its calls.
    // Fields it does not touch must keep the record's values.
    auto fromFile = [&fileReads](TTB_DB_ThumbValues& t) {
        ++fileReads;
        t.Rating = 3;
        t.TopTitle = QStringLiteral("from the file");
    };
    auto read = [&](TThumbsBrowser_DB& cache) {
        TTB_DB_ThumbValues v;
        v.Unique_Name = Values("/p/a.jpg").Unique_Name;
        v.SizeOffScreen = 160;
        EXPECT_TRUE(cache.ThumbRetrieveFromDB({}, v, true, fromFile));
        return v;
    };
    {
        auto cache = NewCache();
        // The two claims are separate: that for titles, rating and keywords is withdrawn, while
        // the EXIF data still counts as saved and is not asked for again.
        EXPECT_EQ(FirstRow(TableFile(), "SELECT SyncFieldsSaved, MetaDataSaved FROM CV_DB"),
                  (QVariantList { "0", "1" }));
        const TTB_DB_ThumbValues first = read(*cache);
        EXPECT_EQ(fileReads, 1);
        EXPECT_EQ(first.Rating, 3);
        EXPECT_EQ(first.TopTitle, QStringLiteral("from the file"));
        EXPECT_EQ(first.SourceExif_XPTitle, QStringLiteral("Title")); // still the record's
        // The first read also wrote the file's values into the record and set its flag, so the
        // second finds them there and fileReads stays 1.
        const TTB_DB_ThumbValues second = read(*cache);
        EXPECT_EQ(fileReads, 1);
        EXPECT_EQ(second.Rating, 3);
    }
    // A second opening withdraws nothing.
    auto cache = NewCache();
    // The version mark was renewed by the opening before. If it had not been, the flag would be 0
    // again here and the picture file would be read once more.
    EXPECT_EQ(FirstRow(TableFile(), "SELECT SyncFieldsSaved, Rating FROM CV_DB"),
              (QVariantList { "1", "3" }));
    EXPECT_EQ(read(*cache).Rating, 3);
    EXPECT_EQ(fileReads, 1);
}

TEST_F(ThumbCacheTest, OlderLayoutIsConvertedKeepingItsValues)
{
    // A table of an older version: fewer fields, one field no longer used, one record.
    Exec(TableFile(),
         "CREATE TABLE CV_DB (Rec INTEGER PRIMARY KEY AUTOINCREMENT, DBKind TEXT, "
         "DBVersion REAL, IDString TEXT, FileName_Full TEXT, FileDate REAL, "
         "ExifFileDate REAL, Rating INTEGER, ThumbSize INTEGER, Thumb BLOB, "
         "OldField TEXT)");
    // The record gets number 7, so the test can see that conversion keeps record numbers and that
    // the next insert continues with 8.
    Exec(TableFile(),
         "INSERT INTO CV_DB (Rec, DBKind, DBVersion, IDString, FileName_Full, FileDate, "
         "ExifFileDate, Rating, ThumbSize, OldField) VALUES (7, 'TThumbBrowser DB', "
         "2.5, 'key1', '/p/old.jpg', 45000.5, 44000.0, 3, 120, 'x')");
    Exec(DictFile(), "CREATE TABLE CV_DB_Dict (DBKind TEXT, DBVersion REAL, Dictionary BLOB)");
    // The stored layout is a single byte here. The later check for a length above 1 therefore
    // shows that the conversion wrote a new one.
    Exec(DictFile(), "INSERT INTO CV_DB_Dict VALUES ('TThumbBrowser DB', 2.5, x'00')");

    auto cache = NewCache();
    ASSERT_TRUE(cache->DBActive());
    const QVariantList row = FirstRow(TableFile(),
                                      "SELECT Rec, IDString, FileName_Full, Rating, "
                                      "ThumbSize, Picture_Width, "
                                      "(SELECT count(*) FROM pragma_table_info('CV_DB')) "
                                      "FROM CV_DB");
    ASSERT_EQ(row.size(), 7);
    EXPECT_EQ(row[0].toInt(), 7);
    EXPECT_EQ(row[1].toString(), QStringLiteral("key1"));
    EXPECT_EQ(row[2].toString(), QStringLiteral("/p/old.jpg"));
    EXPECT_EQ(row[3].toInt(), 3);
    EXPECT_EQ(row[4].toInt(), 120);
    EXPECT_TRUE(row[5].isNull()); // a new field starts empty
    EXPECT_EQ(row[6].toInt(), 30); // OldField is gone
    const QVariantList kind = KindRecord();
    ASSERT_EQ(kind.size(), 3);
    EXPECT_DOUBLE_EQ(kind[1].toDouble(), 3.0);
    EXPECT_GT(kind[2].toInt(), 1);

    // The converted record answers as one that lacks parameters, and gets new ones by an edit.
    const TTB_DB_ThumbExistResult found = cache->ThumbExistsinDB({}, nullptr, "key1", 100);
    // The stored size of 120 is enough for the wanted 100, so the check goes on to the parameters.
    // Picture_Width is a new, empty field, which gives TERcdExistsWithOldParams.
    EXPECT_EQ(found.Index, 7);
    EXPECT_EQ(found.MatchType, TERcdExistsWithOldParams);
    TTB_DB_ThumbValues v = Values("/p/old.jpg", 100);
    // The record is known by "key1", so the key built by Values is replaced. The edit below
    // changes the record on which the lookup above left the cursor.
    v.Unique_Name = "key1";
    EXPECT_TRUE(cache->ThumbSavetoDB({}, v, dbmEdit, true));
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, "key1", 100).MatchType, TERcdExists);
    // New records continue after the converted ones.
    ASSERT_TRUE(cache->ThumbSavetoDB({}, Values("/p/new.jpg"), dbmInsert, false));
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, Values("/p/new.jpg").Unique_Name, 100).Index, 8);
}

TEST_F(ThumbCacheTest, OlderVersionWithTheCurrentLayoutKeepsItsKindRecord)
{
    {
        auto cache = NewCache();
    }
    // Just the version number is lowered while the table keeps its thirty fields. With nothing to
    // convert, the kind record is left alone and still says 2.5 after the start.
    Exec(DictFile(), "UPDATE CV_DB_Dict SET DBVersion = 2.5");
    auto cache = NewCache();
    EXPECT_TRUE(cache->DBActive());
    EXPECT_DOUBLE_EQ(KindRecord().value(1).toDouble(), 2.5);
}

TEST_F(ThumbCacheTest, FailureWhileMakingTheTableLeavesTheCacheInactive)
{
    // A folder where the table file should be: it cannot be replaced.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(Table + ".nx1"));
    // Built by hand, because NewCache expects Start to succeed.
    auto cache = std::make_shared<TThumbsBrowser_DB>();
    ASSERT_TRUE(cache->SetDBLocation(m_dir.path()));
    ASSERT_TRUE(cache->SetDBTableName(Table));
    ASSERT_TRUE(cache->SetDBActive(true));
    EXPECT_FALSE(cache->Start());
    EXPECT_FALSE(cache->DBActive());
    EXPECT_FALSE(cache->LastError().isEmpty());
    // An inactive cache still takes calls: lookups answer TEUnknown and saves return false, so
    // callers need no check of their own before each call.
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, "k", 100).MatchType, TEUnknown);
    EXPECT_FALSE(cache->ThumbSavetoDB({}, Values("/p/a.jpg"), dbmInsert, false));

    // Once the obstacle is gone the cache can be switched on.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(Table + ".nx1"));
    // No second Start is needed: after a failed one, switching the cache on makes the files and
    // clears the last error.
    EXPECT_TRUE(cache->SetDBActive(true));
    EXPECT_TRUE(cache->DBActive());
    EXPECT_TRUE(cache->LastError().isEmpty());
}

// ---- Existence check
// -----------------------------------------------------------------------------

TEST_F(ThumbCacheTest, MatchRules)
{
    auto cache = NewCache();
    struct Case
    {
        const char* what;
        const char* change; // applied to the stored record, or null
        int wanted;
        TTBThumbExistMatchType expected;
    };
    // The stored record has size 160 and complete parameters. Size is judged first: 160 is enough
    // for 100 and 160 but not for 161, and a record too small is "old" even if its width is
    // missing too. Then width, height and EXIF date must be there. A date of 0.0 passes, while
    // NULL or -1.0 does not.
    const Case cases[] = {
        { "full match", nullptr, 160, TERcdExists },
        { "smaller wanted", nullptr, 100, TERcdExists },
        { "larger wanted", nullptr, 161, TERcdExistsOld },
        { "no size counts as 0", "ThumbSize = NULL", 1, TERcdExistsOld },
        { "no size, nothing wanted", "ThumbSize = NULL", 0, TERcdExists },
        { "size before parameters", "ThumbSize = 10, Picture_Width = NULL", 160, TERcdExistsOld },
        { "no width", "Picture_Width = NULL", 160, TERcdExistsWithOldParams },
        { "no height", "Picture_Height = NULL", 160, TERcdExistsWithOldParams },
        { "no EXIF date", "ExifFileDate = NULL", 160, TERcdExistsWithOldParams },
        { "negative EXIF date", "ExifFileDate = -1.0", 160, TERcdExistsWithOldParams },
        { "EXIF date 0", "ExifFileDate = 0.0", 160, TERcdExists },
    };
    const TTB_DB_ThumbValues v = Values("/p/a.jpg", 160);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is deleted and stored again, so the fields changed by the previous case do
        // not affect this one.
        cache->DeleteRcd({}, v.Unique_Name);
        ASSERT_TRUE(cache->ThumbSavetoDB({}, v, dbmInsert, false));
        if (c.change)
            Exec(TableFile(), QStringLiteral("UPDATE CV_DB SET %1").arg(QLatin1String(c.change)));
        const TTB_DB_ThumbExistResult r
            = cache->ThumbExistsinDB({}, nullptr, v.Unique_Name, c.wanted);
        EXPECT_EQ(r.MatchType, c.expected);
        // A record that is outdated still gives its number; -1 is returned when there is none.
        EXPECT_GT(r.Index, 0);
    }

    // Keys: exact comparison, and the length limit.
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, "/p/missing.jpg", 100).MatchType,
              TERcdDoesntExist);
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, "/p/missing.jpg", 100).Index, -1);
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, v.Unique_Name.toUpper(), 100).MatchType,
              TERcdDoesntExist);
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, QString(), 100).MatchType, TEUnknown);

    TTB_DB_ThumbValues long799 = Values("/p/b.jpg");
    // 799 characters is the longest key accepted. At 800 the save is refused and the lookup
    // answers TEUnknown, so a key that cannot be stored is not reported as merely absent.
    long799.Unique_Name = QString(799, u'n');
    EXPECT_TRUE(cache->ThumbSavetoDB({}, long799, dbmInsert, false));
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, long799.Unique_Name, 160).MatchType, TERcdExists);
    TTB_DB_ThumbValues long800 = long799;
    long800.Unique_Name = QString(800, u'n');
    EXPECT_FALSE(cache->ThumbSavetoDB({}, long800, dbmInsert, false));
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, long800.Unique_Name, 160).MatchType, TEUnknown);

    // An unknown session and an inactive cache answer nothing.
    EXPECT_EQ(cache->ThumbExistsinDB(QUuid::createUuid(), nullptr, v.Unique_Name, 100).MatchType,
              TEUnknown);
    ASSERT_TRUE(cache->SetDBActive(false));
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, v.Unique_Name, 100).MatchType, TEUnknown);
}

TEST_F(ThumbCacheTest, NamesDifferingInCaseAreTwoRecords)
{
    auto cache = NewCache();
    TTB_DB_ThumbValues upper = Values("/p/IMG.jpg");
    TTB_DB_ThumbValues lower = Values("/p/img.jpg");
    // Differs from the 4 of the other record, so the rating read below tells which of the two was
    // found.
    lower.Rating = 1;
    ASSERT_TRUE(cache->ThumbSavetoDB({}, upper, dbmInsert, false));
    ASSERT_EQ(cache->ThumbExistsinDB({}, nullptr, lower.Unique_Name, 160).MatchType,
              TERcdDoesntExist);
    ASSERT_TRUE(cache->ThumbSavetoDB({}, lower, dbmInsert, false));
    EXPECT_EQ(RecordCount(), 2);

    TTB_DB_ThumbValues read;
    read.Unique_Name = upper.Unique_Name;
    ASSERT_TRUE(cache->ThumbRetrieveFromDB({}, read, true));
    EXPECT_EQ(read.Rating, 4);
    cache->DeleteRcd({}, lower.Unique_Name);
    EXPECT_EQ(RecordCount(), 1);
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, upper.Unique_Name, 160).MatchType, TERcdExists);
}

// ---- Save and read
// --------------------------------------------------------------------------------

// A loading run's writes wait with its writer and go many at a time: a full batch is written
// by the worker that completes it, the rest when the loader flushes, each record once; a closed
// writer takes nothing more (its worker then writes itself).
TEST_F(ThumbCacheTest, WriterWritesWaitingRecordsInBatchesAndTakesNoneOnceClosed)
{
    auto cache = NewCache();
    const QUuid session = cache->SessionInit(nullptr, 800);
    std::recursive_mutex lock;
    TThumbsBrowser_CacheWriter writer;
    // Taken from the writer's own constant, so the test keeps filling exactly one batch if that
    // size is changed.
    const int n = TThumbsBrowser_CacheWriter::BatchRecords;
    for (int i = 0; i < n; ++i) {
        TTB_DB_ThumbValues v = Values(QStringLiteral("/p/%1.jpg").arg(i));
        // The picture is coded before it is queued, so the batch needs no coding when written. The
        // two records added later carry just a Buffer, and the last of them must still end up with
        // a picture that decodes.
        v.Jpeg = cache->EncodeThumb(v.Buffer);
        ASSERT_TRUE(writer.Add(std::move(v)));
    }
    // With a full batch waiting, this call writes the n records and returns their number, leaving
    // none behind.
    EXPECT_EQ(writer.Flush(*cache, lock, session, true), n);
    EXPECT_EQ(writer.Waiting(), 0);
    ASSERT_TRUE(writer.Add(Values("/p/0.jpg"))); // already written: not added twice
    ASSERT_TRUE(writer.Add(Values("/p/last.jpg")));
    // Two records are taken from the queue and counted, although 0.jpg is in the table already.
    // The table therefore ends with n + 1 records and not n + 2.
    EXPECT_EQ(writer.Flush(*cache, lock, session), 2);
    writer.Close();
    EXPECT_FALSE(writer.Add(Values("/p/late.jpg")));
    EXPECT_EQ(writer.Flush(*cache, lock, session), 0);
    // Flushing hands the records to the session's batch. They have to be committed before
    // RecordCount, which uses another connection, can see them.
    cache->CommitBatches(true);
    EXPECT_EQ(RecordCount(), n + 1);
    TTB_DB_ThumbValues back = Values("/p/last.jpg");
    // The picture made by Values is dropped, so what is decoded below can come only from the
    // record.
    back.Buffer = QImage();
    ASSERT_TRUE(cache->ThumbReadFromDB(session, back, true));
    EXPECT_FALSE(TThumbsBrowser_DB::DecodeThumb(back.Jpeg).isNull());
}

TEST_F(ThumbCacheTest, SavedValuesReadBack)
{
    auto cache = NewCache();
    // A high quality keeps the colour shift of the JPEG coding small enough for the tolerance of 8
    // used below.
    cache->SetThumbJpgQuality(95);
    TTB_DB_ThumbValues v = Values("/p/a.jpg");
    v.SourceExifFileDate = -2.0; // unknown: stored as 0.0
    ASSERT_TRUE(cache->ThumbSavetoDB({}, v, dbmInsert, false));
    EXPECT_EQ(FirstRow(TableFile(),
                       "SELECT FileSize, ExifFileDate, DBKind, DBVersion, "
                       "MetaDataSaved, SyncFieldsSaved, Path FROM CV_DB"),
              (QVariantList { "5000000000", "0.0", "TThumbBrowser DB", "3.0", "1", "1", "/p/" }));

    TTB_DB_ThumbValues read;
    read.Unique_Name = v.Unique_Name;
    read.SizeOffScreen = 160;
    // The save set both flags for stored fields to 1, so the read has no reason to call the
    // function that asks the picture file.
    bool askedFile = false;
    ASSERT_TRUE(
        cache->ThumbRetrieveFromDB({}, read, true, [&](TTB_DB_ThumbValues&) { askedFile = true; }));
    EXPECT_FALSE(askedFile);
    EXPECT_EQ(read.Buffer.size(), v.Buffer.size());
    EXPECT_EQ(read.Buffer.format(), QImage::Format_RGB888);
    const QColor centre = read.Buffer.pixelColor(80, 60);
    EXPECT_NEAR(centre.red(), 200, 8);
    EXPECT_NEAR(centre.green(), 60, 8);
    EXPECT_EQ(read.SourceExifFileDate, 0.0);
    EXPECT_EQ(read.SourceExif_XPTitle, v.SourceExif_XPTitle);
    EXPECT_EQ(read.SourceExif_XPAuthor, v.SourceExif_XPAuthor);
    EXPECT_EQ(read.SourceExif_XPComments, v.SourceExif_XPComments);
    EXPECT_EQ(read.SourceExif_Orientation, 6);
    EXPECT_EQ(read.Keywords, v.Keywords);
    EXPECT_EQ(read.Rating, 4);
    EXPECT_EQ(read.TopTitle, v.TopTitle);
    EXPECT_EQ(read.BottomTitle, v.BottomTitle);
    EXPECT_TRUE(read.SourceHasExif);
    EXPECT_FALSE(read.SourceHasIPTC);
    EXPECT_FALSE(read.SourceHasDICOM);
    EXPECT_TRUE(read.SourceHasXMP);
    EXPECT_EQ(read.SourceFileRes, 300);
    EXPECT_EQ(read.SourceFileWidth, 4000);
    EXPECT_EQ(read.SourceFileHeight, 3000);
    // The key's parts are never read back.
    EXPECT_TRUE(read.SourceFileName.isEmpty());
    EXPECT_EQ(read.SourceFileSize, 0);

    // Without the seek the record under the cursor is read; a missing record reads nothing.
    TTB_DB_ThumbValues again;
    // Works because the previous read left the cursor on its record. Another lookup placed between
    // the two calls could move it.
    EXPECT_TRUE(cache->ThumbRetrieveFromDB({}, again, false));
    EXPECT_EQ(again.Rating, 4);
    TTB_DB_ThumbValues none;
    none.Unique_Name = "/p/none.jpg";
    EXPECT_FALSE(cache->ThumbRetrieveFromDB({}, none, true));
    EXPECT_TRUE(none.Buffer.isNull());
}

TEST_F(ThumbCacheTest, ParamsOnlyEditKeepsThePictureAndMissingFieldsComeFromTheFile)
{
    auto cache = NewCache();
    TTB_DB_ThumbValues v = Values("/p/a.jpg", 100);
    ASSERT_TRUE(cache->ThumbSavetoDB({}, v, dbmInsert, false));
    const QVariantList before = FirstRow(TableFile(), "SELECT hex(Thumb) FROM CV_DB");

    // Larger buffer wanted: the record is old; a params-only edit changes the fields, not the
    // picture.
    ASSERT_EQ(cache->ThumbExistsinDB({}, nullptr, v.Unique_Name, 160).MatchType, TERcdExistsOld);
    v.Rating = 2;
    v.SizeOffScreen = 160;
    // A picture that differs from the stored one in size, so that it would show in the hex text if
    // a params-only edit wrote it.
    v.Buffer = TestPicture(20, 10);
    ASSERT_TRUE(cache->ThumbSavetoDB({}, v, dbmEdit, true));
    EXPECT_EQ(FirstRow(TableFile(), "SELECT hex(Thumb) FROM CV_DB"), before);
    // The size field follows the edit and becomes 160 although the stored picture is still the one
    // of 100.
    EXPECT_EQ(FirstRow(TableFile(), "SELECT Rating, ThumbSize FROM CV_DB"),
              (QVariantList { "2", "160" }));
    EXPECT_EQ(RecordCount(), 1);

    // A record without its flags asks the file for its parameters, then keeps only what it has.
    Exec(TableFile(), "UPDATE CV_DB SET MetaDataSaved = 0, SyncFieldsSaved = NULL");
    TTB_DB_ThumbValues read;
    read.Unique_Name = v.Unique_Name;
    read.SizeOffScreen = 100;
    // Both flags are cleared, so the function is called and its rating and orientation are used.
    // The width of 1 it also sets must lose against the 4000 held by the record.
    ASSERT_TRUE(cache->ThumbRetrieveFromDB({}, read, true, [](TTB_DB_ThumbValues& t) {
        t.Rating = 5;
        t.SourceExif_Orientation = 3;
        t.SourceFileWidth = 1;
    }));
    EXPECT_EQ(read.Rating, 5);
    EXPECT_EQ(read.SourceExif_Orientation, 3);
    EXPECT_EQ(read.SourceFileWidth, 4000); // the record's size wins

    // A picture that does not decode reads nothing and leaves the buffer alone.
    Exec(TableFile(), "UPDATE CV_DB SET Thumb = x'FFD8FF00'");
    TTB_DB_ThumbValues broken;
    broken.Unique_Name = v.Unique_Name;
    // A picture of 3 x 3 marks the buffer, so that the test can tell an untouched buffer from one
    // that was cleared.
    broken.Buffer = TestPicture(3, 3);
    EXPECT_FALSE(cache->ThumbRetrieveFromDB({}, broken, true));
    EXPECT_EQ(broken.Buffer.size(), QSize(3, 3));

    // An edit with no record under the cursor writes nothing.
    ASSERT_EQ(cache->ThumbExistsinDB({}, nullptr, "/p/none", 100).MatchType, TERcdDoesntExist);
    // The failed lookup just above leaves no current record. The edit must then fail and not
    // change the record used before it.
    EXPECT_FALSE(cache->ThumbSavetoDB({}, v, dbmEdit, false));
}

TEST_F(ThumbCacheTest, JpegQualityIsClampedAndUsed)
{
    TThumbsBrowser_DB cache;
    EXPECT_EQ(cache.ThumbJpgQuality(), 80);
    // The range is 40 to 100, so 20 is raised to 40 and 150 is lowered to 100. This works on a
    // cache that was never started.
    cache.SetThumbJpgQuality(20);
    EXPECT_EQ(cache.ThumbJpgQuality(), 40);
    cache.SetThumbJpgQuality(150);
    EXPECT_EQ(cache.ThumbJpgQuality(), 100);

    auto c = NewCache();
    // A busy pattern is needed because a flat picture gives nearly the same JPEG size at any
    // quality. The same image is saved at 100 and at 40, so the difference in length comes from
    // the setting alone.
    QImage noisy(160, 120, QImage::Format_RGB888);
    for (int y = 0; y < noisy.height(); ++y)
        for (int x = 0; x < noisy.width(); ++x)
            noisy.setPixelColor(x, y, QColor((x * 37) % 256, (y * 91) % 256, (x * y) % 256));
    TTB_DB_ThumbValues high = Values("/p/high.jpg");
    high.Buffer = noisy;
    TTB_DB_ThumbValues low = Values("/p/low.jpg");
    low.Buffer = noisy;
    c->SetThumbJpgQuality(100);
    ASSERT_TRUE(c->ThumbSavetoDB({}, high, dbmInsert, false));
    c->SetThumbJpgQuality(40);
    ASSERT_TRUE(c->ThumbSavetoDB({}, low, dbmInsert, false));
    const QVariantList sizes
        = FirstRow(TableFile(),
                   "SELECT (SELECT length(Thumb) FROM CV_DB WHERE FileName_Full = '/p/high.jpg'), "
                   "(SELECT length(Thumb) FROM CV_DB WHERE FileName_Full = '/p/low.jpg')");
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_GT(sizes[0].toInt(), sizes[1].toInt());
}

// What a thumb's SaveToDB and EditDBRcd do, by the existence check's answer.
TEST_F(ThumbCacheTest, SaveByMatch)
{
    auto cache = NewCache();
    const QUuid session = cache->SessionInit(nullptr, 800);
    const auto lock = cache->SessionLock(session);
    // A case tells what is stored before, whether pictures may be stored, and what is left
    // afterwards. Where a record is too small and pictures are not allowed, it is removed and not
    // kept outdated.
    struct Case
    {
        const char* what;
        int storedSize; // 0: no record
        const char* change;
        bool allowPic;
        TTBThumbExistMatchType answer;
        int records; // afterwards
        int pictureWidth; // of the stored picture afterwards, 0 when none
    };
    const Case cases[] = {
        { "new, pictures allowed", 0, nullptr, true, TERcdDoesntExist, 1, 160 },
        { "new, no pictures", 0, nullptr, false, TERcdDoesntExist, 0, 0 },
        { "smaller picture is replaced", 100, nullptr, true, TERcdExistsOld, 1, 160 },
        { "smaller picture goes", 100, nullptr, false, TERcdExistsOld, 0, 0 },
        { "old parameters are rewritten", 160, "Picture_Width = NULL, Rating = 0", false,
          TERcdExistsWithOldParams, 1, 160 },
        { "full match stays", 160, "Rating = 0", true, TERcdExists, 1, 160 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With both options off this removes each record, so the case starts from an empty table.
        cache->CleanDatabase({}, false, false, {});
        if (c.storedSize > 0) {
            ASSERT_TRUE(
                cache->ThumbSavetoDB({}, Values("/p/a.jpg", c.storedSize), dbmInsert, false));
        }
        if (c.change)
            Exec(TableFile(), QStringLiteral("UPDATE CV_DB SET %1").arg(QLatin1String(c.change)));
        const TTB_DB_ThumbValues v = Values("/p/a.jpg", 160);
        // The call checks for the record and then acts on the answer. It returns what was found
        // before it acted, so TERcdDoesntExist is also the result of a successful insert.
        const TTB_DB_ThumbExistResult r = cache->SaveValuesToDB(lock.get(), session, v, c.allowPic);
        EXPECT_EQ(r.MatchType, c.answer);
        cache->CommitBatches(true); // the loading session writes in batches
        EXPECT_EQ(RecordCount(), c.records);
        if (c.records == 0)
            continue;
        TTB_DB_ThumbValues read;
        read.Unique_Name = v.Unique_Name;
        ASSERT_TRUE(cache->ThumbRetrieveFromDB({}, read, true));
        EXPECT_EQ(read.Buffer.width(), c.pictureWidth);
        EXPECT_EQ(read.SourceFileWidth, 4000);
        // Only a full match is left untouched.
        EXPECT_EQ(read.Rating, c.answer == TERcdExists ? 0 : 4);
    }

    // The user's changes reach a fully matching record only.
    TTB_DB_ThumbValues v = Values("/p/a.jpg", 160);
    v.Rating = 1;
    v.TopTitle = QStringLiteral("new title");
    EXPECT_TRUE(cache->EditValuesRcd(nullptr, {}, v));
    EXPECT_EQ(FirstRow(TableFile(), "SELECT Rating, TopTitle FROM CV_DB"),
              (QVariantList { "1", "new title" }));
    // The stored size is 160, so a wanted size of 200 makes the record outdated. The edit is then
    // refused and the record keeps its values.
    v.SizeOffScreen = 200;
    EXPECT_FALSE(cache->EditValuesRcd(nullptr, {}, v));

    // An inactive cache: nothing, and the answer "does not exist".
    ASSERT_TRUE(cache->SetDBActive(false));
    const TTB_DB_ThumbExistResult off
        = cache->SaveValuesToDB(nullptr, {}, Values("/p/b.jpg"), true);
    EXPECT_EQ(off.MatchType, TERcdDoesntExist);
    EXPECT_EQ(off.Index, -1);
    EXPECT_FALSE(cache->EditValuesRcd(nullptr, {}, v));
}

// ---- Clean-up
// -------------------------------------------------------------------------------------

TEST_F(ThumbCacheTest, CleanDatabase)
{
    // The folder ends with a slash, as the record's path does, since the two are compared as
    // texts.
    const QString folder = m_dir.filePath("pics/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString kept = folder + "kept.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(kept, "x"));
    // One file exists and five do not. gone1 and gone2 are neighbours, which would reveal a loop
    // that skips the record after a deleted one. "PICS/" differs from the listed folder just in
    // case.
    const QStringList files = { kept,
                                folder + "gone1.jpg",
                                folder + "gone2.jpg",
                                "/elsewhere/x.jpg",
                                folder + "gone3.jpg",
                                m_dir.filePath("PICS/") + "gone4.jpg" };
    auto fill = [&](TThumbsBrowser_DB& cache) {
        cache.CleanDatabase({}, false, false, {});
        for (const QString& f : files)
            ASSERT_TRUE(cache.ThumbSavetoDB({}, Values(f), dbmInsert, false));
    };
    // Lists the names in the order of their record numbers, which is the order in which fill
    // stored them.
    auto remaining = [&] {
        QStringList names;
        DbConnection db;
        EXPECT_TRUE(db.Open(TableFile(), DbOpenMode::ReadWrite, 1000).IsOk());
        DbStatement q = db.Prepare("SELECT FileName_Full FROM CV_DB ORDER BY Rec");
        while (q.Step() == DbStatement::Row)
            names << q.Text(0);
        return names;
    };
    auto cache = NewCache();

    // Vanished files, also one after the other.
    fill(*cache);
    EXPECT_EQ(cache->CleanDatabase({}, true, false, {}), 5);
    EXPECT_EQ(remaining(), QStringList { kept });

    // Vanished files inside the listed folders only; the folder compares exactly.
    fill(*cache);
    // Three go: gone1, gone2 and gone3. The file in /elsewhere/ is missing too but lies outside
    // the listed folder, and so does the one in PICS/.
    EXPECT_EQ(cache->CleanDatabase({}, true, true, { folder }), 3);
    EXPECT_EQ(remaining(), (QStringList { kept, "/elsewhere/x.jpg", files[5] }));

    // Every record inside the listed folders.
    fill(*cache);
    // Whether a file exists does not matter here, so kept.jpg goes as well: four in the folder and
    // one in /elsewhere/ make five.
    EXPECT_EQ(cache->CleanDatabase({}, false, true, { folder, "/elsewhere/" }), 5);
    EXPECT_EQ(remaining(), QStringList { files[5] });

    // Both off: every record.
    fill(*cache);
    EXPECT_EQ(cache->CleanDatabase({}, false, false, {}), 6);
    EXPECT_EQ(RecordCount(), 0);
}

// ---- Sessions, location, engine
// ------------------------------------------------------------------

TEST_F(ThumbCacheTest, SessionsFollowTheCacheToANewFolder)
{
    auto cache = NewCache();
    const QUuid session = cache->SessionInit(nullptr, 800);
    ASSERT_FALSE(session.isNull());
    const auto lock = cache->SessionLock(session);
    ASSERT_TRUE(lock);
    // Each session has its own lock. A null GUID stands for the base session and gives the same
    // lock as its real GUID, while an unknown GUID gives none.
    EXPECT_NE(lock, cache->SessionLock({}));
    EXPECT_EQ(cache->SessionLock({}), cache->SessionLock(cache->BaseSessionGuid()));
    EXPECT_FALSE(cache->SessionLock(QUuid::createUuid()));
    ASSERT_TRUE(cache->ThumbSavetoDB(session, Values("/p/a.jpg"), dbmInsert, false));

    // A folder that does not exist is ignored.
    EXPECT_FALSE(cache->SetDBLocation(m_dir.filePath("nope")));
    EXPECT_EQ(cache->TableFileName(), TableFile());
    EXPECT_EQ(
        cache->ThumbExistsinDB(session, nullptr, Values("/p/a.jpg").Unique_Name, 160).MatchType,
        TERcdExists);

    QTemporaryDir other;
    // Changing the folder of a started cache opens the files there at once, without another Start.
    // The session keeps its GUID and lock but now works on the new, empty table.
    ASSERT_TRUE(cache->SetDBLocation(other.path()));
    EXPECT_TRUE(QFileInfo::exists(other.filePath(Table + ".nx1")));
    EXPECT_TRUE(QFileInfo::exists(other.filePath(Table + "_Dict.nx1")));
    EXPECT_EQ(cache->SessionLock(session), lock); // same GUID, same lock
    EXPECT_EQ(
        cache->ThumbExistsinDB(session, nullptr, Values("/p/a.jpg").Unique_Name, 160).MatchType,
        TERcdDoesntExist);
    EXPECT_TRUE(cache->ThumbSavetoDB(session, Values("/p/b.jpg"), dbmInsert, false));

    // A new table name makes its own pair of files; an unsafe one is refused.
    EXPECT_FALSE(cache->SetDBTableName("../evil"));
    EXPECT_FALSE(cache->SetDBTableName("x\"; DROP TABLE CV_DB; --"));
    EXPECT_EQ(cache->DBTableName(), Table);
    EXPECT_TRUE(cache->SetDBTableName("TBthumbs"));
    EXPECT_TRUE(QFileInfo::exists(other.filePath("TBthumbs.nx1")));
    EXPECT_TRUE(QFileInfo::exists(other.filePath("TBthumbs_Dict.nx1")));

    // Ending the session makes its GUID unknown, so later calls with it answer like those for a
    // GUID that never existed.
    cache->SessionFinalize(session);
    EXPECT_FALSE(cache->SessionLock(session));
    EXPECT_EQ(cache->ThumbExistsinDB(session, nullptr, "k", 100).MatchType, TEUnknown);
    // The session lock given out stays usable after its session ended.
    std::lock_guard guard(*lock);
}

TEST_F(ThumbCacheTest, WritersBeforeStartOnlyStore)
{
    // Built without the fixture's helper, to see the defaults and each step before Start: the
    // setters succeed, yet no file appears and no session can be opened.
    TThumbsBrowser_DB cache;
    EXPECT_EQ(cache.DBTableName(), QStringLiteral("TBthumbs"));
    EXPECT_FALSE(cache.DBActive());
    EXPECT_FALSE(cache.Started());
    ASSERT_TRUE(cache.SetDBLocation(m_dir.path()));
    ASSERT_TRUE(cache.SetDBActive(true));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("TBthumbs.nx1")));
    EXPECT_TRUE(cache.SessionInit(nullptr, 800).isNull());
    EXPECT_EQ(cache.ThumbExistsinDB({}, nullptr, "k", 100).MatchType, TEUnknown);
    ASSERT_TRUE(cache.Start());
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath("TBthumbs.nx1")));
}

TEST_F(ThumbCacheTest, SharedEngineLivesWhileItsUsersDo)
{
    // A weak_ptr watches the engine without keeping it alive, so expired() tells when the last
    // cache has let go of it.
    std::weak_ptr<TThumbsBrowser_DBEngine> engine;
    {
        auto a = NewCache();
        QTemporaryDir other;
        auto b = std::make_shared<TThumbsBrowser_DB>();
        ASSERT_TRUE(b->SetDBLocation(other.path()));
        ASSERT_TRUE(b->Start());
        ASSERT_TRUE(a->DBServer());
        // Two caches in different folders share one engine unless one is given its own, which has
        // to be set before Start.
        EXPECT_EQ(a->DBServer(), b->DBServer());
        engine = a->DBServer();

        auto own = std::make_shared<TThumbsBrowser_DBEngine>();
        auto c = std::make_shared<TThumbsBrowser_DB>();
        ASSERT_TRUE(c->SetDBLocation(other.path()));
        c->SetDBExternalServer(own);
        ASSERT_TRUE(c->Start());
        EXPECT_EQ(c->DBServer(), own);
        // The second cache still holds the shared engine, so ending the first must not end it. It
        // goes when the scope closes.
        a.reset();
        EXPECT_FALSE(engine.expired());
    }
    EXPECT_TRUE(engine.expired());
}

TEST_F(ThumbCacheTest, ALoadingSessionsBatchIsCommittedBeforeAnyCallOfTheBaseSession)
{
    auto cache = NewCache();
    const QUuid session = cache->SessionInit(nullptr, 800);
    const auto lock = cache->SessionLock(session);
    const TTB_DB_ThumbValues a = Values("/p/a.jpg", 160);
    const TTB_DB_ThumbValues b = Values("/p/b.jpg", 160);
    const TTB_DB_ThumbValues c = Values("/p/c.jpg", 160);

    // Written by a load worker's session: the main thread's next call finds it at once, and
    // from that call on it is in the file for everybody.
    ASSERT_EQ(cache->SaveValuesToDB(lock.get(), session, a, true).MatchType, TERcdDoesntExist);
    // The null GUID is the base session. Its call commits the waiting batch first, which is why
    // the count through a separate connection right after it is already 1.
    EXPECT_EQ(cache->ThumbExistsinDB({}, nullptr, a.Unique_Name, 160).MatchType, TERcdExists);
    EXPECT_EQ(RecordCount(), 1);
    // A delete of the main thread removes a record that was still in the worker's batch.
    ASSERT_EQ(cache->SaveValuesToDB(lock.get(), session, b, true).MatchType, TERcdDoesntExist);
    cache->DeleteRcd({}, b.Unique_Name);
    EXPECT_EQ(RecordCount(), 1);
    // So does a parameters edit, which finds the record and rewrites it.
    ASSERT_EQ(cache->SaveValuesToDB(lock.get(), session, c, true).MatchType, TERcdDoesntExist);
    TTB_DB_ThumbValues edited = c;
    edited.Rating = 5;
    // The edit applies to a fully matching record only, so it succeeds just because the batch was
    // committed before the lookup and the size is the same 160.
    EXPECT_TRUE(cache->EditValuesRcd(nullptr, {}, edited));
    EXPECT_EQ(FirstRow(TableFile(), "SELECT Rating FROM CV_DB WHERE FileName_Full = '/p/c.jpg'"),
              (QVariantList { "5" }));

    // The session itself reads its own writes, and a batch that is left ends in the file.
    const TTB_DB_ThumbValues d = Values("/p/d.jpg", 160);
    ASSERT_EQ(cache->SaveValuesToDB(lock.get(), session, d, true).MatchType, TERcdDoesntExist);
    EXPECT_EQ(cache->ThumbExistsinDB(session, nullptr, d.Unique_Name, 160).MatchType, TERcdExists);
    cache->CommitBatches(true);
    // Three remain: a, c and d. The record b was deleted above, and d was waiting until this
    // commit.
    EXPECT_EQ(RecordCount(), 3);
    // The picture stored is the one coding the save made: read back, it is the picture saved.
    TTB_DB_ThumbValues read;
    read.Unique_Name = d.Unique_Name;
    ASSERT_TRUE(cache->ThumbRetrieveFromDB({}, read, true));
    EXPECT_EQ(read.Buffer.size(), d.Buffer.size());
    EXPECT_FALSE(read.Jpeg.isEmpty());
    EXPECT_EQ(TThumbsBrowser_DB::DecodeThumb(read.Jpeg).size(), d.Buffer.size());
}

TEST_F(ThumbCacheTest, ManyLookupsAtOnceAnswerAsOneByOneAndStoreWhatTheFileGave)
{
    auto cache = NewCache();
    const QUuid session = cache->SessionInit(nullptr, 800);
    const auto lock = cache->SessionLock(session);
    // An immediately called lambda, so that the value can be changed while it is built and is
    // const afterwards.
    const TTB_DB_ThumbValues full = [] {
        TTB_DB_ThumbValues v = Values("/p/full.jpg", 160);
        v.Rating = 3;
        return v;
    }();
    const TTB_DB_ThumbValues bare = Values("/p/bare.jpg", 160);
    const TTB_DB_ThumbValues small = Values("/p/small.jpg", 100);
    for (const TTB_DB_ThumbValues* v : { &full, &bare, &small })
        ASSERT_TRUE(cache->ThumbSavetoDB({}, *v, dbmInsert, false));
    // One record lacks its fields: its lookup takes them from the file and writes them back.
    Exec(TableFile(),
         "UPDATE CV_DB SET MetaDataSaved = 0, SyncFieldsSaved = 0 WHERE FileName_Full = "
         "'/p/bare.jpg'");

    int fileReads = 0;
    // Runs one combined lookup for three stored names and one missing name. Filling in the missing
    // entry last keeps the indexes used below fixed: 0 full, 1 bare, 2 small, 3 missing.
    auto lookUp = [&] {
        std::vector<TTB_DB_Lookup> entries;
        for (const TTB_DB_ThumbValues* v : { &full, &bare, &small }) {
            // The reference is used only until the next emplace_back, which may move the entries
            // to new memory.
            TTB_DB_Lookup& e = entries.emplace_back();
            e.UniqueName = v->Unique_Name;
            e.SizeOffScreen = 160;
            e.ReadParams = [&fileReads](TTB_DB_ThumbValues& t) {
                ++fileReads;
                t.Rating = 5;
            };
        }
        TTB_DB_Lookup& missing = entries.emplace_back();
        missing.UniqueName = QStringLiteral("/p/none");
        missing.SizeOffScreen = 160;
        // The caller takes the session's lock for the whole lookup, since ThumbsLookUp is given no
        // lock.
        std::lock_guard guard(*lock);
        cache->ThumbsLookUp(session, entries);
        return entries;
    };
    std::vector<TTB_DB_Lookup> first = lookUp();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].Found.MatchType, TERcdExists);
    EXPECT_TRUE(first[0].Read);
    EXPECT_EQ(first[0].Values.Rating, 3);
    EXPECT_FALSE(first[0].Values.Jpeg.isEmpty());
    EXPECT_EQ(first[1].Found.MatchType, TERcdExists);
    EXPECT_TRUE(first[1].Read);
    EXPECT_EQ(first[1].Values.Rating, 5);
    // A stored size of 100 does not serve a wanted 160, so the entry is found but not read, and
    // its file is not asked either. That leaves one file read, for the record without its fields.
    EXPECT_EQ(first[2].Found.MatchType, TERcdExistsOld);
    EXPECT_FALSE(first[2].Read);
    EXPECT_EQ(first[3].Found.MatchType, TERcdDoesntExist);
    EXPECT_FALSE(first[3].Read);
    EXPECT_EQ(fileReads, 1);

    // What the file gave is in the file for everybody, and the next lookups do not ask again.
    cache->CommitBatches(true);
    EXPECT_EQ(FirstRow(TableFile(),
                       "SELECT Rating, MetaDataSaved, SyncFieldsSaved FROM CV_DB WHERE "
                       "FileName_Full = '/p/bare.jpg'"),
              (QVariantList { "5", "1", "1" }));
    std::vector<TTB_DB_Lookup> second = lookUp();
    EXPECT_TRUE(second[1].Read);
    EXPECT_EQ(second[1].Values.Rating, 5);
    EXPECT_EQ(fileReads, 1);
    // Lookups that wrote nothing keep no read of the file open: a change another program made
    // since is seen by the next ones.
    Exec(TableFile(), "UPDATE CV_DB SET Rating = 1 WHERE FileName_Full = '/p/full.jpg'");
    // An open read transaction would go on showing the old state of the file. Seeing the 1 written
    // by the other connection proves that none was left open.
    EXPECT_EQ(lookUp()[0].Values.Rating, 1);
    // The session's next write goes as ever.
    const TTB_DB_ThumbValues other = Values("/p/other.jpg", 160);
    EXPECT_EQ(cache->SaveValuesToDB(lock.get(), session, other, true).MatchType, TERcdDoesntExist);
    cache->CommitBatches(true);
    EXPECT_EQ(RecordCount(), 4);
}

TEST_F(ThumbCacheTest, TwoSessionsOnTwoThreads)
{
    auto cache = NewCache();
    const QUuid first = cache->SessionInit(nullptr, 800);
    const QUuid second = cache->SessionInit(nullptr, 800);

    // Each thread is one loading session: the existence check and the write or read that relies
    // on its cursor run under the session's lock, as load workers do.
    auto work = [cache](QUuid session, QString prefix) {
        const auto lock = cache->SessionLock(session);
        int hits = 0;
        // Forty rounds over twenty names: the first twenty find nothing and insert, the next
        // twenty find their record and read it, which gives 20 hits.
        for (int i = 0; i < 40; ++i) {
            TTB_DB_ThumbValues v = Values(prefix + QString::number(i % 20) + ".jpg", 64);
            // Held for the rest of the round, so no other user of this session can move the cursor
            // between the check and the insert or the read without seek.
            std::lock_guard guard(*lock);
            const auto r = cache->ThumbExistsinDB(session, nullptr, v.Unique_Name, 64);
            if (r.MatchType == TERcdDoesntExist) {
                // Failures are returned as -1 and not asserted, because the lambda returns an int;
                // the main thread checks the number.
                if (!cache->ThumbSavetoDB(session, v, dbmInsert, false))
                    return -1;
            } else if (r.MatchType == TERcdExists) {
                TTB_DB_ThumbValues read;
                if (!cache->ThumbRetrieveFromDB(session, read, false) || read.Rating != 4)
                    return -1;
                ++hits;
            } else {
                return -1;
            }
        }
        return hits;
    };
    auto a = std::async(std::launch::async, work, first, QStringLiteral("/a/"));
    auto b = std::async(std::launch::async, work, second, QStringLiteral("/b/"));
    // The main thread keeps using the base session meanwhile.
    for (int i = 0; i < 20; ++i)
        cache->ThumbExistsinDB({}, nullptr, Values("/a/1.jpg").Unique_Name, 64);
    // The time limit turns a deadlock into a failed check before get() would wait without end.
    ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(a.get(), 20);
    EXPECT_EQ(b.get(), 20);
    cache->CommitBatches(true); // what the sessions wrote last may still wait in their batches
    // The prefixes /a/ and /b/ keep the threads' names apart, so twenty records from each make
    // forty.
    EXPECT_EQ(RecordCount(), 40);

    // Ending a session while another thread still holds the cache and the session's lock.
    const auto lock = cache->SessionLock(first);
    // The lambda holds its own copies of the cache and lock pointers, so both stay alive even if
    // the session ends before the thread gets to run.
    auto late = std::async(std::launch::async, [cache, first, lock] {
        std::lock_guard guard(*lock);
        return cache->ThumbExistsinDB(first, nullptr, Values("/a/1.jpg").Unique_Name, 64).MatchType;
    });
    cache->SessionFinalize(first);
    ASSERT_EQ(late.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const TTBThumbExistMatchType answer = late.get();
    // Either order of the two threads is right: the lookup finds the record if it comes before the
    // end of the session, and answers TEUnknown if it comes after.
    EXPECT_TRUE(answer == TERcdExists || answer == TEUnknown);
}

// ---- Default folder
// -------------------------------------------------------------------------------

TEST(ThumbCacheDefaultFolder, MadeUnderTheUserCacheAndRemovedWithItsFiles)
{
    // Has to come first, as the default folder exists only between this call and the finalization
    // below.
    KVRComps_ThumbsBrowser_DB_Initialization();
    const QString folder = TB_DB_DefaultFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(Platform::UserCacheFolder()));
    EXPECT_TRUE(folder.endsWith(u'/'));
    // Cuts off the parent folder in front and the slash at the end, which leaves the folder's own
    // name. It must consist of at least twelve digits.
    const QString name = folder.mid(Platform::UserCacheFolder().size()).chopped(1);
    EXPECT_GE(name.size(), 12);
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](QChar c) { return c.isDigit(); }));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Thumbs show the user's pictures, so neither the group nor others may read the folder.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // A cache without a location of its own lives there.
    {
        // The inner scope closes the cache before the finalization, which removes the folder
        // together with the files in it.
        TThumbsBrowser_DB cache;
        EXPECT_EQ(cache.DBLocation(), folder);
        ASSERT_TRUE(cache.SetDBActive(true));
        ASSERT_TRUE(cache.Start());
        EXPECT_TRUE(QFileInfo::exists(folder + "TBthumbs.nx1"));
    }
    KVRComps_ThumbsBrowser_DB_Finalization();
    EXPECT_FALSE(QFileInfo::exists(folder));

    // After shut-down there is no default folder any more.
    EXPECT_EQ(TB_DB_DefaultFolder(), QString());
}

} // namespace
