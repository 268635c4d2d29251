#pragma once

// The settings hive: a typed tree of keys and values kept in one text file in the style of a
// registry export, under the user's configuration folder.
//
// - Keys hold values (in the order they were made) and sub-keys (in name order).
// - Key and value names compare ignoring the case of A-Z only and keep the case they were made
//   with. Names holding control characters are refused; a key name never holds a backslash,
//   which separates the levels of a key path.
// - Four value kinds: DWORD, BINARY, SZ and EXPAND_SZ.
// - Every change takes a lock file, re-reads the file when another process changed it, applies the
//   change and saves the whole file atomically, so two running programs never lose each other's
//   writes. A batch (RegistryBatch) holds the lock and saves once at its end.
// - A file that cannot be parsed in part keeps the lines that can be read; before the first save
//   over such a file its original text is kept beside it with the suffix ".bad". A key deeper than
//   RegistryTree::kMaxDepth counts as such a line.
//
// The file is UTF-8 text:
//     Windows Registry Editor Version 5.00
//
//     [HKEY_CURRENT_USER\Software\Maker\Program]
//     "Text"="value with \\ and \" escaped"
//     "Number"=dword:0000000c
//     "Bytes"=hex:00,00,00,00,00,00,28,40
//     "Expandable"=hex(2):25,00,48,00,00,00      (UTF-16LE with its terminating zero)
//     "Multi-line text"=hex(1):41,00,0a,00,00,00 (a text holding control characters)

#include <QByteArray>
#include <QHash>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Platform {

enum class RegDataType : int { Unknown, String, ExpandString, Integer, Binary };

struct RegValue
{
    QString name;
    RegDataType type = RegDataType::Unknown;
    QString text; // String, ExpandString
    quint32 dword = 0; // Integer
    QByteArray bytes; // Binary
};

// One key of the tree.
class RegKey
{
public:
    explicit RegKey(QString name = {});
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    const QString& Name() const { return m_name; }

    const RegValue* FindValue(const QString& name) const;
    // Sets a value: an existing value of that name keeps its place and name case and takes the new
    // type and data. Returns false when the name is not acceptable.
    bool SetValue(const RegValue& value);
    bool RemoveValue(const QString& name);
    bool RenameValue(const QString& oldName, const QString& newName);
    const std::vector<RegValue>& Values() const { return m_values; }
    QStringList ValueNames() const;

    RegKey* FindSubKey(const QString& name) const;
    // Finds or makes the direct sub-key; nullptr when the name is not acceptable.
    RegKey* CreateSubKey(const QString& name);
    bool RemoveSubKey(const QString& name);
    QStringList SubKeyNames() const;
    int SubKeyCount() const { return int(m_subKeys.size()); }
    // Levels of sub-keys below this key (0 when it has none).
    int Height() const;

    // Copies every value and sub-key (recursively) of `other` into this key.
    void CopyContentFrom(const RegKey& other);

private:
    friend class RegistryTree;
    RegValue* FindValueByFolded(const QString& folded);
    QString m_name;
    std::vector<RegValue> m_values;
    QHash<QString, size_t> m_valueIndex; // folded name -> its value, so a write is not a search
    std::map<QString, std::unique_ptr<RegKey>> m_subKeys; // by folded name
};

// The tree of one hive. Paths are key names joined by backslashes, relative to the hive's root
// ("Software\Maker\Program\TCV_Observer"); empty levels (leading, trailing or doubled
// backslashes) are ignored.
class RegistryTree
{
public:
    // No key lies deeper than this below the root: the program's own keys go a few levels deep,
    // and a deeper path (a damaged or hostile file) is refused like an unreadable line.
    static constexpr int kMaxDepth = 64;

    RegistryTree();

    RegKey& Root() { return *m_root; }
    const RegKey& Root() const { return *m_root; }

    RegKey* Find(const QString& path) const;
    // Makes every missing level; nullptr when a level's name is not acceptable or the path is
    // deeper than kMaxDepth.
    RegKey* Create(const QString& path);
    // Deletes the key with all it holds. The root itself (an empty path) is never deleted.
    bool Delete(const QString& path);

    void Clear();

    QByteArray Serialize() const;
    // Reads text written by Serialize (or by hand). Lines that cannot be read are skipped and
    // counted; returns the number of such lines.
    int Parse(const QByteArray& text);

    static QStringList SplitPath(const QString& path);
    static bool IsAcceptableName(const QString& name);

private:
    std::unique_ptr<RegKey> m_root;
};

// One hive file, shared by every process of the user.
class RegistryHive
{
public:
    explicit RegistryHive(QString filePath);
    ~RegistryHive();

    const QString& FilePath() const { return m_filePath; }

    // Runs `read` on the current content (re-read from the file when it changed on disk).
    void Inspect(const std::function<void(const RegistryTree&)>& read);

    // Under the lock: re-reads the file when another process changed it, runs `change`, and
    // saves when `change` returns true. Returns false when the lock could not be had or the
    // file could not be saved (the change is then not kept).
    bool Modify(const std::function<bool(RegistryTree&)>& change);

    // Lines skipped by the last read of the file (0 for a sound file).
    int LastSkippedLines() const { return m_skippedLines; }

private:
    friend class RegistryBatch;
    bool BeginBatch();
    bool EndBatch();
    bool TakeLock();
    void ReleaseLock();
    void RefreshFromDisk();
    bool Save();

    QString m_filePath;
    std::recursive_mutex m_mutex;
    RegistryTree m_tree;
    struct FileStamp
    {
        bool exists = false;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        quint64 inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const QString& path);
    FileStamp m_stamp;
    bool m_loaded = false;
    int m_skippedLines = 0;
    bool m_keepBadCopy = false;
    std::unique_ptr<QLockFile> m_lock;
    int m_batchDepth = 0;
    bool m_batchDirty = false;
    bool m_batchLocked = false;
};

// While it lives, changes to the hive are made under one lock and saved once when it ends.
// Meant for a settings class that reads or writes many values at once.
class RegistryBatch
{
public:
    explicit RegistryBatch(RegistryHive& hive);
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;

    // False when the lock could not be had; changes then fall back to one lock each.
    bool Locked() const { return m_locked; }

private:
    RegistryHive& m_hive;
    bool m_locked = false;
};

// The current user's hive: "Corvella/registry.reg" under the user's configuration folder.
QString DefaultHivePath();
RegistryHive& CurrentUserHive();

// Roots that a full key path can start from. Only the current user's hive exists here; the other
// roots read as empty and take no writes.
enum class RegRoot : int { CurrentUser, LocalMachine };

// The logon start key ("SOFTWARE\Microsoft\Windows\CurrentVersion\Run") of the current user is
// the XDG autostart folder: value NAME with data D is $XDG_CONFIG_HOME/autostart/NAME.desktop
// whose Exec line starts D; writing an empty text removes the file.
bool IsLogonStartKey(RegRoot root, const QString& path);
QString AutostartFolder();
QString ReadAutostart(const QString& name);
bool WriteAutostart(const QString& name, const QString& command);
QStringList AutostartNames();

// Quoting of one argument for a desktop entry's Exec line, and the reverse (both exposed for tests).
QString DesktopExecQuote(const QString& argument);
QString DesktopExecUnquote(const QString& execValue);

} // namespace Platform
