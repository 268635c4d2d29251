/*
 * Keeps picture thumbnails and their metadata in an SQLite table file, with a small dictionary
 * file beside it that records the kind and version of the layout. Callers work through sessions,
 * each with its own connection, kept statements and record cursor: an existence check places the
 * cursor, and reads and edits then act on the record under it. Opening the cache makes, converts
 * or keeps the files according to the stored version. The main lock serialises record operations,
 * writes outside the base session are grouped into batches, checkpoints run on a thread of their
 * own, and a file found damaged is made anew when the operation ends.
 */
#include "KVRComps_ThumbsBrowser_DB.h"

#include "Imaging.h"
#include "Paths.h"
#include "Shell.h"
#include "UserFolders.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

using Platform::DbConnection;
using Platform::DbOpenMode;
using Platform::DbStatement;
using Platform::DbStatus;
using Platform::DbTransaction;
using Platform::QuoteIdentifier;

namespace {

// ---- Table layout -------------------------------------------------------------------------------

struct TableColumn
{
    // Name and type are compared letter for letter with what SQLite reports for a stored column,
    // but that comparison is made only in RestructureTable. A change of the layout therefore
    // reaches existing files only when TB_DB_Version changes with it.
    const char* name;
    const char* type;
    // Marks the one field that is also created NOT NULL and AUTOINCREMENT. As an INTEGER PRIMARY
    // KEY it is SQLite's rowid, which is why the row id of an insert can be used as the cursor's
    // record number.
    bool primaryKey;
};

// The thumbnail table, fields in order. "Rec" is the record number the engine gives; the texts
// have no size limit in the file, except the key, whose length the cache itself keeps below
// TB_DB_IDStringSize.
constexpr TableColumn ThumbColumns[] = {
    { "Rec", "INTEGER", true },
    { "DBKind", "TEXT", false },
    { "DBVersion", "REAL", false },
    { "IDString", "TEXT", false },
    { "Path", "TEXT", false },
    { "FileName_Full", "TEXT", false },
    { "FileDate", "REAL", false },
    { "ExifFileDate", "REAL", false },
    { "ExifXPTitle", "TEXT", false },
    { "ExifXPAuthor", "TEXT", false },
    { "ExifXPComments", "TEXT", false },
    { "ExifOrientation", "INTEGER", false },
    { "HashMD5", "TEXT", false },
    { "MetaTagsVersion", "REAL", false },
    { "Keywords", "TEXT", false },
    { "Rating", "INTEGER", false },
    { "TopTitle", "TEXT", false },
    { "BottomTitle", "TEXT", false },
    { "HasExif", "INTEGER", false },
    { "HasIptc", "INTEGER", false },
    { "HasDicom", "INTEGER", false },
    { "HasXmp", "INTEGER", false },
    { "MetaDataSaved", "INTEGER", false },
    { "SyncFieldsSaved", "INTEGER", false },
    { "FileSize", "INTEGER", false },
    { "Picture_Res", "INTEGER", false },
    { "Picture_Width", "INTEGER", false },
    { "Picture_Height", "INTEGER", false },
    { "ThumbSize", "INTEGER", false },
    { "Thumb", "BLOB", false },
};

// Index names are unique within an SQLite database, so while an old table still stands its index
// occupies this name; RestructureTable creates the new index after dropping that table.
const QString IndexName = QStringLiteral("IX_IDString");
// Used twice for the dictionary: in its file name and in the name of the table inside that file.
const QString DictSuffix = QStringLiteral("_Dict");
const QString FileExtension = QStringLiteral(".nx1");
// How far a stored version may be from the current one and still count as current.
constexpr double VersionTolerance = 0.000001;
// Busy time-out in milliseconds for the base session and for the dictionary connection; other
// sessions bring their own.
constexpr int BaseSessionTimeout = 1000;
// The table file's own version (SQLite's user_version): 0 for files written before the titles,
// rating and keywords were read from the pictures' metadata, whose records claim those fields
// as saved although no read ever filled them; 1 since.
constexpr int SyncFieldsFileVersion = 1;

// Builds the statement from ThumbColumns, so the created layout and the one LayoutIsCurrent checks
// cannot drift apart. RestructureTable also calls it, with the name of its temporary table.
QString CreateThumbTableSql(const QString& table)
{
    QStringList fields;
    for (const TableColumn& c : ThumbColumns) {
        QString field = QuoteIdentifier(QString::fromLatin1(c.name)) + QLatin1Char(' ')
            + QString::fromLatin1(c.type);
        // AUTOINCREMENT keeps SQLite from giving a deleted record's number to a new one, so a
        // cursor still holding an old number finds nothing instead of a different picture.
        if (c.primaryKey)
            field += QStringLiteral(" NOT NULL PRIMARY KEY AUTOINCREMENT");
        fields << field;
    }
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteIdentifier(table), fields.join(u", "));
}

// The index is not unique: two records may carry the same key, and ExistsLocked then settles on
// the one with the lowest "Rec".
QString CreateIndexSql(const QString& table)
{
    return QStringLiteral("CREATE INDEX %1 ON %2 (\"IDString\" ASC)")
        .arg(QuoteIdentifier(IndexName), QuoteIdentifier(table));
}

struct StoredColumn
{
    QString name;
    QString type;
    bool notNull = false;
    bool primaryKey = false;
};

// The columns of `table` as the file holds them; false on an error.
bool ReadStoredColumns(DbConnection& db, const QString& table, std::vector<StoredColumn>* columns)
{
    DbStatus status;
    DbStatement q = db.Prepare(
        QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)"), &status);
    if (!q.IsValid() || !q.BindText(1, table).IsOk())
        return false;
    columns->clear();
    for (;;) {
        const DbStatement::StepResult r = q.Step();
        if (r == DbStatement::Error)
            return false;
        if (r == DbStatement::Done)
            return true;
        // SQLite reports pk as the column's position within the primary key, counted from 1, and 0
        // for other columns, hence the test against 0 instead of 1.
        columns->push_back({ q.Text(0), q.Text(1), q.Int64(2) != 0, q.Int64(3) != 0 });
    }
}

// Whether the file holds the key index on "IDString" for `table`.
bool HasKeyIndex(DbConnection& db, const QString& table)
{
    // The join gives one row per index column called IDString, so an index of the right name on
    // another table or another field counts 0.
    DbStatement q = db.Prepare(QStringLiteral(
        "SELECT count(*) FROM sqlite_master m, pragma_index_info(m.name) i "
        "WHERE m.type = 'index' AND m.name = ? AND m.tbl_name = ? AND i.name = 'IDString'"));
    if (!q.IsValid() || !q.BindText(1, IndexName).IsOk() || !q.BindText(2, table).IsOk())
        return false;
    return q.Step() == DbStatement::Row && q.Int64(0) == 1;
}

// Strict on purpose of the comparison: the count, order, spelling, type, key and NOT NULL state
// must all agree. One column moved or spelled in another case is enough to have the table rebuilt.
bool LayoutIsCurrent(const std::vector<StoredColumn>& stored)
{
    constexpr size_t count = std::size(ThumbColumns);
    if (stored.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const TableColumn& c = ThumbColumns[i];
        // The key is the one field created NOT NULL, so the same flag answers for both properties.
        if (stored[i].name != QLatin1String(c.name) || stored[i].type != QLatin1String(c.type)
            || stored[i].primaryKey != c.primaryKey || stored[i].notNull != c.primaryKey)
            return false;
    }
    return true;
}

// The stored layout of `table` serialised: its schema statements, one per line.
bool SerialiseLayout(DbConnection& db, const QString& table, QByteArray* out)
{
    // Descending type order puts the table's statement before that of its index. Indexes SQLite
    // makes by itself have a NULL sql and are left out.
    DbStatement q = db.Prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = ? "
                                              "AND sql IS NOT NULL ORDER BY type DESC, name"));
    if (!q.IsValid() || !q.BindText(1, table).IsOk())
        return false;
    QStringList statements;
    for (;;) {
        const DbStatement::StepResult r = q.Step();
        if (r == DbStatement::Error)
            return false;
        if (r == DbStatement::Done)
            break;
        statements << q.Text(0) + QLatin1Char(';');
    }
    // No statement at all means the file holds no such table, which counts as a failure and not as
    // an empty layout.
    if (statements.isEmpty())
        return false;
    *out = statements.join(QLatin1Char('\n')).toUtf8();
    return true;
}

// The 64-bit value goes through ClampRead with the bounds before the cast, which alone would cut
// the high bits off a number too large for int.
int ClampedInt(const DbStatement& q, int column, int lo, int hi)
{
    return static_cast<int>(Platform::ClampRead<qint64>(q.Int64(column), lo, hi));
}

// The existence check's own fields, before the fields of a read.
constexpr int ExistsCheckFields = 5;

} // namespace

// The fields a read of a record takes, as the statement gave them from column `first` on (in the
// order of the read's field list).
struct TThumbsBrowser_DBCursorFields
{
    // Says whether the record's Exif fields and metadata marks were ever filled; while it is
    // false, ExifDate and everything after it keep their defaults.
    bool MetaDataSaved = false;
    // The same for the titles, rating and keywords. The two flags are independent, so a record may
    // have one group saved and the other not.
    bool SyncFieldsSaved = false;
    // The picture as stored, still coded; DecodeThumb turns it into an image later, outside the
    // lock.
    QByteArray Jpeg;
    int Width = 0;
    int Height = 0;
    int Res = 0;
    QString TopTitle, BottomTitle;
    int Rating = 0;
    QString Keywords;
    double ExifDate = 0.0;
    QString XPTitle, XPAuthor, XPComments;
    int Orientation = 0;
    bool HasExif = false, HasIPTC = false, HasDICOM = false, HasXMP = false;
};

namespace {

// The offsets follow the readFields list in Sql() and must change together with it. `first` lets
// one reader serve both queries: the picture, at offset 2, is column 2 of the Read statement and
// column 7 of the Exists statement, whose first five columns belong to the check.
TThumbsBrowser_DBCursorFields ReadCursorFields(const DbStatement& q, int first)
{
    constexpr int intMax = std::numeric_limits<int>::max();
    TThumbsBrowser_DBCursorFields f;
    f.MetaDataSaved = q.Int64(first + 0) != 0;
    f.SyncFieldsSaved = q.Int64(first + 1) != 0;
    f.Jpeg = q.Blob(first + 2);
    f.Width = ClampedInt(q, first + 3, 0, intMax);
    f.Height = ClampedInt(q, first + 4, 0, intMax);
    f.Res = ClampedInt(q, first + 5, 0, intMax);
    // Fields the record does not claim as saved are left at their defaults, so a stale value in
    // the column is not handed on.
    if (f.SyncFieldsSaved) {
        f.TopTitle = q.Text(first + 6);
        f.BottomTitle = q.Text(first + 7);
        f.Rating = ClampedInt(q, first + 8, -128, 127);
        f.Keywords = q.Text(first + 9);
    }
    if (f.MetaDataSaved) {
        // A stored number that is no valid date becomes 0, the same value a save writes for a
        // negative date.
        const double exifDate = q.Double(first + 10);
        f.ExifDate = Platform::IsValidDateTime(exifDate) ? exifDate : 0.0;
        f.XPTitle = q.Text(first + 11);
        f.XPAuthor = q.Text(first + 12);
        f.XPComments = q.Text(first + 13);
        f.Orientation = ClampedInt(q, first + 14, -128, 127);
        f.HasExif = q.Int64(first + 15) != 0;
        f.HasIPTC = q.Int64(first + 16) != 0;
        f.HasDICOM = q.Int64(first + 17) != 0;
        f.HasXMP = q.Int64(first + 18) != 0;
    }
    return f;
}

QString StatusText(const QString& what, const DbStatus& status)
{
    return QStringLiteral("%1: %2").arg(what, status.Message());
}

// Removes a cache file and its journal companions. A missing file is fine.
bool RemoveDbFiles(const QString& file, QString* error)
{
    // The empty suffix is the database itself. Its companions have to go as well, since SQLite
    // could otherwise take a leftover log or journal as belonging to a new file of the same name.
    for (const char* suffix : { "", "-wal", "-shm", "-journal" }) {
        const QString name = file + QLatin1String(suffix);
        const QFileInfo info(name);
        // exists() follows links and is false for a dangling one, so the link itself is tested
        // too; otherwise it would stay behind under the cache's name.
        if (!info.exists() && !info.isSymLink())
            continue;
        const Platform::ShellResult r = Platform::DeleteFile(name);
        // ENOENT means that the file went away between the check and the deletion, which is the
        // wanted outcome.
        if (!r.IsOk() && r.Error() != ENOENT) {
            if (error)
                *error = r.Message();
            return false;
        }
    }
    return true;
}

// ---- Process-wide state -------------------------------------------------------------------------

struct SharedEngineState
{
    // Guards both members below; JoinSharedEngine and LeaveSharedEngine hold it while they change
    // them.
    std::mutex lock;
    // Plain pointers, not owners: an instance enters itself on joining and takes itself out on
    // leaving, at the latest in its destructor. The list's becoming empty is what releases the
    // engine.
    std::vector<TThumbsBrowser_DB*> users;
    std::shared_ptr<TThumbsBrowser_DBEngine> engine;
};

SharedEngineState& SharedEngine()
{
    // Built on the first call, which C++ makes thread-safe, so it does not depend on the order in
    // which static objects are set up.
    static SharedEngineState state;
    return state;
}

struct DefaultFolderState
{
    std::mutex lock;
    // Tells that an attempt was made, not that it succeeded. A failed attempt leaves `folder`
    // empty and is not repeated.
    bool made = false;
    QString folder;
};

DefaultFolderState& DefaultFolder()
{
    static DefaultFolderState state;
    return state;
}

// Strings the parts of a new GUID together as decimal numbers, giving a name of digits alone. With
// data1 = 10, data2 = 2 and data3 = 3 it begins "1023", and the eight bytes of data4 follow
// without separators or padding.
QString MakeDefaultFolderName()
{
    const QUuid guid = QUuid::createUuid();
    QString name
        = QString::number(guid.data1) + QString::number(guid.data2) + QString::number(guid.data3);
    for (const uchar b : guid.data4)
        name += QString::number(b);
    return name;
}

} // namespace

// ---- Engine and sessions ------------------------------------------------------------------------

TThumbsBrowser_DBEngine::TThumbsBrowser_DBEngine()
    : m_status(Platform::DbInitialize())
{
}

// A null lock gets a new mutex. Passing an existing one lets a rebuilt session share the mutex its
// callers may already hold, which OpenLocation and Relocate depend on.
TThumbsBrowser_DBThreadSafeSession::TThumbsBrowser_DBThreadSafeSession(
    const QUuid& guid, int sessionTimeout, std::shared_ptr<std::recursive_mutex> lock)
    : Guid(guid)
    , SessionTimeout(sessionTimeout)
    , Lock(lock ? std::move(lock) : std::make_shared<std::recursive_mutex>())
{
}

// Prepares the connection for closing or reopening: the kept statements go first because they
// belong to it, then an open batch is committed so that its writes are not lost. Pointers obtained
// from Statement() are dead after this call.
void TThumbsBrowser_DBThreadSafeSession::LetGoOfTable()
{
    Statements.clear();
    if (InBatch) {
        // Cleared before the commit is tried, so the batch counts as over whether it is committed
        // or rolled back. Unlike CommitBatch, a failure here is not examined for damage.
        InBatch = false;
        if (!Table.Exec(QStringLiteral("COMMIT")).IsOk())
            (void)Table.Exec(QStringLiteral("ROLLBACK"));
    }
}

// Sessions keep their order of entry, and the first one entered is the base session; OpenLocation
// therefore adds that one before any other.
void TThumbsBrowser_DBThreadSafeSessions::Add(
    std::shared_ptr<TThumbsBrowser_DBThreadSafeSession> session)
{
    std::lock_guard guard(m_lock);
    m_sessions.push_back(std::move(session));
}

// Takes the session out of the list without closing its table; SessionFinalize does that
// beforehand. Callers that still hold the shared pointer keep the object alive.
bool TThumbsBrowser_DBThreadSafeSessions::Remove(const QUuid& guid)
{
    std::lock_guard guard(m_lock);
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                 [&](const auto& s) { return s->Guid == guid; });
    if (it == m_sessions.end())
        return false;
    m_sessions.erase(it);
    return true;
}

std::shared_ptr<TThumbsBrowser_DBThreadSafeSession>
TThumbsBrowser_DBThreadSafeSessions::FindSession(const QUuid& guid) const
{
    std::lock_guard guard(m_lock);
    for (const auto& s : m_sessions) {
        if (s->Guid == guid)
            return s;
    }
    return nullptr;
}

std::shared_ptr<TThumbsBrowser_DBThreadSafeSession>
TThumbsBrowser_DBThreadSafeSessions::GetSession(int idx) const
{
    std::lock_guard guard(m_lock);
    // An index out of range gives null, so asking an empty list for its base session is allowed.
    if (idx < 0 || idx >= static_cast<int>(m_sessions.size()))
        return nullptr;
    return m_sessions[static_cast<size_t>(idx)];
}

int TThumbsBrowser_DBThreadSafeSessions::Count() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_sessions.size());
}

// Gives a copy, so a loop over the sessions runs without the list's lock, and a session removed
// meanwhile stays alive until the copy goes.
std::vector<std::shared_ptr<TThumbsBrowser_DBThreadSafeSession>>
TThumbsBrowser_DBThreadSafeSessions::Snapshot() const
{
    std::lock_guard guard(m_lock);
    return m_sessions;
}

void TThumbsBrowser_DBThreadSafeSessions::Clear()
{
    std::lock_guard guard(m_lock);
    m_sessions.clear();
}

// ---- TThumbsBrowser_DB: life
// ---------------------------------------------------------------------

TThumbsBrowser_DB::TThumbsBrowser_DB(QObject* theOwner)
    : fOwner(theOwner)
    , fDBLocation(TB_DB_DefaultFolder())
{
}

// Closing the location commits the open batches. The checkpoint thread is stopped after the main
// lock is released, because Stop waits for a checkpoint in progress, and the shared engine is
// given up last, when the connections are closed.
TThumbsBrowser_DB::~TThumbsBrowser_DB()
{
    {
        std::lock_guard guard(fMainLock);
        CloseLocation();
        fKeptSessions.clear();
    }
    fCheckpointer->Stop();
    LeaveSharedEngine();
}

// The first instance to join creates the engine and later ones share it. The flag set at the end
// tells LeaveSharedEngine whether there is anything to undo.
void TThumbsBrowser_DB::JoinSharedEngine()
{
    SharedEngineState& shared = SharedEngine();
    std::lock_guard guard(shared.lock);
    if (!shared.engine)
        shared.engine = std::make_shared<TThumbsBrowser_DBEngine>();
    // An instance joins again when its external engine is taken away; the search keeps it from
    // being listed twice.
    if (std::find(shared.users.begin(), shared.users.end(), this) == shared.users.end())
        shared.users.push_back(this);
    fDBServer = shared.engine;
    fUsesSharedEngine = true;
}

// Does nothing for an instance that did not join, so it may be called more than once. The shared
// reference goes with the last user, while fDBServer may still hold its own until it is replaced.
void TThumbsBrowser_DB::LeaveSharedEngine()
{
    if (!fUsesSharedEngine)
        return;
    fUsesSharedEngine = false;
    SharedEngineState& shared = SharedEngine();
    std::lock_guard guard(shared.lock);
    shared.users.erase(std::remove(shared.users.begin(), shared.users.end(), this),
                       shared.users.end());
    if (shared.users.empty())
        shared.engine.reset();
}

// Later calls do not open anything again, they report how the last opening went. On the first call
// the sessions must exist before ApplyActiveState, which refuses to work without a base session.
bool TThumbsBrowser_DB::Start()
{
    if (fStarted)
        return LastError().isEmpty();
    std::lock_guard guard(fMainLock);
    if (!fDBServer)
        JoinSharedEngine();
    // From here on the property setters take effect at once; before, they just store their value.
    fStarted = true;
    OpenLocation();
    return ApplyActiveState();
}

// Replaces the session list by one holding a fresh base session, whose GUID is new each time. The
// table itself is left closed for ApplyActiveState to open.
void TThumbsBrowser_DB::OpenLocation()
{
    // Start and Relocate call this while they hold the lock already; the main lock has to be
    // recursive for such nested calls.
    std::lock_guard guard(fMainLock);
    std::shared_ptr<std::recursive_mutex> baseLock;
    if (fSessions) {
        // The former base session's mutex is carried over, so a caller still holding it keeps
        // excluding others after the move.
        if (auto base = fSessions->GetSession(0))
            baseLock = base->Lock;
    }
    fSessions = std::make_unique<TThumbsBrowser_DBThreadSafeSessions>();
    fSessions->Add(std::make_shared<TThumbsBrowser_DBThreadSafeSession>(
        QUuid::createUuid(), BaseSessionTimeout, std::move(baseLock)));
    fDictTable.Close();
}

// Closes the connections but leaves the sessions in the list with their GUIDs and locks, so
// OpenAllTables can open them again. In each session the statements and the batch are dealt with
// before the connection goes, and the cursor is cleared because it points into the closed table.
void TThumbsBrowser_DB::CloseLocation()
{
    std::lock_guard guard(fMainLock);
    fDictTable.Close();
    if (fSessions) {
        for (const auto& s : fSessions->Snapshot()) {
            s->LetGoOfTable();
            s->Table.Close();
            s->SetCursor(-1);
        }
    }
}

// Moves the running sessions to new files. Other sessions get back their GUID, time-out and lock,
// so what callers hold stays usable; of the base session just the lock survives, so its GUID
// changes.
void TThumbsBrowser_DB::Relocate()
{
    std::lock_guard guard(fMainLock);
    fKeptSessions.clear();
    std::shared_ptr<std::recursive_mutex> baseLock;
    if (fSessions) {
        const auto sessions = fSessions->Snapshot();
        for (size_t i = 0; i < sessions.size(); ++i) {
            if (i == 0)
                baseLock = sessions[i]->Lock;
            else
                fKeptSessions.push_back(
                    { sessions[i]->Guid, sessions[i]->SessionTimeout, sessions[i]->Lock });
        }
    }
    // The connections are still open on the former files, even though the location has been
    // changed already, so the batches committed by this closing end up where they were begun.
    CloseLocation();
    OpenLocation();
    for (const TThumbsBrowser_DBSessionStorage& kept : fKeptSessions)
        fSessions->Add(std::make_shared<TThumbsBrowser_DBThreadSafeSession>(
            kept.GUID, kept.SessionTimeout, kept.Lock));
    fKeptSessions.clear();
    (void)ApplyActiveState();
}

// ---- Properties ---------------------------------------------------------------------------------

bool TThumbsBrowser_DB::SetDBActive(bool value)
{
    std::lock_guard guard(fMainLock);
    if (fDBActive == value)
        return true;
    fDBActive = value;
    if (!fStarted)
        return true;
    return ApplyActiveState();
}

// The folder must exist already, otherwise the former one stays in force. True means that the
// folder was accepted; how the opening there went is told by LastError.
bool TThumbsBrowser_DB::SetDBLocation(const QString& value)
{
    const QFileInfo info(value);
    if (value.isEmpty() || !info.isDir())
        return false;
    std::lock_guard guard(fMainLock);
    fDBLocation = Platform::IncludeTrailingSlash(info.absoluteFilePath());
    if (fStarted)
        Relocate();
    return true;
}

// The name is part of both file names as well as the name of the table inside, so a new one leads
// to another pair of files and leaves the former pair on the disk.
bool TThumbsBrowser_DB::SetDBTableName(const QString& value)
{
    if (!Platform::IsValidTableName(value))
        return false;
    std::lock_guard guard(fMainLock);
    fDBTableName = value;
    if (fStarted)
        return ApplyActiveState();
    return true;
}

// Just exchanges the engine and opens nothing again. An engine set before Start keeps Start from
// joining the shared one.
void TThumbsBrowser_DB::SetDBServer(std::shared_ptr<TThumbsBrowser_DBEngine> value)
{
    std::lock_guard guard(fMainLock);
    fDBServer = std::move(value);
}

// An external engine takes the place of the shared one. Taking it away joins the shared engine
// again when the cache runs, or leaves the choice to Start when it does not.
bool TThumbsBrowser_DB::SetDBExternalServer(std::shared_ptr<TThumbsBrowser_DBEngine> value)
{
    std::lock_guard guard(fMainLock);
    // Copied here because `value` is moved into fDBServer below.
    fDBExternalServer = value;
    if (value) {
        LeaveSharedEngine();
        fDBServer = std::move(value);
    } else if (fStarted) {
        JoinSharedEngine();
    } else {
        fDBServer.reset();
    }
    // The sessions are rebuilt, so that none of them keeps a connection opened before the change.
    if (fStarted)
        Relocate();
    return fLastError.isEmpty();
}

// Values outside the range are moved to its nearer end: 20 becomes 40 and 120 becomes 100.
void TThumbsBrowser_DB::SetThumbJpgQuality(int value)
{
    fThumbJpgQuality = std::clamp(value, 40, 100);
}

QString TThumbsBrowser_DB::LastError() const
{
    std::lock_guard guard(fMainLock);
    return fLastError;
}

// Folder, table name and extension; a table called Thumbs lives in Thumbs.nx1, and its dictionary
// in Thumbs_Dict.nx1.
QString TThumbsBrowser_DB::TableFileName() const
{
    std::lock_guard guard(fMainLock);
    return Platform::IncludeTrailingSlash(fDBLocation) + fDBTableName + FileExtension;
}

QString TThumbsBrowser_DB::DictFileName() const
{
    std::lock_guard guard(fMainLock);
    return Platform::IncludeTrailingSlash(fDBLocation) + fDBTableName + DictSuffix + FileExtension;
}

// ---- Sessions -----------------------------------------------------------------------------------

std::shared_ptr<TThumbsBrowser_DBThreadSafeSession> TThumbsBrowser_DB::BaseSession() const
{
    // Takes no main lock of its own, so the caller must hold it while fSessions may be replaced.
    return fSessions ? fSessions->GetSession(0) : nullptr;
}

// A null GUID stands for the base session, and an unknown one gives null. The main lock is
// released on return, so record operations take it again and then check that the table is still
// open.
std::shared_ptr<TThumbsBrowser_DBThreadSafeSession>
TThumbsBrowser_DB::LookupSession(const QUuid& guid) const
{
    std::lock_guard guard(fMainLock);
    if (!fSessions)
        return nullptr;
    if (guid.isNull())
        return BaseSession();
    return fSessions->FindSession(guid);
}

// Not to be kept for long, since Relocate gives the base session a new GUID. BeforeWrite uses it
// to tell base writes from those that are batched.
QUuid TThumbsBrowser_DB::BaseSessionGuid() const
{
    std::lock_guard guard(fMainLock);
    const auto base = BaseSession();
    return base ? base->Guid : QUuid();
}

// Gives the session a connection and a mutex of its own. Without a session list, as before Start,
// it returns a null GUID.
QUuid TThumbsBrowser_DB::SessionInit(QObject* sender, int SessionTimeOut)
{
    Q_UNUSED(sender);
    std::lock_guard guard(fMainLock);
    if (!fSessions)
        return {};
    auto session = std::make_shared<TThumbsBrowser_DBThreadSafeSession>(QUuid::createUuid(),
                                                                        SessionTimeOut, nullptr);
    // A failed opening is not reported here: the session is entered with its table closed, and
    // operations on it return without a result until a later opening of all tables succeeds.
    if (fDBActive)
        (void)OpenTable(session->Table, DbOpenMode::ReadWrite, SessionTimeOut);
    fSessions->Add(session);
    return session->Guid;
}

// The base session cannot be ended this way, neither by a null GUID nor by its own. For the others
// an open batch is committed before the connection closes.
void TThumbsBrowser_DB::SessionFinalize(const QUuid& theSessionGUID)
{
    std::lock_guard guard(fMainLock);
    if (!fSessions || theSessionGUID.isNull())
        return;
    const auto session = fSessions->FindSession(theSessionGUID);
    if (!session || session == BaseSession())
        return;
    session->LetGoOfTable();
    session->Table.Close();
    session->SetCursor(-1);
    fSessions->Remove(theSessionGUID);
}

// The mutex a caller can hand to SaveValuesToDB or EditValuesRcd to keep a check and the write
// after it together. The shared pointer keeps it alive even when the session ends meanwhile.
std::shared_ptr<std::recursive_mutex> TThumbsBrowser_DB::SessionLock(const QUuid& guid) const
{
    const auto session = LookupSession(guid);
    return session ? session->Lock : nullptr;
}

// ---- Damage -------------------------------------------------------------------------------------

// Declared right after the main lock is taken and before any statement of an operation: when a
// statement found the file damaged, the table is made anew once those statements are gone (a
// connection is closed only without statements, so nothing of the old file outlives it).
class TThumbsBrowser_DB::DamageCheck
{
public:
    explicit DamageCheck(TThumbsBrowser_DB& db)
        : fDB(db)
    {
    }
    // Locals are destroyed in reverse order, so this runs after each StatementUse declared later
    // has let go of its statement and before the lock guard declared earlier is released. Declared
    // in any other place it would clear statements still in use or leave the damaged table visible
    // to other threads.
    ~DamageCheck() { fDB.MakeAnewWhenDamaged(); }
    DamageCheck(const DamageCheck&) = delete;
    DamageCheck& operator=(const DamageCheck&) = delete;

private:
    TThumbsBrowser_DB& fDB;
};

// Returns true for an error, and notes damage on the way. The note has no effect until a
// DamageCheck ends or ApplyActiveState looks at it, so calling this from the middle of an
// operation closes nothing.
bool TThumbsBrowser_DB::Failed(const DbStatus& status)
{
    if (status.IsOk())
        return false;
    // Only a damaged file, or one that is no database, is made anew; a busy, full, read-only or
    // unreadable one keeps its records.
    if (status.IsCorrupt())
        fDamaged = true;
    return true;
}

// Replaces the damaged files by empty ones, which gives up all stored records. MakeTable works
// through the base connection, so all tables are then closed and opened again to bring every
// session onto the new file.
void TThumbsBrowser_DB::MakeAnewWhenDamaged()
{
    std::lock_guard guard(fMainLock);
    if (!fDamaged)
        return;
    // Cleared before the work starts, so that one finding of damage leads to one attempt.
    fDamaged = false;
    if (!fDBActive || !fSessions || !BaseSession())
        return;
    QString error;
    bool ok = MakeTable(&error);
    CloseAllTables();
    if (ok)
        ok = OpenAllTables(&error);
    if (!ok) {
        CloseAllTables();
        // When no new file can be made, the cache switches itself off. Later operations then
        // return early, and the reason stays in LastError.
        fDBActive = false;
        fLastError = error.isEmpty() ? QStringLiteral("the cache could not be made anew") : error;
        return;
    }
    fLastError.clear();
}

// ---- Active state -------------------------------------------------------------------------------

void TThumbsBrowser_DB::CloseAllTables()
{
    CloseLocation();
}

// Stops at the first session that fails and leaves the earlier ones open; both callers answer a
// failure with CloseAllTables. Resetting the cursors is needed because the file behind them may be
// a new one.
bool TThumbsBrowser_DB::OpenAllTables(QString* error)
{
    for (const auto& s : fSessions->Snapshot()) {
        s->SetCursor(-1);
        s->LetGoOfTable();
        const DbStatus status = OpenTable(s->Table, DbOpenMode::ReadWrite, s->SessionTimeout);
        if (!status.IsOk()) {
            *error = StatusText(TableFileName(), status);
            return false;
        }
    }
    return true;
}

// Brings the files and connections in line with the properties, starting from closed tables each
// time. Inactive ends there; active checks the preconditions, makes or converts the files if
// needed, and opens every session. A failure switches the cache off and leaves its reason in
// LastError.
bool TThumbsBrowser_DB::ApplyActiveState()
{
    std::lock_guard guard(fMainLock);
    CloseAllTables();
    if (!fDBActive) {
        fLastError.clear();
        return true;
    }
    QString error;
    bool ok = true;
    if (!fSessions || !BaseSession()) {
        error = QStringLiteral("the cache has not been started");
        ok = false;
    } else if (fDBLocation.isEmpty()) {
        error = QStringLiteral("no cache folder");
        ok = false;
    } else if (!fDBServer || !fDBServer->IsReady()) {
        error = fDBServer ? fDBServer->ErrorText() : QStringLiteral("no database engine");
        ok = false;
    } else {
        const TableStatus tableStatus = GetTableStatus();
        switch (tableStatus) {
        case tsMakeAnew:
            // GetTableStatus leaves the dictionary and perhaps the base table open, and both files
            // are about to be deleted.
            CloseAllTables();
            ok = MakeTable(&error);
            break;
        case tsRestructure:
            ok = RestructureTable(&error);
            break;
        case tsCurrent:
            break;
        }
        // A table just made already carries the current file version, so it has no old flags to
        // clear.
        if (ok && tableStatus != tsMakeAnew) {
            // A failure here (a read-only file) leaves the flags for the next opening; a damaged
            // file is made anew.
            fDamaged = false;
            (void)ClearOldSyncFlags(nullptr);
            // Damage can show up for the first time in this update, and no DamageCheck is active
            // here, so the note is handled on the spot.
            if (fDamaged) {
                fDamaged = false;
                CloseAllTables();
                ok = MakeTable(&error);
            }
        }
        // The connections used for checking and converting are closed, so that all sessions, the
        // base one included, are opened in the same way.
        CloseAllTables();
        if (ok)
            ok = OpenAllTables(&error);
        if (ok)
            StartWriteLog();
    }
    if (!ok) {
        CloseAllTables();
        fDBActive = false;
        fLastError = error.isEmpty() ? QStringLiteral("the cache could not be opened") : error;
        return false;
    }
    fLastError.clear();
    return true;
}

// An open connection is used as it is, whatever mode is asked for. WriteKindRecord relies on this
// right after MakeTable has created the file.
bool TThumbsBrowser_DB::OpenDictionary(DbOpenMode mode, QString* error)
{
    if (fDictTable.IsOpen())
        return true;
    const DbStatus status = fDictTable.Open(DictFileName(), mode, BaseSessionTimeout);
    if (!status.IsOk() && error)
        *error = StatusText(DictFileName(), status);
    return status.IsOk();
}

// Decides from both files what the opening has to do. The dictionary supplies kind and version,
// while the table file is checked just for being readable and holding the table; its columns are
// compared later, in RestructureTable. The base table may be left open.
TThumbsBrowser_DB::TableStatus TThumbsBrowser_DB::GetTableStatus()
{
    const QFileInfo table(TableFileName());
    const QFileInfo dict(DictFileName());
    // The two files count as a pair: when either is missing, both are made anew.
    if (!table.exists() || !dict.exists())
        return tsMakeAnew;
    if (!OpenDictionary(DbOpenMode::ReadWrite, nullptr))
        return tsMakeAnew;
    DbStatement q = fDictTable.Prepare(
        QStringLiteral("SELECT \"DBKind\", \"DBVersion\" FROM %1 ORDER BY rowid LIMIT 1")
            .arg(QuoteIdentifier(fDBTableName + DictSuffix)));
    if (!q.IsValid() || q.Step() != DbStatement::Row)
        return tsMakeAnew;
    if (q.Text(0) != TB_DB_Kind)
        return tsMakeAnew;
    const double version = q.Double(1);

    // The thumbnail file itself must be a database holding the table; a damaged one is made anew.
    const auto base = BaseSession();
    // The base connection is opened again below, so its kept statements and any batch have to be
    // dealt with first.
    base->LetGoOfTable();
    if (!OpenTable(base->Table, DbOpenMode::ReadWrite, base->SessionTimeout).IsOk())
        return tsMakeAnew;
    DbStatement t = base->Table.Prepare(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"));
    if (!t.IsValid() || !t.BindText(1, fDBTableName).IsOk() || t.Step() != DbStatement::Row
        || t.Int64(0) != 1)
        return tsMakeAnew;

    // A difference in either direction asks for conversion. With the tolerance of 0.000001, a
    // stored version that is off by 0.0000005 counts as current and one off by 0.01 does not.
    if (std::fabs(version - TB_DB_Version) <= VersionTolerance)
        return tsCurrent;
    return tsRestructure;
}

// Deletes both files and builds an empty pair. The kind record is written last, so an attempt
// broken off before it leaves a dictionary without a valid record, and the next GetTableStatus
// asks for a new pair.
bool TThumbsBrowser_DB::MakeTable(QString* error)
{
    // The deletion must not find a connection of this cache still open on the old files, or that
    // connection would go on working with a file that no longer has its name.
    CloseAllTables();
    if (!RemoveDbFiles(TableFileName(), error) || !RemoveDbFiles(DictFileName(), error))
        return false;

    const auto base = BaseSession();
    base->LetGoOfTable();
    // Large pages hold a thumb's record whole (its picture is a few KB), so that a lookup reads
    // one page and not a chain of overflow pages.
    constexpr int ThumbTablePageSize = 32768;
    DbStatus status = OpenTable(base->Table, DbOpenMode::ReadWriteCreate, base->SessionTimeout,
                                ThumbTablePageSize);
    if (!status.IsOk()) {
        *error = StatusText(TableFileName(), status);
        return false;
    }
    {
        // Table, index and version number are committed together, so no file shows the table
        // without its index or with the version number 0 that would send it through
        // ClearOldSyncFlags.
        DbTransaction transaction(base->Table);
        status = transaction.Begin();
        if (status.IsOk())
            status = base->Table.Exec(CreateThumbTableSql(fDBTableName));
        if (status.IsOk())
            status = base->Table.Exec(CreateIndexSql(fDBTableName));
        if (status.IsOk())
            status = base->Table.Exec(
                QStringLiteral("PRAGMA user_version = %1").arg(SyncFieldsFileVersion));
        if (status.IsOk())
            status = transaction.Commit();
        if (!status.IsOk()) {
            *error = StatusText(TableFileName(), status);
            return false;
        }
    }

    if (!OpenDictionary(DbOpenMode::ReadWriteCreate, error))
        return false;
    status = fDictTable.Exec(
        QStringLiteral("CREATE TABLE %1 (\"DBKind\" TEXT, \"DBVersion\" REAL, \"Dictionary\" BLOB)")
            .arg(QuoteIdentifier(fDBTableName + DictSuffix)));
    if (!status.IsOk()) {
        *error = StatusText(DictFileName(), status);
        return false;
    }
    // Needs both connections opened above: it reads the finished layout from the table file and
    // writes it into the dictionary.
    return WriteKindRecord(true, error);
}

// Rebuilds the table in the current layout, keeping the values of fields both layouts have. New
// fields stay NULL and dropped ones are lost.
bool TThumbsBrowser_DB::RestructureTable(QString* error)
{
    const auto base = BaseSession();
    DbConnection& db = base->Table;
    // GetTableStatus normally leaves this connection open, in which case it is used further.
    if (!db.IsOpen()) {
        const DbStatus status = OpenTable(db, DbOpenMode::ReadWrite, base->SessionTimeout);
        if (!status.IsOk()) {
            *error = StatusText(TableFileName(), status);
            return false;
        }
    }
    std::vector<StoredColumn> stored;
    if (!ReadStoredColumns(db, fDBTableName, &stored) || stored.empty()) {
        // The stored layout cannot be read: nothing to convert (as with an equal layout).
        return true;
    }
    if (LayoutIsCurrent(stored) && HasKeyIndex(db, fDBTableName))
        return true;

    // Every field of the current layout whose name the old table also has keeps its values.
    QStringList common;
    for (const TableColumn& c : ThumbColumns) {
        const QString name = QString::fromLatin1(c.name);
        // The case of letters is ignored here, unlike in LayoutIsCurrent: a column stored as
        // "rating" makes the table count as outdated, yet its values move to "Rating". "Rec" takes
        // part too, so records keep their numbers.
        const bool found = std::any_of(stored.begin(), stored.end(), [&](const StoredColumn& s) {
            return Platform::AsciiEqualNoCase(s.name, name);
        });
        if (found)
            common << QuoteIdentifier(name);
    }

    const QString table = QuoteIdentifier(fDBTableName);
    const QString temp = QuoteIdentifier(fDBTableName + QStringLiteral("__restructure"));
    DbTransaction transaction(db);
    DbStatus status = transaction.Begin();
    // The order matters. A leftover temporary table goes first, the rows are copied while both
    // tables exist, dropping the old table also drops its index and frees the index name, and the
    // index is created once the new table has its final name.
    const QStringList steps = {
        QStringLiteral("DROP TABLE IF EXISTS %1").arg(temp),
        CreateThumbTableSql(fDBTableName + QStringLiteral("__restructure")),
        common.isEmpty() ? QString()
                         : QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                               .arg(temp, common.join(u", "), table),
        QStringLiteral("DROP TABLE %1").arg(table),
        QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(temp, table),
        CreateIndexSql(fDBTableName),
    };
    for (const QString& sql : steps) {
        if (!status.IsOk())
            break;
        // The copy step is empty when the layouts share no field; the table is then simply
        // replaced by an empty one.
        if (!sql.isEmpty())
            status = db.Exec(sql);
    }
    if (status.IsOk())
        status = transaction.Commit();
    if (!status.IsOk()) {
        *error = StatusText(TableFileName(), status);
        return false;
    }
    // Written after the commit because it stores the new layout, which it reads back from the
    // table file.
    return WriteKindRecord(false, error);
}

// A one-time step for files of version 0. It takes back the claim that titles, rating and keywords
// are saved, so ReadLocked has them read from the picture the next time and stores them properly.
bool TThumbsBrowser_DB::ClearOldSyncFlags(QString* error)
{
    const auto base = BaseSession();
    DbConnection& db = base->Table;
    DbStatus status;
    if (!db.IsOpen())
        status = OpenTable(db, DbOpenMode::ReadWrite, base->SessionTimeout);
    qint64 fileVersion = 0;
    if (status.IsOk()) {
        // The statement lives in this block alone, so the read is over before the update below
        // begins.
        DbStatement q = db.Prepare(QStringLiteral("PRAGMA user_version"), &status);
        if (q.IsValid() && q.Step(&status) == DbStatement::Row)
            fileVersion = q.Int64(0);
    }
    if (status.IsOk() && fileVersion < SyncFieldsFileVersion) {
        // Flags and version number change together. If the version could fall behind, a later
        // opening would clear the flags again, including those set rightly since.
        DbTransaction transaction(db);
        status = transaction.Begin();
        if (status.IsOk())
            status = db.Exec(QStringLiteral("UPDATE %1 SET \"SyncFieldsSaved\" = 0")
                                 .arg(QuoteIdentifier(fDBTableName)));
        if (status.IsOk())
            status = db.Exec(QStringLiteral("PRAGMA user_version = %1").arg(SyncFieldsFileVersion));
        if (status.IsOk())
            status = transaction.Commit();
    }
    if (Failed(status)) {
        if (error)
            *error = StatusText(TableFileName(), status);
        return false;
    }
    return true;
}

// The first commit into an empty write-ahead log flushes the log's header to the disk. It is made
// when the cache opens, by writing the file's version number back unchanged, so that the first
// thumbs a folder stores do not wait for that flush while they hold the cache.
void TThumbsBrowser_DB::StartWriteLog()
{
    const auto base = BaseSession();
    if (!base || !base->Table.IsOpen())
        return;
    DbConnection& db = base->Table;
    DbStatus status;
    // The version number is read first because writing back any other value would change what
    // ClearOldSyncFlags decides at the next opening.
    DbStatement q = db.Prepare(QStringLiteral("PRAGMA user_version"), &status);
    if (!q.IsValid() || q.Step(&status) != DbStatement::Row)
        return;
    const qint64 fileVersion = q.Int64(0);
    // Lets go of the read before the write on the same connection.
    q = DbStatement();
    // A read-only or busy file keeps its log as it is.
    (void)db.Exec(QStringLiteral("PRAGMA user_version = %1").arg(fileVersion));
}

// Stores the kind, the version and the table's schema text in the dictionary. The base table must
// be open, as the schema is read from the file itself and not built from ThumbColumns.
bool TThumbsBrowser_DB::WriteKindRecord(bool bInsert, QString* error)
{
    const auto base = BaseSession();
    QByteArray layout;
    if (!base->Table.IsOpen() || !SerialiseLayout(base->Table, fDBTableName, &layout)) {
        *error = QStringLiteral("%1: the table layout cannot be read").arg(TableFileName());
        return false;
    }
    if (!OpenDictionary(DbOpenMode::ReadWrite, error))
        return false;
    const QString dict = QuoteIdentifier(fDBTableName + DictSuffix);
    DbStatus status;
    // Serves both the insert and the update, because their three parameters come in the same
    // order. A failure stays in the outer `status` for the error text.
    auto write = [&](const QString& sql) {
        DbStatement q = fDictTable.Prepare(sql, &status);
        if (!q.IsValid())
            return false;
        status = q.BindText(1, TB_DB_Kind);
        if (status.IsOk())
            status = q.BindDouble(2, TB_DB_Version);
        if (status.IsOk())
            status = q.BindBlob(3, layout);
        if (status.IsOk())
            status = q.Run();
        return status.IsOk();
    };
    const QString insert
        = QStringLiteral("INSERT INTO %1 (\"DBKind\", \"DBVersion\", \"Dictionary\") "
                         "VALUES (?, ?, ?)")
              .arg(dict);
    bool ok;
    if (bInsert) {
        ok = write(insert);
    } else {
        ok = write(QStringLiteral("UPDATE %1 SET \"DBKind\" = ?, \"DBVersion\" = ?, "
                                  "\"Dictionary\" = ? WHERE rowid = (SELECT min(rowid) FROM %1)")
                       .arg(dict));
        // An update without a matching row succeeds but changes nothing; the dictionary was then
        // empty and gets its record by an insert.
        if (ok && fDictTable.Changes() == 0)
            ok = write(insert);
    }
    if (!ok)
        *error = StatusText(DictFileName(), status);
    return ok;
}

// ---- Checkpoints --------------------------------------------------------------------------------

void TThumbsBrowser_DBCheckpointer::Request(const QString& tableFile)
{
    {
        // Held just to leave the request, not during a checkpoint, so a writer calling this does
        // not wait for the disk work of the thread.
        std::lock_guard guard(fLock);
        if (fStopped)
            return;
        // There is room for one request: a newer one replaces one still waiting. For the same file
        // that loses nothing, since one checkpoint covers what was written up to then.
        fFile = tableFile;
        // The thread starts with the first request, so a cache that needs no checkpoint has no
        // thread.
        if (!fThread.joinable())
            fThread = std::thread([this] { Run(); });
    }
    fWake.notify_one();
}

// Waits for a checkpoint in progress and drops a request not yet begun. It may be called again,
// because a joined thread is no longer joinable. The flag is set under the lock so that the
// waiting thread cannot miss it.
void TThumbsBrowser_DBCheckpointer::Stop()
{
    {
        std::lock_guard guard(fLock);
        fStopped = true;
    }
    fWake.notify_one();
    if (fThread.joinable())
        fThread.join();
}

// Destroying a std::thread that is still joinable ends the program, so the thread is stopped here
// even if the owner did so before.
TThumbsBrowser_DBCheckpointer::~TThumbsBrowser_DBCheckpointer()
{
    Stop();
}

// The thread's loop: sleep until there is a file or a stop, take the file, and do the checkpoint
// with the lock released. The stop is looked at first, so it wins over a waiting request.
void TThumbsBrowser_DBCheckpointer::Run()
{
    std::unique_lock lock(fLock);
    for (;;) {
        fWake.wait(lock, [this] { return fStopped || !fFile.isEmpty(); });
        if (fStopped)
            return;
        // Emptying the slot while taking the file lets a request that arrives during the
        // checkpoint be noticed as a new one.
        const QString file = std::exchange(fFile, QString());
        lock.unlock();
        {
            // A connection of its own, for this checkpoint only: it holds no lock of the cache,
            // and a table file made anew meanwhile is simply the one it opens.
            DbConnection table;
            // With a time-out of 0 the thread does not wait for other connections. A failure is
            // ignored; the log then stays as it is until a later request.
            if (table.Open(file, DbOpenMode::ReadWrite, 0).IsOk())
                (void)table.CheckpointPassive();
        }
        lock.lock();
    }
}

// The one way table files are opened for sessions, so each such connection hands its checkpoints
// to the thread. newFilePageSize is meant for a file about to be created, as in MakeTable.
DbStatus TThumbsBrowser_DB::OpenTable(DbConnection& table, DbOpenMode mode, int busyTimeoutMs,
                                      int newFilePageSize)
{
    const QString file = TableFileName();
    const DbStatus status = table.Open(file, mode, busyTimeoutMs, newFilePageSize);
    if (status.IsOk()) {
        // The hook holds copies of the checkpointer's pointer and the file name, not of `this`, so
        // calling it does not depend on the cache object, and a later change of location does not
        // redirect it.
        table.CheckpointElsewhere(
            WalCheckpointPages, WalOwnCheckpointPages,
            [checkpointer = fCheckpointer, file] { checkpointer->Request(file); });
    }
    return status;
}

// ---- Batches, statements and coding -------------------------------------------------------------

void TThumbsBrowser_DB::CommitBatch(TThumbsBrowser_DBThreadSafeSession& session)
{
    // Safe to call without a batch, as AfterWrite and CleanDatabase may do.
    if (!session.InBatch)
        return;
    session.InBatch = false;
    // When the commit fails, the whole batch is rolled back, so that the connection is not left
    // inside a transaction; damage found here is noted for the DamageCheck of the calling
    // operation.
    const DbStatus status = session.Table.Exec(QStringLiteral("COMMIT"));
    if (!status.IsOk()) {
        (void)session.Table.Exec(QStringLiteral("ROLLBACK"));
        (void)Failed(status);
    }
}

// Run at the start of record operations. Batches of other sessions are committed whatever their
// age, because their write lock would block a write of this session and their records would be
// invisible to its reads. The session's own batch goes on until it reaches BatchMaxAge.
void TThumbsBrowser_DB::SettleBatches(TThumbsBrowser_DBThreadSafeSession& session)
{
    if (!fSessions)
        return;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& s : fSessions->Snapshot()) {
        if (s->InBatch && (s.get() != &session || now - s->BatchStarted >= BatchMaxAge))
            CommitBatch(*s);
    }
}

// With bAll every open batch is committed, waiting for the lock if need be; without it just those
// that have reached BatchMaxAge. AfterWrite looks at the age when a write happens, so a session
// that has stopped writing depends on this call or on another session's operation.
void TThumbsBrowser_DB::CommitBatches(bool bAll)
{
    // A look for old batches does not wait: whoever holds the cache is writing, and its write
    // commits an old batch itself.
    std::unique_lock guard(fMainLock, std::defer_lock);
    if (bAll)
        guard.lock();
    else if (!guard.try_lock())
        return;
    // Placed after the lock is held, so that a damaged file is replaced before another thread gets
    // in.
    DamageCheck damage(*this);
    if (!fSessions)
        return;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& s : fSessions->Snapshot()) {
        if (s->InBatch && (bAll || now - s->BatchStarted >= BatchMaxAge))
            CommitBatch(*s);
    }
}

// To be called right before a write statement runs, and paired with AfterWrite. The first write of
// a session other than the base one opens a batch, and the following ones join it.
void TThumbsBrowser_DB::BeforeWrite(TThumbsBrowser_DBThreadSafeSession& session)
{
    // A write may change the record under the cursor: its fields are read again.
    session.CursorFields.reset();
    // SQLite allows no BEGIN inside a transaction, so the shared read of ThumbsLookUp has to end
    // before a batch can start.
    EndRead(session);
    // Writes of the base session are not batched; each is committed by itself.
    if (session.InBatch || session.Guid == BaseSessionGuid())
        return;
    // BEGIN IMMEDIATE takes the write lock at once; when another program holds it past the busy
    // time-out the write simply goes alone.
    if (session.Table.Exec(QStringLiteral("BEGIN IMMEDIATE")).IsOk()) {
        session.InBatch = true;
        session.BatchStarted = std::chrono::steady_clock::now();
        session.BatchWrites = 0;
    }
}

// Counts the write and closes the batch when it is full or old. The write that brings the count to
// BatchMaxWrites is still part of the batch it closes.
void TThumbsBrowser_DB::AfterWrite(TThumbsBrowser_DBThreadSafeSession& session)
{
    if (!session.InBatch)
        return;
    if (++session.BatchWrites >= BatchMaxWrites
        || std::chrono::steady_clock::now() - session.BatchStarted >= BatchMaxAge)
        CommitBatch(session);
}

// Prepares each SQL text once per session and hands out the kept statement again, reset and ready
// for binding. The pointer belongs to the session's map and dies with LetGoOfTable. Null means
// that preparing failed, with the reason in `status`.
DbStatement* TThumbsBrowser_DB::Statement(TThumbsBrowser_DBThreadSafeSession& session,
                                          const QString& sql, DbStatus* status)
{
    auto it = session.Statements.find(sql);
    if (it == session.Statements.end()) {
        DbStatement q = session.Table.Prepare(sql, status);
        if (!q.IsValid())
            return nullptr;
        it = session.Statements.emplace(sql, std::move(q)).first;
    } else {
        it->second.Reset();
    }
    return &it->second;
}

namespace {

// Resets a kept statement when its use ends, so that it holds no read snapshot of the file.
class StatementUse
{
public:
    // Accepts null, so it can be declared before the caller tests whether the statement could be
    // prepared.
    explicit StatementUse(DbStatement* q)
        : fQ(q)
    {
    }
    ~StatementUse()
    {
        if (fQ)
            fQ->Reset();
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    DbStatement* fQ;
};

} // namespace

struct TThumbsBrowser_DB::SqlTexts
{
    // The table these texts were built for; a different current name makes Sql() build them anew.
    QString TableName;
    QString Exists, Read, Insert, InsertWithPicture, Update, UpdateWithPicture;
};

// The returned reference holds until the table name changes, so it should be used within the
// operation that asked for it and under the main lock.
const TThumbsBrowser_DB::SqlTexts& TThumbsBrowser_DB::Sql()
{
    if (fSql && fSql->TableName == fDBTableName)
        return *fSql;
    auto texts = std::make_shared<SqlTexts>();
    texts->TableName = fDBTableName;
    const QString table = QuoteIdentifier(fDBTableName);
    // The fields a read takes (see ReadCursorFields), after the check's own in Exists.
    const QString readFields
        = QStringLiteral("\"MetaDataSaved\", \"SyncFieldsSaved\", \"Thumb\", \"Picture_Width\", "
                         "\"Picture_Height\", \"Picture_Res\", \"TopTitle\", \"BottomTitle\", "
                         "\"Rating\", \"Keywords\", \"ExifFileDate\", \"ExifXPTitle\", "
                         "\"ExifXPAuthor\", \"ExifXPComments\", \"ExifOrientation\", \"HasExif\", "
                         "\"HasIptc\", \"HasDicom\", \"HasXmp\"");
    // Five columns for the check come first, matching ExistsCheckFields, then the fields of a
    // read, so a hit needs no second query. Among duplicates of a key the lowest "Rec" is taken.
    texts->Exists
        = QStringLiteral("SELECT \"Rec\", \"ThumbSize\", \"Picture_Width\", \"Picture_Height\", "
                         "\"ExifFileDate\", %2 FROM %1 WHERE \"IDString\" = ? ORDER BY \"Rec\" "
                         "LIMIT 1")
              .arg(table, readFields);
    texts->Read = QStringLiteral("SELECT %2 FROM %1 WHERE \"Rec\" = ?").arg(table, readFields);
    // The fields a save writes, in the order ThumbSavetoDB binds them.
    QStringList names = {
        QStringLiteral("DBKind"),          QStringLiteral("DBVersion"),
        QStringLiteral("IDString"),        QStringLiteral("Path"),
        QStringLiteral("FileName_Full"),   QStringLiteral("FileDate"),
        QStringLiteral("ExifFileDate"),    QStringLiteral("ExifXPTitle"),
        QStringLiteral("ExifXPAuthor"),    QStringLiteral("ExifXPComments"),
        QStringLiteral("ExifOrientation"), QStringLiteral("Keywords"),
        QStringLiteral("Rating"),          QStringLiteral("TopTitle"),
        QStringLiteral("BottomTitle"),     QStringLiteral("HasExif"),
        QStringLiteral("HasIptc"),         QStringLiteral("HasDicom"),
        QStringLiteral("HasXmp"),          QStringLiteral("MetaDataSaved"),
        QStringLiteral("SyncFieldsSaved"), QStringLiteral("FileSize"),
        QStringLiteral("Picture_Res"),     QStringLiteral("Picture_Width"),
        QStringLiteral("Picture_Height"),  QStringLiteral("ThumbSize"),
    };
    // Both lambdas see `names` by reference. They are run once with the 26 plain fields and again
    // after "Thumb" is added, so the picture is the 27th parameter and the others keep their
    // places.
    auto insert = [&] {
        QStringList quoted, marks;
        for (const QString& n : names) {
            quoted << QuoteIdentifier(n);
            marks << QStringLiteral("?");
        }
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(table, quoted.join(u", "), marks.join(u", "));
    };
    auto update = [&] {
        QStringList sets;
        for (const QString& n : names)
            sets << QuoteIdentifier(n) + QStringLiteral(" = ?");
        // The record number comes after all fields: parameter 27 without a picture and 28 with
        // one.
        return QStringLiteral("UPDATE %1 SET %2 WHERE \"Rec\" = ?").arg(table, sets.join(u", "));
    };
    texts->Insert = insert();
    texts->Update = update();
    names << QStringLiteral("Thumb");
    texts->InsertWithPicture = insert();
    texts->UpdateWithPicture = update();
    fSql = std::move(texts);
    return *fSql;
}

// Returns the JPEG bytes, or none for an empty picture or a failed coding; callers treat an empty
// result as no picture. Needs no lock.
QByteArray TThumbsBrowser_DB::EncodeThumb(const QImage& picture) const
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return {};
    // Straight through libjpeg from the 24-bit rows: no 32-bit copy on the way.
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    Platform::ImageSaveOptions options;
    options.jpegQuality = fThumbJpgQuality;
    options.jpegOptimizeHuffman = true;
    // EncodeImage answers with a text, and one that is not empty is taken as the failure.
    if (!Platform::EncodeImage(picture.convertToFormat(QImage::Format_RGB888),
                               Platform::ImageSaveFormat::Jpeg, &out, options)
             .isEmpty())
        return {};
    return jpeg;
}

// Gives a null image for missing, undecodable or empty data, which ThumbRetrieveFromDB reports as
// nothing read.
QImage TThumbsBrowser_DB::DecodeThumb(const QByteArray& jpeg)
{
    if (jpeg.isEmpty())
        return {};
    Platform::DecodeResult decoded = Platform::DecodeImageData(jpeg);
    // Just JPEG is accepted, even if the bytes decode as another format, because the cache itself
    // writes nothing else through EncodeThumb.
    if (!decoded.ok() || decoded.codec != Platform::ImageCodec::Jpeg)
        return {};
    QImage picture = decoded.image.convertToFormat(QImage::Format_RGB888);
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return {};
    return picture;
}

// ---- Record operations --------------------------------------------------------------------------

TTB_DB_ThumbExistResult TThumbsBrowser_DB::ThumbExistsinDB(const QUuid& theSessionGuid,
                                                           TThumb* theThumbRef,
                                                           const QString& uniqueName,
                                                           int sizeOffScreen)
{
    // This lookup takes the main lock for itself and releases it again. The session may be closed
    // before the lock below is held, so ExistsLocked tests the table once more.
    const auto session = LookupSession(theSessionGuid);
    if (!session) {
        TTB_DB_ThumbExistResult result;
        result.MatchedThumb = theThumbRef;
        return result;
    }
    std::lock_guard guard(fMainLock);
    DamageCheck damage(*this);
    SettleBatches(*session);
    return ExistsLocked(*session, theThumbRef, uniqueName, sizeOffScreen);
}

// The caller holds the main lock. Finds the record for a key, places the session's cursor on it
// and judges whether it is still good enough; ReadLocked and an edit then use that cursor.
TTB_DB_ThumbExistResult TThumbsBrowser_DB::ExistsLocked(TThumbsBrowser_DBThreadSafeSession& session,
                                                        TThumb* theThumbRef,
                                                        const QString& uniqueName,
                                                        int sizeOffScreen)
{
    TTB_DB_ThumbExistResult result;
    result.MatchedThumb = theThumbRef;
    if (!fDBActive || !session.Table.IsOpen())
        return result;
    // The same limit as in ThumbSavetoDB: a key refused there is not searched for here either.
    if (uniqueName.isEmpty() || uniqueName.size() >= TB_DB_IDStringSize)
        return result;

    DbStatus status;
    DbStatement* statement = Statement(session, Sql().Exists, &status);
    const StatementUse use(statement);
    if (!statement) {
        (void)Failed(status);
        return result;
    }
    DbStatement& q = *statement;
    if (!q.BindText(1, uniqueName).IsOk())
        return result;
    const DbStatement::StepResult r = q.Step(&status);
    if (r == DbStatement::Error) {
        (void)Failed(status);
        return result;
    }
    if (r == DbStatement::Done) {
        // A key that is not found clears the cursor, so a following edit cannot hit the record of
        // an earlier check.
        session.SetCursor(-1);
        result.MatchType = TERcdDoesntExist;
        return result;
    }
    session.SetCursor(q.Int64(0));
    // Kept with the cursor, so that a read following this check needs no query of its own.
    session.CursorFields = std::make_shared<const TThumbsBrowser_DBCursorFields>(
        ReadCursorFields(q, ExistsCheckFields));
    result.Index = session.CursorRec;
    // A missing size counts as 0.
    const qint64 thumbSize = q.IsNull(1) ? 0 : q.Int64(1);
    // Size is judged first. A record of size 120 is TERcdExistsOld when 160 is asked for; one of
    // size 200 passes on to the parameters. There a missing width, height or Exif date, or a
    // negative date, gives TERcdExistsWithOldParams, while a date of 0 counts as present.
    if (thumbSize < sizeOffScreen)
        result.MatchType = TERcdExistsOld;
    else if (q.IsNull(2) || q.IsNull(3) || q.IsNull(4))
        result.MatchType = TERcdExistsWithOldParams;
    else if (q.Double(4) >= 0.0)
        result.MatchType = TERcdExists;
    else
        result.MatchType = TERcdExistsWithOldParams;
    return result;
}

// Reads and decodes into a copy, so the caller's values stay unchanged unless both steps succeed.
bool TThumbsBrowser_DB::ThumbRetrieveFromDB(
    const QUuid& theSessionGuid, TTB_DB_ThumbValues& theThumb, bool bSeek,
    const std::function<void(TTB_DB_ThumbValues&)>& readParamsFromFile)
{
    TTB_DB_ThumbValues read = theThumb;
    if (!ThumbReadFromDB(theSessionGuid, read, bSeek, readParamsFromFile))
        return false;
    // Decoded outside the cache's lock; a picture that does not decode reads nothing.
    read.Buffer = DecodeThumb(read.Jpeg);
    if (read.Buffer.isNull())
        return false;
    theThumb = std::move(read);
    return true;
}

// With bSeek the record is looked up by theThumb's key first; without it the read takes the record
// the session's cursor already stands on. The picture stays coded.
bool TThumbsBrowser_DB::ThumbReadFromDB(
    const QUuid& theSessionGuid, TTB_DB_ThumbValues& theThumb, bool bSeek,
    const std::function<void(TTB_DB_ThumbValues&)>& readParamsFromFile)
{
    const auto session = LookupSession(theSessionGuid);
    if (!session)
        return false;
    std::lock_guard guard(fMainLock);
    DamageCheck damage(*this);
    if (!fDBActive || !session->Table.IsOpen())
        return false;
    SettleBatches(*session);
    if (bSeek) {
        const TTB_DB_ThumbExistResult found
            = ExistsLocked(*session, nullptr, theThumb.Unique_Name, theThumb.SizeOffScreen);
        // Outdated records are read as well, so a caller gets a smaller picture rather than none.
        // ThumbsLookUp is stricter and reads just TERcdExists.
        if (found.MatchType == TERcdDoesntExist || found.MatchType == TEUnknown)
            return false;
    }
    return ReadLocked(*session, theThumb, readParamsFromFile);
}

// Checks and reads many entries under one lock, writing the results into the entries themselves.
// When the session is unknown or the cache is closed, the entries stay as they came.
void TThumbsBrowser_DB::ThumbsLookUp(const QUuid& theSessionGuid,
                                     std::vector<TTB_DB_Lookup>& entries)
{
    const auto session = LookupSession(theSessionGuid);
    if (!session || entries.empty())
        return;
    std::lock_guard guard(fMainLock);
    DamageCheck damage(*this);
    if (!fDBActive || !session->Table.IsOpen())
        return;
    SettleBatches(*session);
    // Outside a batch of writes the lookups share one read of the file (one snapshot, taken
    // once); inside one they already do. A write among them ends that read first.
    session->InRead = !session->InBatch && session->Table.Exec(QStringLiteral("BEGIN")).IsOk();
    // The read ends however the lookups end (a reader of a picture's file may throw).
    struct ReadEnd
    {
        TThumbsBrowser_DB& db;
        TThumbsBrowser_DBThreadSafeSession& s;
        // Declared after the lock guard, so the read ends while the lock is still held.
        ~ReadEnd() { db.EndRead(s); }
    } readEnd { *this, *session };
    for (TTB_DB_Lookup& e : entries) {
        e.Found = ExistsLocked(*session, e.ThumbRef, e.UniqueName, e.SizeOffScreen);
        // ReadLocked takes the record on which the check just placed the cursor, so the two calls
        // belong together for each entry.
        e.Read = e.Found.MatchType == TERcdExists && ReadLocked(*session, e.Values, e.ReadParams);
    }
}

// May be called when no read is open. If a write inside ThumbsLookUp has ended the read already,
// the call at its end does nothing.
void TThumbsBrowser_DB::EndRead(TThumbsBrowser_DBThreadSafeSession& session)
{
    if (!session.InRead)
        return;
    session.InRead = false;
    if (!session.Table.Exec(QStringLiteral("COMMIT")).IsOk())
        (void)session.Table.Exec(QStringLiteral("ROLLBACK"));
}

// The caller holds the main lock and has placed the cursor. Fills theThumb from the record and,
// where the record lacks a group of fields, from the picture's file through the callback.
bool TThumbsBrowser_DB::ReadLocked(
    TThumbsBrowser_DBThreadSafeSession& theSession, TTB_DB_ThumbValues& theThumb,
    const std::function<void(TTB_DB_ThumbValues&)>& readParamsFromFile)
{
    TThumbsBrowser_DBThreadSafeSession* const session = &theSession;
    if (session->CursorRec < 0)
        return false;

    // The fields the existence check read with the record, else read now.
    std::shared_ptr<const TThumbsBrowser_DBCursorFields> fields = std::move(session->CursorFields);
    session->CursorFields.reset();
    if (!fields) {
        DbStatus status;
        DbStatement* statement = Statement(*session, Sql().Read, &status);
        StatementUse use(statement);
        if (!statement) {
            (void)Failed(status);
            return false;
        }
        DbStatement& q = *statement;
        if (!q.BindInt64(1, session->CursorRec).IsOk())
            return false;
        if (q.Step(&status) != DbStatement::Row) {
            (void)Failed(status);
            return false;
        }
        fields = std::make_shared<const TThumbsBrowser_DBCursorFields>(ReadCursorFields(q, 0));
    }
    const TThumbsBrowser_DBCursorFields& f = *fields;
    // A record saved without a picture counts as nothing to read, and the callback is not run for
    // it.
    if (f.Jpeg.isEmpty())
        return false;
    // Either missing group is enough to read the file, provided that the caller gave a reader.
    const bool readFromFile = (!f.MetaDataSaved || !f.SyncFieldsSaved) && readParamsFromFile;
    // Must run before the record's values are copied: those overwrite what the reader set, but
    // just for the groups the record has saved. With MetaDataSaved true and SyncFieldsSaved false,
    // the Exif values come from the record and the titles, rating and keywords from the file.
    if (readFromFile)
        readParamsFromFile(theThumb);
    theThumb.Jpeg = f.Jpeg;
    theThumb.SourceFileWidth = f.Width;
    theThumb.SourceFileHeight = f.Height;
    theThumb.SourceFileRes = f.Res;
    if (f.SyncFieldsSaved) {
        theThumb.TopTitle = f.TopTitle;
        theThumb.BottomTitle = f.BottomTitle;
        theThumb.Rating = f.Rating;
        theThumb.Keywords = f.Keywords;
    }
    if (f.MetaDataSaved) {
        theThumb.SourceExifFileDate = f.ExifDate;
        theThumb.SourceExif_XPTitle = f.XPTitle;
        theThumb.SourceExif_XPAuthor = f.XPAuthor;
        theThumb.SourceExif_XPComments = f.XPComments;
        theThumb.SourceExif_Orientation = f.Orientation;
        theThumb.SourceHasExif = f.HasExif;
        theThumb.SourceHasIPTC = f.HasIPTC;
        theThumb.SourceHasDICOM = f.HasDICOM;
        theThumb.SourceHasXMP = f.HasXMP;
    }
    const bool metaDataSaved = f.MetaDataSaved;
    const bool syncFieldsSaved = f.SyncFieldsSaved;
    if (readFromFile) {
        // What the file gave goes into the record, so that the file is read for it only once.
        StoreFieldsReadFromFile(*session, theThumb, !metaDataSaved, !syncFieldsSaved);
    }
    return true;
}

// Writes the groups just read from the file into the record under the cursor and marks them as
// saved. A failure is not reported, since the values read are valid anyway; the flags then stay
// unset and the file is read again next time.
void TThumbsBrowser_DB::StoreFieldsReadFromFile(TThumbsBrowser_DBThreadSafeSession& session,
                                                const TTB_DB_ThumbValues& theThumb, bool bMeta,
                                                bool bSync)
{
    QStringList sets;
    // The titles group comes before the metadata group, and the binding below follows that order.
    // With both groups "Rec" is parameter 14, with the titles alone 5 and with the metadata alone
    // 10.
    if (bSync)
        sets << QStringLiteral("\"TopTitle\" = ?, \"BottomTitle\" = ?, \"Rating\" = ?, "
                               "\"Keywords\" = ?, \"SyncFieldsSaved\" = 1");
    if (bMeta)
        sets << QStringLiteral("\"ExifFileDate\" = ?, \"ExifXPTitle\" = ?, \"ExifXPAuthor\" = ?, "
                               "\"ExifXPComments\" = ?, \"ExifOrientation\" = ?, \"HasExif\" = ?, "
                               "\"HasIptc\" = ?, \"HasDicom\" = ?, \"HasXmp\" = ?, "
                               "\"MetaDataSaved\" = 1");
    if (sets.isEmpty())
        return;
    DbStatus status;
    DbStatement* statement = Statement(session,
                                       QStringLiteral("UPDATE %1 SET %2 WHERE \"Rec\" = ?")
                                           .arg(QuoteIdentifier(fDBTableName), sets.join(u", ")),
                                       &status);
    const StatementUse use(statement);
    if (!statement) {
        (void)Failed(status);
        return;
    }
    DbStatement& q = *statement;
    int i = 0;
    bool ok = true;
    // Remembers a failure without stopping, so `i` goes on counting and each value keeps its own
    // place.
    auto bind = [&](DbStatus s) { ok = ok && s.IsOk(); };
    if (bSync) {
        bind(q.BindText(++i, theThumb.TopTitle));
        bind(q.BindText(++i, theThumb.BottomTitle));
        bind(q.BindInt64(++i, theThumb.Rating));
        bind(q.BindText(++i, theThumb.Keywords));
    }
    if (bMeta) {
        // A negative date is stored as 0, because ExistsLocked takes a negative one as a sign of
        // outdated parameters.
        bind(q.BindDouble(++i,
                          theThumb.SourceExifFileDate < 0.0 ? 0.0 : theThumb.SourceExifFileDate));
        bind(q.BindText(++i, theThumb.SourceExif_XPTitle));
        bind(q.BindText(++i, theThumb.SourceExif_XPAuthor));
        bind(q.BindText(++i, theThumb.SourceExif_XPComments));
        bind(q.BindInt64(++i, theThumb.SourceExif_Orientation));
        bind(q.BindBool(++i, theThumb.SourceHasExif));
        bind(q.BindBool(++i, theThumb.SourceHasIPTC));
        bind(q.BindBool(++i, theThumb.SourceHasDICOM));
        bind(q.BindBool(++i, theThumb.SourceHasXMP));
    }
    bind(q.BindInt64(++i, session.CursorRec));
    if (!ok)
        return;
    BeforeWrite(session);
    (void)Failed(q.Run());
    AfterWrite(session);
}

// dbmInsert adds a record and dbmEdit rewrites the one under the session's cursor, which an
// existence check or an insert must have placed before. ParamsOnly leaves a stored picture
// untouched. An insert does not look for an existing key, that is for the caller to check.
bool TThumbsBrowser_DB::ThumbSavetoDB(const QUuid& theSessionGuid,
                                      const TTB_DB_ThumbValues& theThumb, TTB_Browser_DB_Mode mode,
                                      bool ParamsOnly)
{
    const auto session = LookupSession(theSessionGuid);
    if (!session)
        return false;
    // "field size exceeded": such a key could never be looked up again.
    if (theThumb.Unique_Name.isEmpty() || theThumb.Unique_Name.size() >= TB_DB_IDStringSize)
        return false;
    // Coded before the lock is taken (a picture coded already is stored as it is).
    QByteArray jpeg;
    // Without a picture the statement leaves "Thumb" out: an edit keeps the stored one, and an
    // insert makes a record that ReadLocked will not read.
    const bool withPicture = !ParamsOnly
        && (!theThumb.Jpeg.isEmpty()
            || (!theThumb.Buffer.isNull() && theThumb.Buffer.width() > 0
                && theThumb.Buffer.height() > 0));
    if (withPicture) {
        jpeg = theThumb.Jpeg.isEmpty() ? EncodeThumb(theThumb.Buffer) : theThumb.Jpeg;
        if (jpeg.isEmpty())
            return false;
    }

    std::lock_guard guard(fMainLock);
    DamageCheck damage(*this);
    if (!fDBActive || !session->Table.IsOpen())
        return false;
    SettleBatches(*session);
    // An edit without a cursor has no record to work on.
    if (mode == dbmEdit && session->CursorRec < 0)
        return false;

    const SqlTexts& texts = Sql();
    const QString& sql = mode == dbmInsert ? (withPicture ? texts.InsertWithPicture : texts.Insert)
                                           : (withPicture ? texts.UpdateWithPicture : texts.Update);

    DbStatus status;
    DbStatement* statement = Statement(*session, sql, &status);
    const StatementUse use(statement);
    if (!statement) {
        (void)Failed(status);
        return false;
    }
    DbStatement& q = *statement;
    const double exifDate = theThumb.SourceExifFileDate < 0.0 ? 0.0 : theThumb.SourceExifFileDate;
    int i = 0;
    bool ok = true;
    // The order of the following calls must match the list of names in Sql(); nothing checks it
    // beyond the count.
    auto bind = [&](DbStatus s) { ok = ok && s.IsOk(); };
    bind(q.BindText(++i, TB_DB_Kind));
    bind(q.BindDouble(++i, TB_DB_Version));
    bind(q.BindText(++i, theThumb.Unique_Name));
    bind(q.BindText(++i, theThumb.SourceFilePath));
    bind(q.BindText(++i, theThumb.SourceFileName));
    bind(q.BindDouble(++i, theThumb.SourceFileDate));
    bind(q.BindDouble(++i, exifDate));
    bind(q.BindText(++i, theThumb.SourceExif_XPTitle));
    bind(q.BindText(++i, theThumb.SourceExif_XPAuthor));
    bind(q.BindText(++i, theThumb.SourceExif_XPComments));
    bind(q.BindInt64(++i, theThumb.SourceExif_Orientation));
    bind(q.BindText(++i, theThumb.Keywords));
    bind(q.BindInt64(++i, theThumb.Rating));
    bind(q.BindText(++i, theThumb.TopTitle));
    bind(q.BindText(++i, theThumb.BottomTitle));
    bind(q.BindBool(++i, theThumb.SourceHasExif));
    bind(q.BindBool(++i, theThumb.SourceHasIPTC));
    bind(q.BindBool(++i, theThumb.SourceHasDICOM));
    bind(q.BindBool(++i, theThumb.SourceHasXMP));
    // These two are MetaDataSaved and SyncFieldsSaved. A save writes both groups in full, so later
    // reads do not go back to the picture's file.
    bind(q.BindBool(++i, true));
    bind(q.BindBool(++i, true));
    bind(q.BindInt64(++i, theThumb.SourceFileSize));
    bind(q.BindInt64(++i, theThumb.SourceFileRes));
    bind(q.BindInt64(++i, theThumb.SourceFileWidth));
    bind(q.BindInt64(++i, theThumb.SourceFileHeight));
    bind(q.BindInt64(++i, theThumb.SizeOffScreen));
    if (withPicture)
        bind(q.BindBlob(++i, jpeg));
    // Comes last because "Rec" stands in the WHERE clause, after the picture if there is one.
    if (mode == dbmEdit)
        bind(q.BindInt64(++i, session->CursorRec));
    if (!ok)
        return false;
    BeforeWrite(*session);
    const bool written = !Failed(q.Run());
    // The row id and the change count describe the latest write on this connection, so they are
    // taken before anything else can run on it.
    const qint64 rowId = session->Table.LastInsertRowId();
    const bool changed = session->Table.Changes() > 0;
    AfterWrite(*session);
    if (!written)
        return false;
    if (mode == dbmInsert) {
        // Placing the cursor on the new record lets an edit follow without another check.
        session->SetCursor(rowId);
        return true;
    }
    // An edit that found no row, because the record was deleted meanwhile, gives false although
    // the statement itself succeeded.
    return changed;
}

// Deletes every record with this key, duplicates included. An empty key is ignored.
void TThumbsBrowser_DB::DeleteRcd(const QUuid& theSessionGuid, const QString& IDString)
{
    if (IDString.isEmpty())
        return;
    const auto session = LookupSession(theSessionGuid);
    if (!session)
        return;
    std::lock_guard guard(fMainLock);
    DamageCheck damage(*this);
    if (!fDBActive || !session->Table.IsOpen())
        return;
    SettleBatches(*session);
    DbStatus status;
    DbStatement* statement = Statement(
        *session,
        QStringLiteral("DELETE FROM %1 WHERE \"IDString\" = ?").arg(QuoteIdentifier(fDBTableName)),
        &status);
    const StatementUse use(statement);
    if (!statement) {
        (void)Failed(status);
        return;
    }
    if (!statement->BindText(1, IDString).IsOk())
        return;
    BeforeWrite(*session);
    const bool deleted = !Failed(statement->Run()) && session->Table.Changes() > 0;
    AfterWrite(*session);
    // The cursor is cleared after any deletion, without comparing the record numbers, so an edit
    // after this call needs a new existence check.
    if (deleted)
        session->SetCursor(-1);
}

// Deletes the records that meet all the conditions switched on, and returns their number. With
// both switches off it empties the table. Any failure gives 0.
int TThumbsBrowser_DB::CleanDatabase(const QUuid& theSessionGuid, bool bNonExisting_Only,
                                     bool bInPath_Only, const QStringList& pathList)
{
    const auto session = LookupSession(theSessionGuid);
    if (!session)
        return 0;
    std::lock_guard guard(fMainLock);
    DamageCheck damage(*this);
    if (!fDBActive || !session->Table.IsOpen())
        return 0;
    SettleBatches(*session);
    // SettleBatches may leave this session's own young batch open, and the transaction below
    // cannot begin inside it.
    CommitBatch(*session);
    const QString table = QuoteIdentifier(fDBTableName);

    // The numbers are collected first and deleted afterwards, so the table does not change under
    // the scan and no write lock is held while the disk is asked about each file.
    std::vector<qint64> doomed;
    DbStatus status;
    {
        DbStatement q = session->Table.Prepare(
            QStringLiteral("SELECT \"Rec\", \"FileName_Full\" FROM %1 ORDER BY \"Rec\"").arg(table),
            &status);
        if (Failed(status))
            return 0;
        for (;;) {
            const DbStatement::StepResult r = q.Step(&status);
            if (r == DbStatement::Error) {
                (void)Failed(status);
                return 0;
            }
            if (r == DbStatement::Done)
                break;
            const QString fileName = q.Text(1);
            // Each condition can only take a record off the list. With both on, a record goes when
            // its file is missing and its folder is in pathList.
            bool remove = true;
            if (bNonExisting_Only) {
                const QFileInfo info(fileName);
                // A record without a file name counts as one whose file is missing.
                remove = fileName.isEmpty() || !info.exists();
            }
            if (remove && bInPath_Only)
                remove = pathList.contains(Platform::ExtractFilePath(fileName));
            if (remove)
                doomed.push_back(q.Int64(0));
        }
    }
    if (doomed.empty())
        return 0;

    // One transaction for all deletions, so the table changes as a whole at the commit, with one
    // flush and not one per record.
    DbTransaction transaction(session->Table);
    if (Failed(transaction.Begin()))
        return 0;
    DbStatement del = session->Table.Prepare(
        QStringLiteral("DELETE FROM %1 WHERE \"Rec\" = ?").arg(table), &status);
    if (Failed(status))
        return 0;
    for (const qint64 rec : doomed) {
        del.Reset();
        if (!del.BindInt64(1, rec).IsOk() || Failed(del.Run()))
            return 0;
    }
    if (Failed(transaction.Commit()))
        return 0;
    // Cursors of other sessions may stand on a deleted record too. They are cleared after the
    // commit, as before it the records still exist.
    for (const auto& s : fSessions->Snapshot()) {
        if (std::find(doomed.begin(), doomed.end(), s->CursorRec) != doomed.end())
            s->SetCursor(-1);
    }
    return static_cast<int>(doomed.size());
}

// ---- Thumb-side operations on plain values
// -------------------------------------------------------

TTB_DB_ThumbExistResult
TThumbsBrowser_DB::SaveValuesToDB(std::recursive_mutex* theDBCriticalSection,
                                  const QUuid& theSessionGuid, const TTB_DB_ThumbValues& theThumb,
                                  bool bAllowSavePic, TThumb* theThumbRef)
{
    TTB_DB_ThumbExistResult result;
    result.MatchedThumb = theThumbRef;
    // The answer for an inactive cache, where nothing is looked up or written.
    result.MatchType = TERcdDoesntExist;
    if (!fDBActive)
        return result;
    // The picture is coded before any lock is taken; the existence check and the write that
    // follows it stay under the session's lock.
    TTB_DB_ThumbValues coded = theThumb;
    if (bAllowSavePic && coded.Jpeg.isEmpty())
        coded.Jpeg = EncodeThumb(coded.Buffer);
    std::unique_lock<std::recursive_mutex> guard;
    // The session's lock is taken before the main lock, here and in EditValuesRcd. Taking them the
    // other way round elsewhere could lock two threads against each other. A null pointer means
    // that no such lock is wanted.
    if (theDBCriticalSection)
        guard = std::unique_lock(*theDBCriticalSection);
    result = ThumbExistsinDB(theSessionGuid, theThumbRef, coded.Unique_Name, coded.SizeOffScreen);
    switch (result.MatchType) {
    // The stored thumb is smaller than wanted. It is replaced if a picture may be saved; otherwise
    // the record is deleted, so that the next check reports it as missing.
    case TERcdExistsOld:
        if (bAllowSavePic)
            (void)ThumbSavetoDB(theSessionGuid, coded, dbmEdit, false);
        else
            DeleteRcd(theSessionGuid, coded.Unique_Name);
        break;
    // The stored picture is large enough, so just the parameters are written and the picture
    // stays.
    case TERcdExistsWithOldParams:
        (void)ThumbSavetoDB(theSessionGuid, coded, dbmEdit, true);
        break;
    case TERcdDoesntExist:
        if (bAllowSavePic)
            (void)ThumbSavetoDB(theSessionGuid, coded, dbmInsert, false);
        break;
    case TERcdExists:
    case TEUnknown:
        break;
    }
    // Reports what the check found before the write: a thumb that was just inserted is still
    // returned as TERcdDoesntExist.
    return result;
}

// Rewrites the parameters of an existing record and, when formerUniqueName is given, moves it to
// the new key with its picture kept.
bool TThumbsBrowser_DB::EditValuesRcd(std::recursive_mutex* theDBCriticalSection,
                                      const QUuid& theSessionGuid,
                                      const TTB_DB_ThumbValues& theThumb,
                                      const QString& formerUniqueName)
{
    if (!fDBActive)
        return false;
    std::unique_lock<std::recursive_mutex> guard;
    if (theDBCriticalSection)
        guard = std::unique_lock(*theDBCriticalSection);
    const QString key = formerUniqueName.isEmpty() ? theThumb.Unique_Name : formerUniqueName;
    // A record already under the new key would hide the one that takes it.
    if (key != theThumb.Unique_Name)
        DeleteRcd(theSessionGuid, theThumb.Unique_Name);
    const TTB_DB_ThumbExistResult found
        = ThumbExistsinDB(theSessionGuid, nullptr, key, theThumb.SizeOffScreen);
    // Just a fully current record is edited. One stored at size 100 while theThumb asks for 160
    // gives false, as does a key that is not found.
    if (found.MatchType != TERcdExists)
        return false;
    return ThumbSavetoDB(theSessionGuid, theThumb, dbmEdit, true);
}

// ---- Default cache folder -----------------------------------------------------------------------

QString TB_DB_DefaultFolder()
{
    // Makes the folder on the first call and returns the same name afterwards. The lock spans the
    // making, so two threads calling at once do not make two folders.
    DefaultFolderState& state = DefaultFolder();
    std::lock_guard guard(state.lock);
    if (!state.made) {
        // Set before the attempt, so a failure is not retried: the folder stays empty and
        // ApplyActiveState then reports that there is no cache folder. It also stays set after the
        // finalization, so no new folder is made then.
        state.made = true;
        const QString folder = Platform::UserCacheFolder() + MakeDefaultFolderName() + u'/';
        if (Platform::EnsurePrivateFolder(folder))
            state.folder = folder;
    }
    return state.folder;
}

// Makes the folder ahead of its first use. The constructor of TThumbsBrowser_DB asks for it as
// well, so the call changes when the folder is made, not whether.
void KVRComps_ThumbsBrowser_DB_Initialization()
{
    (void)TB_DB_DefaultFolder();
}

// Deletes the files directly in the default folder and then the folder itself, without going into
// subfolders. A location chosen through SetDBLocation is not looked at. Caches using the default
// folder should be closed by then, since their files are removed here.
void KVRComps_ThumbsBrowser_DB_Finalization()
{
    DefaultFolderState& state = DefaultFolder();
    std::lock_guard guard(state.lock);
    if (state.folder.isEmpty())
        return;
    const QDir dir(state.folder);
    QStringList files;
    // Hidden and system entries are asked for too, because any file left out of the list would
    // keep the folder from being removed.
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir())
            files << entry.absoluteFilePath();
    }
    (void)Platform::DeleteFiles(files);
    // Fails (and leaves the folder) when something is still in it.
    (void)Platform::RemoveFolder(Platform::ExcludeTrailingSlash(state.folder));
    // Makes a second call return at once, and TB_DB_DefaultFolder gives an empty name from now on.
    state.folder.clear();
}
