/*
 * Wraps the SQLite C API in owning C++ objects that report failures as status values. A connection
 * opens the file and prepares statements; a statement is bound, stepped and read through the raw
 * handle it owns, and finalizes that handle when it goes. A transaction sends its BEGIN, COMMIT
 * and ROLLBACK through the connection's Exec. SQLite result codes pass through DbStatus::Failure,
 * which reduces them to primary codes, so callers compare against plain values such as
 * SQLITE_CORRUPT. Open comes before other work on a connection, and Reset before a statement that
 * has been stepped is bound again.
 */
#include "Db.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace Platform {

// ---- DbStatus -----------------------------------------------------------------------------------

DbStatus DbStatus::Failure(int code, const QString& message)
{
    // Only the low byte, SQLite's primary code, is kept: 266 (SQLITE_IOERR_READ) becomes 10
    // (SQLITE_IOERR). A code of 0 is turned into SQLITE_ERROR, so a failure built from it does not
    // read as success.
    DbStatus status;
    status.m_code = code == 0 ? SQLITE_ERROR : (code & 0xff);
    status.m_message = message;
    return status;
}

// Comparing with the two primary codes is enough because Failure has already cut off the extended
// part: 267 (SQLITE_CORRUPT_VTAB) is stored as 11, SQLITE_CORRUPT.
bool DbStatus::IsCorrupt() const
{
    return m_code == SQLITE_CORRUPT || m_code == SQLITE_NOTADB;
}

// ---- DbStatement --------------------------------------------------------------------------------

DbStatement::~DbStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// The source is left with null handles, so its destructor finalizes nothing and its methods act as
// on an empty statement.
DbStatement::DbStatement(DbStatement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_db(std::exchange(other.m_db, nullptr))
{
}

DbStatement& DbStatement::operator=(DbStatement&& other) noexcept
{
    // Without this check, self-assignment would finalize the very handle the object goes on
    // holding.
    if (this != &other) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

// Takes the text from the code alone, so it does not depend on the connection's last error, which
// another call may have replaced.
DbStatus DbStatement::BindResult(int rc) const
{
    if (rc == SQLITE_OK)
        return DbStatus::Ok();
    return DbStatus::Failure(rc, QString::fromUtf8(sqlite3_errstr(rc)));
}

// Parameter indexes start at 1, unlike the column indexes of the readers below, which start at 0.
// An index outside the statement's parameters comes back as SQLITE_RANGE.
DbStatus DbStatement::BindNull(int index)
{
    if (!m_stmt)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("no statement"));
    return BindResult(sqlite3_bind_null(m_stmt, index));
}

DbStatus DbStatement::BindInt64(int index, qint64 value)
{
    if (!m_stmt)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("no statement"));
    return BindResult(sqlite3_bind_int64(m_stmt, index, value));
}

DbStatus DbStatement::BindDouble(int index, double value)
{
    if (!m_stmt)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("no statement"));
    return BindResult(sqlite3_bind_double(m_stmt, index, value));
}

DbStatus DbStatement::BindText(int index, const QString& value)
{
    if (!m_stmt)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("no statement"));
    // The length passed on is in UTF-8 bytes, not QString units: "é" is one unit but two bytes.
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because this buffer dies on
    // return.
    const QByteArray utf8 = value.toUtf8();
    return BindResult(sqlite3_bind_text64(m_stmt, index, utf8.constData(),
                                          static_cast<sqlite3_uint64>(utf8.size()),
                                          SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbStatus DbStatement::BindBlob(int index, const QByteArray& value)
{
    if (!m_stmt)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("no statement"));
    // A null QByteArray would bind NULL; an empty blob stays an empty blob.
    return BindResult(sqlite3_bind_blob64(m_stmt, index, value.isNull() ? "" : value.constData(),
                                          static_cast<sqlite3_uint64>(value.size()),
                                          SQLITE_TRANSIENT));
}

// The status is written only on Error; after Row or Done it keeps whatever the caller had in it.
// Column values may be read only after Row.
DbStatement::StepResult DbStatement::Step(DbStatus* status)
{
    if (!m_stmt) {
        if (status)
            *status = DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("no statement"));
        return Error;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Row;
    if (rc == SQLITE_DONE)
        return Done;
    if (status)
        *status = DbStatus::Failure(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
    return Error;
}

// Steps to the end and discards any rows, so it suits statements run for their effect. The
// statement is not reset here; call Reset before binding it again.
DbStatus DbStatement::Run()
{
    DbStatus status;
    for (;;) {
        const StepResult r = Step(&status);
        if (r == Done)
            return DbStatus::Ok();
        if (r == Error)
            return status;
    }
}

void DbStatement::Reset()
{
    if (!m_stmt)
        return;
    // The return value is ignored because sqlite3_reset repeats the failure of the last step,
    // which Step has already reported. The reset must come first, as SQLite refuses to bind to a
    // statement still in progress. Clearing the bindings then makes a parameter that is not bound
    // again NULL instead of keeping its old value.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int DbStatement::ColumnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QString DbStatement::ColumnName(int column) const
{
    if (!m_stmt)
        return {};
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool DbStatement::IsNull(int column) const
{
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 DbStatement::Int64(int column) const
{
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

double DbStatement::Double(int column) const
{
    return m_stmt ? sqlite3_column_double(m_stmt, column) : 0.0;
}

QString DbStatement::Text(int column) const
{
    if (!m_stmt)
        return {};
    // The text is fetched before its size, since fetching may convert the value to UTF-8 and the
    // byte count must be that of the converted form. A NULL column gives a null QString.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int bytes = sqlite3_column_bytes(m_stmt, column);
    if (!text)
        return {};
    return QString::fromUtf8(text, bytes);
}

QByteArray DbStatement::Blob(int column) const
{
    if (!m_stmt)
        return {};
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give a
    // null QByteArray here; IsNull tells them apart.
    const void* data = sqlite3_column_blob(m_stmt, column);
    const int bytes = sqlite3_column_bytes(m_stmt, column);
    if (!data || bytes <= 0)
        return {};
    return QByteArray(static_cast<const char*>(data), bytes);
}

// ---- DbConnection -------------------------------------------------------------------------------

DbConnection::~DbConnection()
{
    Close();
}

// The WAL hook holds the raw address of the WalWatch. Moving the unique_ptr keeps that object
// where it is, so the hook stays valid under the new owner.
DbConnection::DbConnection(DbConnection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_path(std::move(other.m_path))
    , m_walWatch(std::move(other.m_walWatch))
{
}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept
{
    if (this != &other) {
        Close();
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
        m_walWatch = std::move(other.m_walWatch);
    }
    return *this;
}

// Call this straight after the failing call: the connection's message describes its most recent
// error and a later call may replace it.
DbStatus DbConnection::LastError(int rc) const
{
    const QString text
        = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return DbStatus::Failure(rc, text);
}

DbStatus DbConnection::Open(const QString& path, DbOpenMode mode, int busyTimeoutMs,
                            int newFilePageSize)
{
    // An object that is already open is closed first, so a failed Open leaves it closed, not on
    // its former database.
    Close();
    if (DbStatus init = DbInitialize(); !init.IsOk())
        return init;
    if (path.isEmpty() || path.contains(QChar(0)))
        return DbStatus::Failure(SQLITE_CANTOPEN, QStringLiteral("no database file name"));

    // The file itself must not be a symbolic link; the folders above it may be (~/.cache often
    // is), which SQLite's own no-follow flag would refuse.
    if (QFileInfo(path).isSymLink())
        return DbStatus::Failure(SQLITE_CANTOPEN,
                                 QStringLiteral("%1: a symbolic link, not a database").arg(path));

    // Without SQLITE_OPEN_CREATE a missing file is an error. FULLMUTEX makes SQLite serialize
    // calls made on this connection from several threads.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (mode == DbOpenMode::ReadWriteCreate)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    const QByteArray name = path.toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message
            = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite usually hands out a handle even when opening fails, and it must be closed. The
        // message is copied out before that; closing a null handle does nothing.
        sqlite3_close_v2(db);
        return DbStatus::Failure(rc, QStringLiteral("%1: %2").arg(path, message));
    }
    m_db = db;
    m_path = path;
    sqlite3_extended_result_codes(m_db, 0);
    // Set before the first query, so that the schema read below already waits for a lock held by
    // another connection.
    sqlite3_busy_timeout(m_db, busyTimeoutMs < 0 ? 0 : busyTimeoutMs);

    // Reading the schema makes a file that is no database fail now.
    DbStatus status = Exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (status.IsOk()) {
        // WAL lets readers of other connections go on while one writes. Where the file system
        // refuses it the default journal stays, which is not an error.
        // Before the journal mode, which writes the file's first page.
        if (newFilePageSize > 0)
            (void)Exec(QStringLiteral("PRAGMA page_size=%1").arg(newFilePageSize));
        (void)Exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        (void)Exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    if (!status.IsOk()) {
        Close();
        return DbStatus::Failure(status.Code(),
                                 QStringLiteral("%1: %2").arg(path, status.Message()));
    }
    return DbStatus::Ok();
}

void DbConnection::Close()
{
    // The hook is removed before the handle is closed because surviving statements can keep the
    // connection working, and a commit of theirs would otherwise call the hook with the WalWatch
    // freed below.
    if (m_db) {
        // Statements still alive keep the connection until they go (close_v2 defers).
        sqlite3_wal_hook(m_db, nullptr, nullptr);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_path.clear();
    m_walWatch.reset();
}

void DbConnection::CheckpointElsewhere(int pages, int ownPages, std::function<void()> due)
{
    if (!m_db)
        return;
    // The limits are forced into order, at least 1 and then at least one more: 1000 and 500 become
    // 1000 and 1001. There is thus a range in which the callback is asked before the committing
    // connection does the work itself.
    pages = std::max(pages, 1);
    m_walWatch = std::make_unique<WalWatch>(
        WalWatch { pages, std::max(ownPages, pages + 1), std::move(due) });
    // The hook takes the place of SQLite's automatic checkpoint (which is such a hook itself).
    sqlite3_wal_hook(
        m_db,
        [](void* watch, sqlite3* db, const char* name, int walPages) {
            const auto* w = static_cast<const WalWatch*>(watch);
            if (walPages >= w->OwnPages) {
                (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                                nullptr);
            } else if (walPages >= w->Pages && w->Due) {
                // Nothing may be thrown back into SQLite: a request that fails (no thread to be
                // had, no memory) is dropped, and the commit at OwnPages checkpoints all the same.
                try {
                    // Runs inside the commit, on the committing thread, and again at each commit
                    // while the log stays between the two limits. It should therefore only hand
                    // the work on.
                    w->Due();
                } catch (...) {
                }
            }
            // Another code would be reported as an error of the statement that committed, although
            // its data is already written. A failed checkpoint is left to a later commit.
            return SQLITE_OK;
        },
        m_walWatch.get());
}

// A passive checkpoint copies what it can without waiting for readers or writers, so Ok does not
// mean the whole log was copied.
DbStatus DbConnection::CheckpointPassive()
{
    if (!m_db)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("database not open"));
    const int rc
        = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return rc == SQLITE_OK ? DbStatus::Ok() : LastError(rc);
}

DbStatus DbConnection::SetBusyTimeout(int milliseconds)
{
    if (!m_db)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("database not open"));
    const int rc = sqlite3_busy_timeout(m_db, milliseconds < 0 ? 0 : milliseconds);
    return rc == SQLITE_OK ? DbStatus::Ok() : LastError(rc);
}

// Runs all statements in the text, separated by semicolons, and stops at the first that fails;
// result rows are discarded.
DbStatus DbConnection::Exec(const QString& sql)
{
    if (!m_db)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("database not open"));
    char* error = nullptr;
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_exec(m_db, text.constData(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK)
        return DbStatus::Ok();
    const QString message
        = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(error);
    return DbStatus::Failure(rc, message);
}

DbStatement DbConnection::Prepare(const QString& sql, DbStatus* status)
{
    if (!m_db) {
        if (status)
            *status = DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("database not open"));
        return {};
    }
    // Only the first statement in the text is compiled. Text with nothing but blanks or comments
    // gives SQLITE_OK and a null handle, which is reported as an empty statement.
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    const int rc
        = sqlite3_prepare_v2(m_db, text.constData(), static_cast<int>(text.size()), &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        if (status)
            *status = rc != SQLITE_OK
                ? LastError(rc)
                : DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("empty statement"));
        sqlite3_finalize(stmt);
        return {};
    }
    if (status)
        *status = DbStatus::Ok();
    return DbStatement(stmt, m_db);
}

qint64 DbConnection::LastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as it
// was, so read it directly after the change.
int DbConnection::Changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

// ---- DbTransaction ------------------------------------------------------------------------------

DbTransaction::~DbTransaction()
{
    Rollback();
}

DbStatus DbTransaction::Begin()
{
    if (m_active)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("transaction already begun"));
    // IMMEDIATE takes the write lock now, so a busy database shows up here and not at the first
    // write halfway through the work.
    DbStatus status = m_connection.Exec(QStringLiteral("BEGIN IMMEDIATE"));
    m_active = status.IsOk();
    return status;
}

DbStatus DbTransaction::Commit()
{
    if (!m_active)
        return DbStatus::Failure(SQLITE_MISUSE, QStringLiteral("no transaction"));
    DbStatus status = m_connection.Exec(QStringLiteral("COMMIT"));
    // After a failed COMMIT, such as a busy one, the transaction stays active: the caller may try
    // again, and otherwise the destructor rolls it back.
    if (status.IsOk())
        m_active = false;
    return status;
}

void DbTransaction::Rollback()
{
    if (!m_active)
        return;
    // Cleared first, so the rollback is tried once whatever its outcome. Its error is ignored,
    // since SQLite may already have rolled back by itself after a serious failure.
    m_active = false;
    if (m_connection.IsOpen())
        (void)m_connection.Exec(QStringLiteral("ROLLBACK"));
}

// ---- Names --------------------------------------------------------------------------------------

bool IsValidTableName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        const bool digit = c >= u'0' && c <= u'9';
        if (!(letter || digit || c == u'_'))
            return false;
        if (i == 0 && digit)
            return false;
    }
    return !name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
}

QString QuoteIdentifier(const QString& name)
{
    // Doubling the inner quotes keeps them part of the name: a"b becomes "a""b".
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

DbStatus DbInitialize()
{
    // The static runs the initialization once per process, even with several threads arriving
    // together. Its result is kept, so a failure is returned to later callers too.
    static const int rc = sqlite3_initialize();
    if (rc != SQLITE_OK)
        return DbStatus::Failure(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    if (sqlite3_threadsafe() == 0)
        return DbStatus::Failure(SQLITE_MISUSE,
                                 QStringLiteral("the SQLite library was built without threads"));
    return DbStatus::Ok();
}

} // namespace Platform
