#pragma once

// Embedded database: a thin layer over SQLite 3.
//
// - One DbConnection is one SQLite connection to one database file, with a busy time-out (how
//   long a statement waits for another connection's lock) and the WAL journal.
// - Values reach SQL only as bound parameters (DbStatement::Bind...). Names that cannot be bound
//   (tables, columns) are checked with IsValidTableName and written with QuoteIdentifier.
// - Nothing throws: every call that can fail gives a DbStatus (or an invalid statement) that the
//   caller looks at.
//
// A connection is not shared between threads unless the caller serialises its use; statements
// belong to the connection that prepared them and must go before it is closed.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace Platform {

// The outcome of a database call: success, or SQLite's result code with its message.
class [[nodiscard]] DbStatus
{
public:
    DbStatus() = default;
    static DbStatus Ok() { return {}; }
    static DbStatus Failure(int code, const QString& message);

    bool IsOk() const { return m_code == 0; }
    // SQLite's primary result code (SQLITE_BUSY, SQLITE_CORRUPT, SQLITE_NOTADB, ...); 0 on success.
    int Code() const { return m_code; }
    // True for a file that is damaged or is not a database at all.
    bool IsCorrupt() const;
    QString Message() const { return m_message; }

private:
    int m_code = 0;
    QString m_message;
};

class DbConnection;

// A prepared statement. Parameters are numbered from 1, result columns from 0.
class DbStatement
{
public:
    DbStatement() = default;
    ~DbStatement();
    DbStatement(DbStatement&& other) noexcept;
    DbStatement& operator=(DbStatement&& other) noexcept;
    DbStatement(const DbStatement&) = delete;
    DbStatement& operator=(const DbStatement&) = delete;

    bool IsValid() const { return m_stmt != nullptr; }

    DbStatus BindNull(int index);
    DbStatus BindInt64(int index, qint64 value);
    DbStatus BindDouble(int index, double value);
    DbStatus BindBool(int index, bool value) { return BindInt64(index, value ? 1 : 0); }
    // Text is stored as UTF-8.
    DbStatus BindText(int index, const QString& value);
    DbStatus BindBlob(int index, const QByteArray& value);

    enum StepResult : int { Row, Done, Error };
    // Runs the statement to its next row. On Error, *status (when given) says why.
    StepResult Step(DbStatus* status = nullptr);
    // Runs a statement that gives no rows (or whose rows are not wanted) to its end.
    DbStatus Run();
    // Back to the start with every parameter unbound, ready for new values.
    void Reset();

    int ColumnCount() const;
    QString ColumnName(int column) const;
    bool IsNull(int column) const;
    qint64 Int64(int column) const;
    double Double(int column) const;
    QString Text(int column) const;
    QByteArray Blob(int column) const;

private:
    friend class DbConnection;
    DbStatement(sqlite3_stmt* stmt, sqlite3* db)
        : m_stmt(stmt)
        , m_db(db)
    {
    }
    DbStatus BindResult(int rc) const;

    sqlite3_stmt* m_stmt = nullptr;
    sqlite3* m_db = nullptr;
};

enum class DbOpenMode : int {
    ReadWrite, // the file must exist
    ReadWriteCreate, // made when missing
};

class DbConnection
{
public:
    DbConnection() = default;
    ~DbConnection();
    DbConnection(DbConnection&& other) noexcept;
    DbConnection& operator=(DbConnection&& other) noexcept;
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Opens the database file `path` with the given busy time-out in milliseconds, switches it to
    // the WAL journal (where the file system allows it) and reads its schema once, so that a file
    // that is not a database, or is damaged in its header, fails here (IsCorrupt()) and not at a
    // later statement. The file itself must not be a symbolic link (the folders above it may be).
    // A connection that was open is closed first. A file that holds no page yet is given
    // newFilePageSize (bytes, a power of two from 512 to 65536; 0 keeps SQLite's default); a file
    // that has pages keeps its own.
    DbStatus Open(const QString& path, DbOpenMode mode, int busyTimeoutMs, int newFilePageSize = 0);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    QString Path() const { return m_path; }

    DbStatus SetBusyTimeout(int milliseconds);

    // Runs statements without parameters: schema changes and pragmas only, never text that holds
    // an outside value.
    DbStatus Exec(const QString& sql);
    // Prepares one statement; an invalid statement on failure, with the reason in *status.
    DbStatement Prepare(const QString& sql, DbStatus* status = nullptr);

    qint64 LastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int Changes() const;

    // A commit of this connection no longer copies the WAL back into the database itself (which
    // SQLite does once the WAL holds 1,000 pages, syncing both files while the committing caller
    // waits): instead `due` is called, right after each commit that leaves at least `pages`
    // pages in the WAL, on the committing thread and inside the commit (it must not use the
    // connection), so that another connection can checkpoint. Only once the WAL holds
    // `ownPages` (more than `pages`) does the commit checkpoint it itself, as SQLite would: what
    // another connection copied is not copied again, and while writes follow one another only a
    // checkpoint made by the writer ends with the whole WAL copied, which lets the next write
    // start the WAL from its beginning instead of making it ever longer. Stays until the
    // connection closes.
    void CheckpointElsewhere(int pages, int ownPages, std::function<void()> due);
    // Copies what the WAL holds back into the database as far as no reader or writer of another
    // connection needs it, without waiting for them (a passive checkpoint).
    DbStatus CheckpointPassive();

private:
    DbStatus LastError(int rc) const;

    struct WalWatch
    {
        int Pages = 0;
        int OwnPages = 0;
        std::function<void()> Due;
    };

    sqlite3* m_db = nullptr;
    QString m_path;
    std::unique_ptr<WalWatch> m_walWatch; // its address stays when the connection moves
};

// A transaction on a connection: Begin, then Commit; one that is not committed is rolled back
// when the object goes.
class DbTransaction
{
public:
    explicit DbTransaction(DbConnection& connection)
        : m_connection(connection)
    {
    }
    ~DbTransaction();
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    // BEGIN IMMEDIATE: takes the write lock at once (waiting up to the busy time-out).
    DbStatus Begin();
    DbStatus Commit();
    void Rollback();

private:
    DbConnection& m_connection;
    bool m_active = false;
};

// A table name this layer accepts: 1 to 64 characters of A-Z, a-z, 0-9 and "_", not starting
// with a digit and not SQLite's own "sqlite_" prefix (any case). Such a name is also a safe file
// name.
bool IsValidTableName(const QString& name);

// `name` as an SQL identifier: in double quotes, with inner double quotes doubled.
QString QuoteIdentifier(const QString& name);

// Starts the SQLite library once for the process (safe to call again); fails when the library
// was built without thread safety.
DbStatus DbInitialize();

} // namespace Platform
