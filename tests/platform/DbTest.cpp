/*
 * Exercises the SQLite wrapper on real files in a temporary folder. A DbConnection opens a file,
 * Prepare gives a DbStatement to bind, step and read, and a DbTransaction brackets the writes
 * between Begin and Commit. Results come back as DbStatus values, so each setup step is asserted
 * before the next one relies on it. Inner blocks end a connection, statement or transaction early
 * where the following lines need it gone. The last test covers the table name helpers, which need
 * no database.
 */
#include "Db.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace Platform;

namespace {

// GoogleTest builds a new fixture object for each test, so names such as "w.db" and "b.db" can be
// used again without meeting another test's file.
class DbTest : public ::testing::Test
{
protected:
    // Only builds the path. Whether a file appears there is up to the open mode, which the
    // missing.db check depends on.
    QString File(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(DbTest, BoundValuesKeepTheirTypesAndText)
{
    DbConnection db;
    ASSERT_TRUE(db.Open(File("a.db"), DbOpenMode::ReadWriteCreate, 500).IsOk());
    // The columns have no declared type, so SQLite applies no conversion and a value keeps the
    // type it was bound with.
    ASSERT_TRUE(db.Exec("CREATE TABLE t (a, b, c, d, e)").IsOk());

    // Text that would break SQL built by hand goes through untouched.
    const QString nasty = QStringLiteral("O'Brien\"); DROP TABLE t; -- \u00e9\u4e2d");
    // The length is given because the data starts with a zero byte; without it QByteArray would
    // stop there and be empty.
    const QByteArray blob("\x00\x01\xff\x00", 4);
    // 9223372036854775806 has no exact double, so a detour through floating point would change it
    // and fail the comparison.
    const qint64 big = std::numeric_limits<qint64>::max() - 1;
    {
        DbStatement q = db.Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
        ASSERT_TRUE(q.IsValid());
        // Parameters count from 1 but result columns from 0: what is bound at 1 is read back with
        // Text(0).
        ASSERT_TRUE(q.BindText(1, nasty).IsOk());
        ASSERT_TRUE(q.BindBlob(2, blob).IsOk());
        ASSERT_TRUE(q.BindInt64(3, big).IsOk());
        ASSERT_TRUE(q.BindDouble(4, 45000.75).IsOk());
        ASSERT_TRUE(q.BindNull(5).IsOk());
        ASSERT_TRUE(q.Run().IsOk());
    }
    DbStatement q = db.Prepare("SELECT a, b, c, d, e FROM t");
    ASSERT_EQ(q.Step(), DbStatement::Row);
    EXPECT_EQ(q.Text(0), nasty);
    EXPECT_EQ(q.Blob(1), blob);
    EXPECT_EQ(q.Int64(2), big);
    EXPECT_DOUBLE_EQ(q.Double(3), 45000.75);
    EXPECT_TRUE(q.IsNull(4));
    EXPECT_FALSE(q.IsNull(0));
    EXPECT_EQ(q.ColumnName(3), QStringLiteral("d"));
    EXPECT_EQ(q.Step(), DbStatement::Done);
}

TEST_F(DbTest, OpenUsesWalAndRefusesWhatIsNotADatabase)
{
    {
        DbConnection db;
        ASSERT_TRUE(db.Open(File("w.db"), DbOpenMode::ReadWriteCreate, 500).IsOk());
        DbStatement q = db.Prepare("PRAGMA journal_mode");
        ASSERT_EQ(q.Step(), DbStatement::Row);
        EXPECT_EQ(q.Text(0), QStringLiteral("wal"));
    }

    // The content matters: SQLite takes an empty file for a new database, while 8192 bytes of 'x'
    // lack its header.
    ASSERT_TRUE(TestSupport::WriteFile(File("garbage.db"), QByteArray(8192, 'x')));
    DbConnection db;
    const DbStatus status = db.Open(File("garbage.db"), DbOpenMode::ReadWrite, 100);
    EXPECT_FALSE(status.IsOk());
    EXPECT_TRUE(status.IsCorrupt());
    EXPECT_FALSE(db.IsOpen());
    // The file is left as it was.
    EXPECT_EQ(TestSupport::ReadFile(File("garbage.db")), QByteArray(8192, 'x'));

    // The same connection object is tried again after a failed Open. ReadWrite without Create must
    // not leave a new file behind.
    const DbStatus missing = db.Open(File("missing.db"), DbOpenMode::ReadWrite, 100);
    EXPECT_FALSE(missing.IsOk());
    EXPECT_FALSE(QFileInfo::exists(File("missing.db")));
}

TEST_F(DbTest, FoldersAboveMayBeLinksTheFileMayNot)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("real"));
    // QFile::link takes the existing target first and the name of the link second.
    ASSERT_TRUE(QFile::link(File("real"), File("link")));
    DbConnection db;
    ASSERT_TRUE(db.Open(File("link/a.db"), DbOpenMode::ReadWriteCreate, 100).IsOk());
    EXPECT_TRUE(db.Exec("CREATE TABLE t (a)").IsOk());
    db.Close();
    EXPECT_TRUE(QFileInfo::exists(File("real/a.db")));

    ASSERT_TRUE(QFile::link(File("real/a.db"), File("b.db")));
    // The target is a valid database that opened a moment ago, so the link in the last part of the
    // path is the reason for the refusal.
    EXPECT_FALSE(db.Open(File("b.db"), DbOpenMode::ReadWrite, 100).IsOk());
}

TEST_F(DbTest, ErrorsAreResults)
{
    DbConnection db;
    EXPECT_FALSE(db.Exec("SELECT 1").IsOk());
    DbStatus status;
    // A failed Prepare shows twice: in the invalid statement and in the optional status.
    EXPECT_FALSE(db.Prepare("SELECT 1", &status).IsValid());
    EXPECT_FALSE(status.IsOk());

    ASSERT_TRUE(db.Open(File("e.db"), DbOpenMode::ReadWriteCreate, 100).IsOk());
    EXPECT_FALSE(db.Prepare("SELEKT nonsense", &status).IsValid());
    EXPECT_FALSE(status.Message().isEmpty());
    // A statement that never came from Prepare must answer with errors when stepped or bound.
    DbStatement invalid;
    EXPECT_EQ(invalid.Step(&status), DbStatement::Error);
    EXPECT_FALSE(invalid.BindInt64(1, 1).IsOk());
}

TEST_F(DbTest, ANewFileTakesThePageSizeAskedAnOldOneKeepsItsOwn)
{
    auto pageSize = [](DbConnection& db) {
        DbStatement q = db.Prepare("PRAGMA page_size");
        return q.Step() == DbStatement::Row ? q.Int64(0) : -1;
    };
    {
        DbConnection db;
        ASSERT_TRUE(db.Open(File("p.db"), DbOpenMode::ReadWriteCreate, 100, 32768).IsOk());
        ASSERT_TRUE(db.Exec("CREATE TABLE t (a)").IsOk());
        EXPECT_EQ(pageSize(db), 32768);
        // SQLite cannot change the page size once a database is in WAL mode, so both checks hold
        // only if Open sets the size first.
        DbStatement mode = db.Prepare("PRAGMA journal_mode");
        ASSERT_EQ(mode.Step(), DbStatement::Row);
        EXPECT_EQ(mode.Text(0), QStringLiteral("wal"));
    }
    {
        DbConnection db;
        ASSERT_TRUE(db.Open(File("q.db"), DbOpenMode::ReadWriteCreate, 100).IsOk());
        ASSERT_TRUE(db.Exec("CREATE TABLE t (a)").IsOk());
        ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (1)").IsOk());
    }
    DbConnection db;
    // Asking for 32768 on an existing file is no error; the file stays at 4096 and its row is
    // still readable.
    ASSERT_TRUE(db.Open(File("q.db"), DbOpenMode::ReadWrite, 100, 32768).IsOk());
    EXPECT_EQ(pageSize(db), 4096);
    DbStatement q = db.Prepare("SELECT a FROM t");
    ASSERT_EQ(q.Step(), DbStatement::Row);
    EXPECT_EQ(q.Int64(0), 1);
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted)
{
    DbConnection db;
    ASSERT_TRUE(db.Open(File("t.db"), DbOpenMode::ReadWriteCreate, 100).IsOk());
    ASSERT_TRUE(db.Exec("CREATE TABLE t (a)").IsOk());
    {
        // Leaves the block without Commit, so the destructor has to undo the insert of 1.
        DbTransaction tr(db);
        ASSERT_TRUE(tr.Begin().IsOk());
        ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (1)").IsOk());
    }
    {
        DbTransaction tr(db);
        // Also shows that the first transaction has ended, as SQLite refuses a BEGIN inside
        // another.
        ASSERT_TRUE(tr.Begin().IsOk());
        ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (2)").IsOk());
        ASSERT_TRUE(tr.Commit().IsOk());
    }
    // Joins all rows into one text: a failed rollback would give both values, a lost commit would
    // give NULL.
    DbStatement q = db.Prepare("SELECT group_concat(a) FROM t");
    ASSERT_EQ(q.Step(), DbStatement::Row);
    EXPECT_EQ(q.Text(0), QStringLiteral("2"));
}

TEST_F(DbTest, BusyTimeOutBoundsTheWaitForAnotherWriter)
{
    DbConnection a, b;
    ASSERT_TRUE(a.Open(File("b.db"), DbOpenMode::ReadWriteCreate, 100).IsOk());
    ASSERT_TRUE(a.Exec("CREATE TABLE t (a)").IsOk());
    ASSERT_TRUE(b.Open(File("b.db"), DbOpenMode::ReadWrite, 50).IsOk());
    // Declared after the connections, so both transactions are destroyed before the connections
    // they use.
    DbTransaction holder(a);
    ASSERT_TRUE(holder.Begin().IsOk());
    DbTransaction waiter(b);
    // The holder has written nothing yet, so this fails only because Begin takes the write lock at
    // once.
    const DbStatus status = waiter.Begin();
    EXPECT_FALSE(status.IsOk()); // SQLITE_BUSY after about 50 ms
    EXPECT_EQ(status.Code(), 5);
    holder.Rollback();
    // A transaction object whose Begin failed can be started again.
    EXPECT_TRUE(waiter.Begin().IsOk());
}

// A connection that leaves its checkpoints to another one: the WAL grows past SQLite's own
// checkpoint size, the hook says so once the pages asked for are there, and a passive checkpoint
// of a second connection copies it all back, after which the writer starts the WAL anew. Past
// its own limit the writer checkpoints itself, so that the WAL starts anew without any help.
TEST_F(DbTest, CheckpointsLeftToAnotherConnection)
{
    DbConnection writer, other;
    ASSERT_TRUE(writer.Open(File("w.db"), DbOpenMode::ReadWriteCreate, 100, 512).IsOk());
    ASSERT_TRUE(writer.Exec("CREATE TABLE t (a)").IsOk());
    ASSERT_TRUE(other.Open(File("w.db"), DbOpenMode::ReadWrite, 100).IsOk());
    int asked = 0;
    writer.CheckpointElsewhere(1000, 5000, [&asked] { ++asked; });
    // Two blobs of 400 bytes cannot share a page of 512, so each row needs new space.
    const QByteArray blob(400, 'x');
    auto writeRows = [&](int rows) {
        // An ASSERT in here leaves only the lambda, not the test.
        for (int i = 0; i < rows; ++i) {
            DbStatement q = writer.Prepare("INSERT INTO t VALUES (?)");
            ASSERT_TRUE(q.BindBlob(1, blob).IsOk());
            ASSERT_TRUE(q.Run().IsOk());
        }
    };
    // Each commit of a row adds at least one page (of 512 bytes) to the WAL.
    writeRows(990);
    const int before = asked;
    // At least 990 + 200 = 1190 pages are now in the WAL, past the 1000 asked for.
    writeRows(200);
    EXPECT_GT(asked, before);
    ASSERT_TRUE(other.CheckpointPassive().IsOk());
    // What the WAL holds and what of it is in the database: all of it, and more than SQLite's
    // own checkpoint would have let the WAL hold.
    auto walState = [&](int* log, int* copied) {
        DbStatement q = other.Prepare("PRAGMA wal_checkpoint(PASSIVE)");
        ASSERT_EQ(q.Step(), DbStatement::Row);
        *log = int(q.Int64(1));
        *copied = int(q.Int64(2));
    };
    int log = 0, copied = 0;
    walState(&log, &copied);
    EXPECT_GT(log, 1000);
    EXPECT_EQ(copied, log);
    const int afterCheckpoint = asked;
    writeRows(5);
    EXPECT_EQ(asked, afterCheckpoint);
    walState(&log, &copied);
    EXPECT_LT(log, 100);

    // New limits replace the old: 300 rows add at least 300 pages, so fewer than 100 remain only
    // if the writer has restarted the WAL.
    writer.CheckpointElsewhere(20, 100, [&asked] { ++asked; });
    writeRows(300);
    walState(&log, &copied);
    EXPECT_LT(log, 100);
    EXPECT_GT(asked, afterCheckpoint);
}

TEST(DbNames, TableNamesAndQuoting)
{
    struct Case
    {
        const char* name;
        bool valid;
    };
    // The "sqlite_" prefix is refused in either case, and letters outside ASCII are refused too.
    const Case cases[] = {
        { "CV_DB", true },     { "TBthumbs", true },
        { "_x1", true },       { "", false },
        { "1abc", false },     { "a b", false },
        { "a\"b", false },     { "a;DROP", false },
        { "../x", false },     { "sqlite_master", false },
        { "SQLITE_x", false }, { "\xc3\xa9t\xc3\xa9", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidTableName(QString::fromUtf8(c.name)), c.valid) << c.name;
    EXPECT_TRUE(IsValidTableName(QString(64, QLatin1Char('a'))));
    EXPECT_FALSE(IsValidTableName(QString(65, QLatin1Char('a'))));

    EXPECT_EQ(QuoteIdentifier("CV_DB"), QStringLiteral("\"CV_DB\""));
    // An inner quote is doubled, so even a name that IsValidTableName refuses becomes one
    // identifier.
    EXPECT_EQ(QuoteIdentifier("a\"b"), QStringLiteral("\"a\"\"b\""));
}

} // namespace
