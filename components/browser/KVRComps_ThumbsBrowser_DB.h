#pragma once

// Thumbnail cache.
//
// Keeps the small pictures and the basic facts of picture files in an embedded database, so that a
// folder seen before opens without decoding its pictures again. Each browser owns one cache object
// (TThumbsBrowser_DB); every cache object of the process that brings no engine of its own shares
// one engine.
//
// Files in the cache folder (DBLocation), for the table name T (DBTableName):
//   T.nx1       the thumbnail table T
//   T_Dict.nx1  the dictionary table T_Dict: one record with the kind ("TThumbBrowser DB"), the
//               version (3.0) and the stored layout of the thumbnail table
// Both are SQLite databases (with their "-wal"/"-shm" companions while open).
//
// The key of a record is the thumb's unique name (full file name, file date text, file size),
// compared exactly: IMG.jpg and img.jpg are two files and two records.
//
// Sessions: the cache object has a base session (the null GUID or its own GUID) for the browser's
// own calls on the main thread, and makes further sessions (SessionInit) for loading runs. Each
// session is one SQLite connection with its own busy time-out and its own cursor (the record that
// the last existence check found, or the last insert wrote). All users of one session share one
// lock (SessionLock) which they hold across a pair of calls that relies on the cursor (an
// existence check, then a read or an edit). Every table operation also runs under the cache
// object's own lock; the coding of the JPEG pictures runs outside both locks (a save codes its
// picture before it takes them, a read decodes after it let them go). Each session keeps its
// statements prepared, and the loading sessions write in short batches (see CommitBatches).
// A commit does not copy the WAL back into the table's file itself at first: the table's
// connections ask the cache object's checkpoint thread for it once the WAL has grown past 1,000
// pages, and that thread checkpoints on a connection of its own without holding any lock of the
// cache (SQLite's own checkpoint would copy and sync it all inside the commit, while the
// committing worker holds the cache and its session, and keep every other user of the session
// waiting). At 2,000 pages the committing connection completes the checkpoint itself, copying
// only what the thread has not, so that the next write starts the WAL anew.
//
// Ownership: the browser holds the cache object by std::shared_ptr and hands copies to its
// workers, so a worker that still finishes a call after its loader stopped never touches a freed
// cache. Sessions and their locks are std::shared_ptr too: a session ended while a call runs goes
// only when that call is done.
//
// Failures never escape: a corrupt or foreign cache file is replaced by a new one, also when the
// damage shows only later, in the pages of a file whose header is sound (any statement that
// reports a damaged file or one that is no database makes the table anew; a busy, full,
// read-only or unreadable file is left as it is); an error while making or converting the table
// leaves the cache inactive (LastError says why); a lookup error answers TEUnknown; a failed
// write is cancelled.
//
// Records written before the titles, rating and keywords were read from the files claim those
// fields as saved; such a cache gets the claim withdrawn once when it is opened, so that each of
// its records takes them from its file at its next read.

#include "DateTime.h"
#include "Db.h"
#include "Numeric.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;
class TThumb;

// The answer of an existence check.
enum TTBThumbExistMatchType : int {
    TERcdDoesntExist,
    TERcdExistsOld, // the record's picture is smaller than the wanted buffer
    TERcdExistsWithOldParams, // the record lacks some parameters
    TERcdExists, // full match
    TEUnknown, // no answer
};
CV_ENUM_LAST(TTBThumbExistMatchType, TEUnknown);

struct TTB_DB_ThumbExistResult
{
    qint64 Index = -1; // the found record's "Rec", -1 when none
    TTBThumbExistMatchType MatchType = TEUnknown;
    TThumb* MatchedThumb = nullptr; // the thumb asked about (borrowed)
};

enum TTB_Browser_DB_Mode : int { dbmEdit, dbmInsert };
CV_ENUM_LAST(TTB_Browser_DB_Mode, dbmInsert);

// The kind record.
inline const QString TB_DB_Kind = QStringLiteral("TThumbBrowser DB");
inline constexpr double TB_DB_Version = 3.0;
// Unique names of this many characters or more are never looked up or stored.
inline constexpr int TB_DB_IDStringSize = 800;

// What a cache record holds of a thumb, as plain values. The thumb's own cache operations copy
// their fields into one of these and back.
struct TTB_DB_ThumbValues
{
    QString Unique_Name; // "IDString", the key
    QString SourceFileName; // "FileName_Full"
    QString SourceFilePath; // "Path" (the folder with its trailing "/")
    TDateTime SourceFileDate = 0.0;
    qint64 SourceFileSize = 0;
    TDateTime SourceExifFileDate = -1.0; // negative: unknown (stored as 0.0)
    QString SourceExif_XPTitle;
    QString SourceExif_XPAuthor;
    QString SourceExif_XPComments;
    int SourceExif_Orientation = 0;
    QString Keywords;
    int Rating = 0;
    QString TopTitle;
    QString BottomTitle;
    bool SourceHasExif = false;
    bool SourceHasIPTC = false;
    bool SourceHasDICOM = false;
    bool SourceHasXMP = false;
    int SourceFileRes = 150;
    int SourceFileWidth = 0;
    int SourceFileHeight = 0;
    int SizeOffScreen = 100; // "ThumbSize": the buffer size the picture was made for
    QImage Buffer; // the thumbnail; stored as JPEG, read back as 24-bit RGB
    // The thumbnail as the record holds it (JPEG). A save stores it as it is when given (the
    // picture is never coded twice), else codes Buffer; a read fills it beside Buffer.
    QByteArray Jpeg;
};

// One entry of ThumbsLookUp: what is asked (the thumb, its key and size; Values as the thumb's
// own, ReadParams as for ThumbReadFromDB) and what the cache answered.
struct TTB_DB_Lookup
{
    TThumb* ThumbRef = nullptr;
    QString UniqueName;
    int SizeOffScreen = 0;
    TTB_DB_ThumbValues Values;
    std::function<void(TTB_DB_ThumbValues&)> ReadParams;
    TTB_DB_ThumbExistResult Found;
    bool Read = false;
};

// The engine that cache objects run on. One is shared by every cache object of the process that
// is given none; a host may hand its own to a cache object (DBExternalServer).
class TThumbsBrowser_DBEngine
{
public:
    // Starts the database library; an engine that could not start refuses every session.
    TThumbsBrowser_DBEngine();
    bool IsReady() const { return m_status.IsOk(); }
    QString ErrorText() const { return m_status.Message(); }

private:
    Platform::DbStatus m_status;
};

// One session: a connection to the thumbnail table with its own busy time-out and cursor.
class TThumbsBrowser_DBThreadSafeSession
{
public:
    TThumbsBrowser_DBThreadSafeSession(const QUuid& guid, int sessionTimeout,
                                       std::shared_ptr<std::recursive_mutex> lock);

    QUuid Guid;
    int SessionTimeout;
    // The one lock of the session's users (see the module comment); kept across a relocation.
    std::shared_ptr<std::recursive_mutex> Lock;
    // The table connection; open while the cache is active. Used under the cache's own lock only.
    Platform::DbConnection Table;
    // "Rec" of the record the cursor stands on, -1 when none.
    qint64 CursorRec = -1;
    // The fields of that record as the existence check that found it read them, kept until the
    // cursor moves or the session writes: the read that follows takes them from here.
    std::shared_ptr<const struct TThumbsBrowser_DBCursorFields> CursorFields;
    void SetCursor(qint64 rec)
    {
        CursorRec = rec;
        CursorFields.reset();
    }
    // Statements prepared on Table, kept for reuse (by their text).
    std::map<QString, Platform::DbStatement> Statements;
    // The open batch of this session's writes (a transaction on Table), if any.
    bool InBatch = false;
    // A read of many lookups is open on Table (see ThumbsLookUp).
    bool InRead = false;
    std::chrono::steady_clock::time_point BatchStarted;
    int BatchWrites = 0;
    // Commits the open batch and lets go of the statements: before Table is closed or opened anew.
    void LetGoOfTable();
};

// The session list; owns its sessions. Every call takes the list's own lock.
class TThumbsBrowser_DBThreadSafeSessions
{
public:
    void Add(std::shared_ptr<TThumbsBrowser_DBThreadSafeSession> session);
    // Removes the session of that GUID; true when it was found.
    bool Remove(const QUuid& guid);
    std::shared_ptr<TThumbsBrowser_DBThreadSafeSession> FindSession(const QUuid& guid) const;
    std::shared_ptr<TThumbsBrowser_DBThreadSafeSession> GetSession(int idx) const;
    int Count() const;
    // A copy of the list, for walking it without holding the list lock.
    std::vector<std::shared_ptr<TThumbsBrowser_DBThreadSafeSession>> Snapshot() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<TThumbsBrowser_DBThreadSafeSession>> m_sessions;
};

// The thread that checkpoints the thumbnail table's WAL when a commit asks for it (passive
// checkpoints: it waits for no reader or writer). Started at the first request; Stop (or the
// destructor) waits for a checkpoint under way and ends it; requests after Stop are ignored.
class TThumbsBrowser_DBCheckpointer
{
public:
    TThumbsBrowser_DBCheckpointer() = default;
    ~TThumbsBrowser_DBCheckpointer();
    TThumbsBrowser_DBCheckpointer(const TThumbsBrowser_DBCheckpointer&) = delete;
    TThumbsBrowser_DBCheckpointer& operator=(const TThumbsBrowser_DBCheckpointer&) = delete;

    // Any thread; returns at once. Requests made while one waits count once.
    void Request(const QString& tableFile);
    void Stop();

private:
    void Run();

    std::mutex fLock;
    std::condition_variable fWake;
    QString fFile; // the table file to checkpoint; empty: nothing asked
    bool fStopped = false;
    std::thread fThread;
};

// A session kept while the sessions are made anew on another folder.
struct TThumbsBrowser_DBSessionStorage
{
    QUuid GUID;
    int SessionTimeout = 0;
    std::shared_ptr<std::recursive_mutex> Lock;
};

class TThumbsBrowser_DB
{
public:
    explicit TThumbsBrowser_DB(QObject* theOwner = nullptr);
    ~TThumbsBrowser_DB();
    TThumbsBrowser_DB(const TThumbsBrowser_DB&) = delete;
    TThumbsBrowser_DB& operator=(const TThumbsBrowser_DB&) = delete;

    QObject* Owner() const { return fOwner; }

    // Makes the sessions and applies the active state. Called once, after the owner was loaded
    // (a second call changes nothing); before it the writers only store their values. False (with
    // LastError) when the active state could not be applied; the cache is then inactive.
    bool Start();
    bool Started() const { return fStarted; }

    // Session management. SessionInit makes a session with that busy time-out (milliseconds), its
    // table opened when the cache is active, and gives its GUID; SessionFinalize ends it.
    QUuid SessionInit(QObject* sender, int SessionTimeOut);
    void SessionFinalize(const QUuid& theSessionGUID);
    // The lock that every user of that session holds across a pair of calls relying on the
    // session's cursor; null for an unknown GUID. The null GUID gives the base session's.
    std::shared_ptr<std::recursive_mutex> SessionLock(const QUuid& theSessionGuid) const;
    // The base session's GUID (null before Start).
    QUuid BaseSessionGuid() const;

    bool DBActive() const { return fDBActive; }
    // Only a change counts. Activating makes or converts the table when needed; when that fails
    // the cache stays inactive and the result is false.
    bool SetDBActive(bool value);

    QString DBLocation() const { return fDBLocation; }
    // Only a folder that exists is taken (anything else is ignored, result false); after Start
    // the sessions move there and keep their GUIDs.
    bool SetDBLocation(const QString& value);

    QString DBTableName() const { return fDBTableName; }
    // A name that Platform::IsValidTableName refuses is ignored (result false).
    bool SetDBTableName(const QString& value);

    // The engine in use: the shared engine, or the external one.
    std::shared_ptr<TThumbsBrowser_DBEngine> DBServer() const { return fDBServer; }
    void SetDBServer(std::shared_ptr<TThumbsBrowser_DBEngine> value);
    std::shared_ptr<TThumbsBrowser_DBEngine> DBExternalServer() const { return fDBExternalServer; }
    bool SetDBExternalServer(std::shared_ptr<TThumbsBrowser_DBEngine> value);

    int ThumbJpgQuality() const { return fThumbJpgQuality; }
    // Kept within 40 to 100.
    void SetThumbJpgQuality(int value);

    // The reason the last activation failed; empty after a success.
    QString LastError() const;

    // Whether a record exists for uniqueName and whether it is good enough for sizeOffScreen.
    // Leaves the session's cursor on the found record.
    TTB_DB_ThumbExistResult ThumbExistsinDB(const QUuid& theSessionGuid, TThumb* theThumbRef,
                                            const QString& uniqueName, int sizeOffScreen);

    // Reads a record into theThumb: with bSeek the record of theThumb.Unique_Name (any match but
    // TERcdDoesntExist and TEUnknown), without it the record under the session's cursor. When the
    // record lacks its metadata or synchronised fields, readParamsFromFile (when given) is called
    // first so that the thumb takes them from its file, and what it gave is stored in the record
    // (with its flag) so that the file is read for it only once. True when a picture was read.
    // SourceFileName, SourceFileDate and SourceFileSize are never read back: they are the key.
    bool ThumbRetrieveFromDB(const QUuid& theSessionGuid, TTB_DB_ThumbValues& theThumb, bool bSeek,
                             const std::function<void(TTB_DB_ThumbValues&)>& readParamsFromFile
                             = {});
    // The same read with the picture left coded in theThumb.Jpeg (Buffer is not touched), for a
    // caller that decodes it after letting go of the session's lock. True when a picture was
    // there.
    bool ThumbReadFromDB(const QUuid& theSessionGuid, TTB_DB_ThumbValues& theThumb, bool bSeek,
                         const std::function<void(TTB_DB_ThumbValues&)>& readParamsFromFile = {});

    // Many lookups at once, all under one hold of the cache: for each entry the existence check
    // of ThumbExistsinDB (into Found) and, for a full match (TERcdExists), the read of
    // ThumbReadFromDB without seek into Values (Read tells whether a picture was read).
    void ThumbsLookUp(const QUuid& theSessionGuid, std::vector<struct TTB_DB_Lookup>& entries);

    // Writes theThumb: dbmInsert adds a record, dbmEdit rewrites the one under the session's
    // cursor. With ParamsOnly the stored picture stays as it was. False when nothing was written.
    bool ThumbSavetoDB(const QUuid& theSessionGuid, const TTB_DB_ThumbValues& theThumb,
                       TTB_Browser_DB_Mode mode, bool ParamsOnly);

    // Deletes the record of that unique name (compared exactly); an empty name does nothing.
    void DeleteRcd(const QUuid& theSessionGuid, const QString& IDString);

    // Deletes every record for which both switched-on tests hold: bNonExisting_Only, its file does
    // not exist; bInPath_Only, its file's folder (with trailing "/") is an entry of pathList
    // (compared exactly). With both off every record goes. Gives the number deleted.
    int CleanDatabase(const QUuid& theSessionGuid, bool bNonExisting_Only, bool bInPath_Only,
                      const QStringList& pathList);

    // What a thumb's own cache operations do, on its values; each holds theDBCriticalSection (the
    // session's lock, may be null) around its calls.
    // SaveValuesToDB: when the cache is active, the existence check and then, by its answer:
    // TERcdExistsOld: the record is rewritten with the picture (bAllowSavePic) or deleted;
    // TERcdExistsWithOldParams: its parameters are rewritten; TERcdDoesntExist: a record with the
    // picture is added (bAllowSavePic); otherwise nothing. Gives the existence result, or
    // TERcdDoesntExist (index -1) when the cache is inactive.
    TTB_DB_ThumbExistResult SaveValuesToDB(std::recursive_mutex* theDBCriticalSection,
                                           const QUuid& theSessionGuid,
                                           const TTB_DB_ThumbValues& theThumb, bool bAllowSavePic,
                                           TThumb* theThumbRef = nullptr);
    // EditValuesRcd: when the record matches fully, its parameters are rewritten (titles, rating,
    // keywords changed by the user). With formerUniqueName the record of that name is the one
    // rewritten, and it takes theThumb's key, file date and size (the file was rewritten). True
    // when a record was rewritten.
    bool EditValuesRcd(std::recursive_mutex* theDBCriticalSection, const QUuid& theSessionGuid,
                       const TTB_DB_ThumbValues& theThumb,
                       const QString& formerUniqueName = QString());

    // Writes of the loading sessions go in batches (transactions) that are committed within
    // BatchMaxAge of their first write, and always before a call on another session, so that the
    // base session (the main thread) finds nothing of them pending. CommitBatches commits the
    // open batches (only those older than BatchMaxAge unless bAll); a loader calls it while it
    // waits and when its run ends.
    static constexpr std::chrono::milliseconds BatchMaxAge { 20 };
    static constexpr int BatchMaxWrites = 64;
    void CommitBatches(bool bAll);

    // The thumbnail as the cache codes it (JPEG at ThumbJpgQuality); empty for an empty picture.
    QByteArray EncodeThumb(const QImage& picture) const;
    // A picture coded by EncodeThumb, as 24-bit RGB; null when the bytes are not a picture.
    static QImage DecodeThumb(const QByteArray& jpeg);

    // Full names of the two cache files at the current location and table name.
    QString TableFileName() const;
    QString DictFileName() const;

private:
    enum TableStatus : int { tsMakeAnew, tsRestructure, tsCurrent };

    void OpenLocation();
    void CloseLocation();
    void Relocate();
    bool ApplyActiveState();
    void CloseAllTables();
    bool OpenAllTables(QString* error);
    TableStatus GetTableStatus();
    bool MakeTable(QString* error);
    bool RestructureTable(QString* error);
    bool WriteKindRecord(bool bInsert, QString* error);
    bool OpenDictionary(Platform::DbOpenMode mode, QString* error);
    // Opens a connection on the thumbnail table whose WAL is checkpointed by fCheckpointer.
    Platform::DbStatus OpenTable(Platform::DbConnection& table, Platform::DbOpenMode mode,
                                 int busyTimeoutMs, int newFilePageSize = 0);
    std::shared_ptr<TThumbsBrowser_DBThreadSafeSession> BaseSession() const;
    std::shared_ptr<TThumbsBrowser_DBThreadSafeSession> LookupSession(const QUuid& guid) const;
    TTB_DB_ThumbExistResult ExistsLocked(TThumbsBrowser_DBThreadSafeSession& session,
                                         TThumb* theThumbRef, const QString& uniqueName,
                                         int sizeOffScreen);
    void JoinSharedEngine();
    void LeaveSharedEngine();
    // Notes a statement's failure; a damaged file is made anew by MakeAnewWhenDamaged.
    bool Failed(const Platform::DbStatus& status);
    void MakeAnewWhenDamaged();
    bool ClearOldSyncFlags(QString* error);
    void StartWriteLog();
    // Under fMainLock, before a call on `session`: the batches of the other sessions are
    // committed, and the session's own when it is old.
    void SettleBatches(TThumbsBrowser_DBThreadSafeSession& session);
    // Under fMainLock: a write of `session` goes into its batch (opened when needed); base
    // session writes are committed at once. After the write, AfterWrite commits a full batch.
    void BeforeWrite(TThumbsBrowser_DBThreadSafeSession& session);
    void AfterWrite(TThumbsBrowser_DBThreadSafeSession& session);
    void CommitBatch(TThumbsBrowser_DBThreadSafeSession& session);
    // Under fMainLock: the session's statement of that text, prepared once and reset for use;
    // null (with the reason in *status) when it cannot be prepared.
    Platform::DbStatement* Statement(TThumbsBrowser_DBThreadSafeSession& session,
                                     const QString& sql, Platform::DbStatus* status);
    void EndRead(TThumbsBrowser_DBThreadSafeSession& session);
    bool ReadLocked(TThumbsBrowser_DBThreadSafeSession& session, TTB_DB_ThumbValues& theThumb,
                    const std::function<void(TTB_DB_ThumbValues&)>& readParamsFromFile);
    void StoreFieldsReadFromFile(TThumbsBrowser_DBThreadSafeSession& session,
                                 const TTB_DB_ThumbValues& theThumb, bool bMeta, bool bSync);
    class DamageCheck;

    QObject* fOwner = nullptr;
    std::unique_ptr<TThumbsBrowser_DBThreadSafeSessions> fSessions;
    std::vector<TThumbsBrowser_DBSessionStorage> fKeptSessions;
    bool fStarted = false;
    QString fDBLocation;
    std::shared_ptr<TThumbsBrowser_DBEngine> fDBServer;
    std::shared_ptr<TThumbsBrowser_DBEngine> fDBExternalServer;
    bool fUsesSharedEngine = false;
    Platform::DbConnection fDictTable;
    QString fDBTableName = QStringLiteral("TBthumbs");
    std::atomic<bool> fDBActive = false;
    std::atomic<int> fThumbJpgQuality = 80;
    QString fLastError;
    // A statement found the table file damaged (under fMainLock).
    bool fDamaged = false;
    // Every operation that touches a table runs under it; re-entered when applying the state.
    mutable std::recursive_mutex fMainLock;
    // The texts of the statements every thumb runs, made once for the table's name (under
    // fMainLock), so that no text is put together while the cache is held.
    struct SqlTexts;
    const SqlTexts& Sql();
    std::shared_ptr<const SqlTexts> fSql;
    // The pages the table's WAL may hold before a checkpoint is asked for (SQLite's default), and
    // before the committing connection completes one itself (see CheckpointElsewhere).
    static constexpr int WalCheckpointPages = 1000;
    static constexpr int WalOwnCheckpointPages = 2000;
    // Shared with the connections' commit hooks, which ask it for checkpoints.
    std::shared_ptr<TThumbsBrowser_DBCheckpointer> fCheckpointer
        = std::make_shared<TThumbsBrowser_DBCheckpointer>();
};

// The default cache folder of the process: under the user's cache folder, a folder named from the
// decimal parts of a new GUID, with a trailing "/". Made by the start-up below (or on first use);
// empty when it could not be made.
QString TB_DB_DefaultFolder();

// Start-up: makes the default cache folder. Shut-down: deletes the files directly inside it (its
// sub-folders stay) and removes it when that leaves it empty.
void KVRComps_ThumbsBrowser_DB_Initialization();
void KVRComps_ThumbsBrowser_DB_Finalization();
