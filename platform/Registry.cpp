/*
 * Keeps a tree of keys and typed values in a registry-style text file, and logon-start commands in
 * XDG desktop files. RegistryTree owns the keys and turns them into text and back; RegistryHive
 * ties one tree to one file. A read parses the file again when its stamp has changed, then hands
 * the tree to a callback. A change takes a lock file, reads afresh, runs the callback and saves
 * before unlocking. A batch holds that lock over many changes and saves once, when its outermost
 * level ends. The autostart functions work on their own files, apart from the hive.
 */
#include "Registry.h"

#include "Paths.h"
#include "Shell.h"
#include "UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Written as the first line and skipped by Parse wherever it appears, on an exact match.
const char kHeader[] = "Windows Registry Editor Version 5.00";
const char kRootName[] = "HKEY_CURRENT_USER";
// Milliseconds TakeLock waits for another holder. The hive's mutex is held meanwhile, so other
// threads using the hive wait as well.
const int kLockWaitMs = 5000;

// Names compare ignoring the case of A-Z only.
QString FoldName(const QString& name)
{
    return AsciiLower(name);
}

// The file is read line by line, so a line break inside a name would split its entry. Names with
// such characters are refused, and plain texts with them are written in hex form.
bool HasControlCharacters(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Low byte first, with a closing zero unit, as the hex forms of text hold it: "A" becomes 41 00 00
// 00.
QByteArray Utf16Bytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append('\0');
    bytes.append('\0');
    return bytes;
}

// Stops at the first zero unit, so the terminator from Utf16Bytes does not enter the text. An odd
// last byte is ignored.
QString TextFromUtf16(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t u = char16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8));
        if (u == 0)
            break;
        text.append(QChar(u));
    }
    return text;
}

// Two digits for each byte, so 10 and 255 give 0a,ff.
QByteArray HexList(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(QByteArray::number(quint8(bytes[i]), 16).rightJustified(2, '0'));
    }
    return out;
}

// Empty text is a valid list of no bytes. An empty item is an error, so 01,,02 and a trailing
// comma both fail.
std::optional<QByteArray> ParseHexList(const QByteArray& text)
{
    QByteArray bytes;
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return bytes;
    for (const QByteArray& part : trimmed.split(',')) {
        bool ok = false;
        const QByteArray item = part.trimmed();
        const uint value = item.toUInt(&ok, 16);
        // The length test refuses 001 although its value would fit a byte.
        if (!ok || item.size() > 2 || value > 0xff)
            return std::nullopt;
        bytes.append(char(value));
    }
    return bytes;
}

// Only the backslash and the double quote are escaped, the two characters ReadQuoted treats
// specially: C:\a is written as "C:\\a".
QByteArray QuoteText(const QString& text)
{
    QByteArray out = "\"";
    for (QChar c : text) {
        if (c == QLatin1Char('\\'))
            out.append("\\\\");
        else if (c == QLatin1Char('"'))
            out.append("\\\"");
        else
            out.append(QString(c).toUtf8());
    }
    out.append('"');
    return out;
}

// Reads a quoted text at `pos`; on success moves `pos` past the closing quote.
std::optional<QString> ReadQuoted(const QString& line, qsizetype& pos)
{
    if (pos >= line.size() || line[pos] != QLatin1Char('"'))
        return std::nullopt;
    QString text;
    for (qsizetype i = pos + 1; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= line.size())
                return std::nullopt;
            // The character after a backslash is taken as it stands, so \n yields the letter n and
            // not a line break.
            text.append(line[++i]);
        } else if (c == QLatin1Char('"')) {
            pos = i + 1;
            return text;
        } else {
            text.append(c);
        }
    }
    // No closing quote was found; pos still has the value it came in with.
    return std::nullopt;
}

// Takes what follows the equals sign and leaves the name to the caller. Data that does not fit one
// of the known forms gives nullopt, which Parse counts as a skipped line.
std::optional<RegValue> ParseValueData(const QString& data)
{
    RegValue value;
    if (data.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        const auto text = ReadQuoted(data, pos);
        // Nothing may follow the closing quote.
        if (!text || pos != data.size())
            return std::nullopt;
        value.type = RegDataType::String;
        // A text ends at its first NUL, as the same text read from its hex form does.
        const qsizetype nul = text->indexOf(QChar(u'\0'));
        value.text = nul < 0 ? *text : text->left(nul);
        return value;
    }
    const qsizetype colon = data.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    const QString kind = FoldName(data.left(colon));
    const QByteArray rest = data.mid(colon + 1).toLatin1();
    if (kind == QLatin1String("dword")) {
        bool ok = false;
        const QByteArray digits = rest.trimmed();
        const uint v = digits.toUInt(&ok, 16);
        // More than eight digits are refused even when the extra ones are leading zeros.
        if (!ok || digits.size() > 8)
            return std::nullopt;
        value.type = RegDataType::Integer;
        value.dword = v;
        return value;
    }
    // The kinds left all carry a byte list, so the list is parsed before the kind is looked at; a
    // bad list and an unknown kind end alike.
    const auto bytes = ParseHexList(rest);
    if (!bytes)
        return std::nullopt;
    if (kind == QLatin1String("hex")) {
        value.type = RegDataType::Binary;
        value.bytes = *bytes;
    } else if (kind == QLatin1String("hex(1)")) {
        value.type = RegDataType::String;
        value.text = TextFromUtf16(*bytes);
    } else if (kind == QLatin1String("hex(2)")) {
        value.type = RegDataType::ExpandString;
        value.text = TextFromUtf16(*bytes);
    } else if (kind == QLatin1String("hex(4)") && bytes->size() == 4) {
        // An integer in byte form, lowest byte first: 01,02,00,00 is 0x0201, or 513. With any
        // other number of bytes the value is refused.
        value.type = RegDataType::Integer;
        value.dword = quint32(quint8((*bytes)[0])) | (quint32(quint8((*bytes)[1])) << 8)
            | (quint32(quint8((*bytes)[2])) << 16) | (quint32(quint8((*bytes)[3])) << 24);
    } else {
        return std::nullopt;
    }
    return value;
}

// One line without its line break. The nameless value is written as ""= and not as @=; Parse reads
// both to the same empty name. An Unknown type gives an empty line, which SerializeKey leaves out.
QByteArray SerializeValue(const RegValue& value)
{
    QByteArray line = QuoteText(value.name) + "=";
    switch (value.type) {
    case RegDataType::String:
        if (HasControlCharacters(value.text))
            line += "hex(1):" + HexList(Utf16Bytes(value.text));
        else
            line += QuoteText(value.text);
        break;
    case RegDataType::ExpandString:
        line += "hex(2):" + HexList(Utf16Bytes(value.text));
        break;
    case RegDataType::Integer:
        // Padded to eight digits, so 255 is written as dword:000000ff.
        line += "dword:" + QByteArray::number(value.dword, 16).rightJustified(8, '0');
        break;
    case RegDataType::Binary:
        line += "hex:" + HexList(value.bytes);
        break;
    case RegDataType::Unknown:
        return {};
    }
    return line;
}

// Writes the key and everything below it. `path` holds the key's full path on entry and is given
// back unchanged. A key without values that has sub-keys gets no section of its own: the sections
// below it name it, and reading makes it again. So the text grows with the tree, not with the
// square of its depth.
void SerializeKey(const RegKey& key, QByteArray& path, QByteArray& out)
{
    if (!key.Values().empty() || key.SubKeyCount() == 0) {
        out += "\n[";
        out += path;
        out += "]\n";
        for (const RegValue& value : key.Values()) {
            const QByteArray line = SerializeValue(value);
            if (!line.isEmpty()) {
                out += line;
                out += '\n';
            }
        }
    }
    // One buffer serves the whole walk: each sub-key appends its name, and cutting back to this
    // length restores the path for the next one.
    const qsizetype length = path.size();
    for (const QString& name : key.SubKeyNames()) {
        path += '\\';
        path += name.toUtf8();
        // The listed names fold to the keys of the same map, so the lookup finds each of them.
        SerializeKey(*key.FindSubKey(name), path, out);
        path.truncate(length);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RegKey

RegKey::RegKey(QString name)
    : m_name(std::move(name))
{
}

// The pointer leads into m_values and holds until a value is added or removed. The name must
// already be folded.
RegValue* RegKey::FindValueByFolded(const QString& folded)
{
    const auto it = m_valueIndex.constFind(folded);
    return it == m_valueIndex.constEnd() ? nullptr : &m_values[it.value()];
}

// The cast lets both lookups share one body; nothing is changed, and the result is const again.
const RegValue* RegKey::FindValue(const QString& name) const
{
    return const_cast<RegKey*>(this)->FindValueByFolded(FoldName(name));
}

// Setting a value that exists replaces its type and data but keeps its place and first spelling:
// with "Path" stored, setting "PATH" leaves the name "Path".
bool RegKey::SetValue(const RegValue& value)
{
    if (HasControlCharacters(value.name) || value.type == RegDataType::Unknown)
        return false;
    const QString folded = FoldName(value.name);
    if (RegValue* existing = FindValueByFolded(folded)) {
        const QString keptName = existing->name;
        *existing = value;
        existing->name = keptName;
        return true;
    }
    // The size before push_back is the position the new value is about to get, so the index line
    // must come first.
    m_valueIndex.insert(folded, m_values.size());
    m_values.push_back(value);
    return true;
}

bool RegKey::RemoveValue(const QString& name)
{
    const auto found = m_valueIndex.constFind(FoldName(name));
    if (found == m_valueIndex.constEnd())
        return false;
    m_values.erase(m_values.begin() + qsizetype(found.value()));
    // Erasing moves the later values down by one, so the positions in the index are built anew.
    m_valueIndex.clear();
    for (size_t i = 0; i < m_values.size(); ++i)
        m_valueIndex.insert(FoldName(m_values[i].name), i);
    return true;
}

// Refuses a new name that is already taken, compared without regard to case. The value keeps its
// position, so one index entry changes and no rebuild is needed.
bool RegKey::RenameValue(const QString& oldName, const QString& newName)
{
    if (HasControlCharacters(newName) || FindValue(newName) != nullptr)
        return false;
    const QString folded = FoldName(oldName);
    const auto found = m_valueIndex.constFind(folded);
    if (found == m_valueIndex.constEnd())
        return false;
    const size_t at = found.value();
    m_values[at].name = newName;
    m_valueIndex.remove(folded);
    m_valueIndex.insert(FoldName(newName), at);
    return true;
}

QStringList RegKey::ValueNames() const
{
    QStringList names;
    names.reserve(qsizetype(m_values.size()));
    for (const RegValue& value : m_values)
        names.append(value.name);
    return names;
}

// Null when there is no such key. The parent keeps ownership; the pointer ends with the key's
// removal.
RegKey* RegKey::FindSubKey(const QString& name) const
{
    const auto it = m_subKeys.find(FoldName(name));
    return it == m_subKeys.end() ? nullptr : it->second.get();
}

// Returns the existing key, with its first spelling, or makes a new one. Null means the name is
// not acceptable.
RegKey* RegKey::CreateSubKey(const QString& name)
{
    if (!RegistryTree::IsAcceptableName(name))
        return nullptr;
    // Indexing the map adds an empty slot for a new name, which is filled at once, so lookups do
    // not meet a null key.
    auto& slot = m_subKeys[FoldName(name)];
    if (!slot)
        slot = std::make_unique<RegKey>(name);
    return slot.get();
}

// The map owns its keys, so the whole subtree goes too, along with the validity of pointers into
// it.
bool RegKey::RemoveSubKey(const QString& name)
{
    return m_subKeys.erase(FoldName(name)) > 0;
}

QStringList RegKey::SubKeyNames() const
{
    QStringList names;
    names.reserve(qsizetype(m_subKeys.size()));
    for (const auto& entry : m_subKeys)
        names.append(entry.second->m_name);
    return names;
}

// Levels below this key: 0 without sub-keys, 2 for a key whose child has a child.
int RegKey::Height() const
{
    int height = 0;
    for (const auto& entry : m_subKeys)
        height = std::max(height, entry.second->Height() + 1);
    return height;
}

// Merges and does not replace: values of the same name are overwritten, while others already here
// stay. The depth limit is tested in RegistryTree::Create and not here, so the caller must make
// sure the copy fits.
void RegKey::CopyContentFrom(const RegKey& other)
{
    if (&other == this)
        return;
    for (const RegValue& value : other.m_values)
        SetValue(value);
    for (const auto& entry : other.m_subKeys) {
        // Copying a key into its own descendant would never end: the caller refuses that case.
        if (RegKey* target = CreateSubKey(entry.second->m_name))
            target->CopyContentFrom(*entry.second);
    }
}

// ---------------------------------------------------------------------------------------------
// RegistryTree

RegistryTree::RegistryTree()
    : m_root(std::make_unique<RegKey>())
{
}

// Empty parts fall away, so leading, trailing and doubled backslashes do not matter. An empty path
// gives no levels, which means the root.
QStringList RegistryTree::SplitPath(const QString& path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// A backslash in a key name would read as two levels, and a control character could break the
// section line. Value names do not pass through here and may contain backslashes.
bool RegistryTree::IsAcceptableName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('\\')) && !HasControlCharacters(name);
}

RegKey* RegistryTree::Find(const QString& path) const
{
    RegKey* key = m_root.get();
    for (const QString& level : SplitPath(path)) {
        key = key->FindSubKey(level);
        if (key == nullptr)
            return nullptr;
    }
    return key;
}

RegKey* RegistryTree::Create(const QString& path)
{
    const QStringList levels = SplitPath(path);
    // Tested before anything is made, so a path that is too deep adds no keys. The limit also
    // bounds the recursion of SerializeKey and Height over keys made here. An unacceptable name
    // further on leaves the levels before it in place.
    if (levels.size() > kMaxDepth)
        return nullptr;
    RegKey* key = m_root.get();
    for (const QString& level : levels) {
        key = key->CreateSubKey(level);
        if (key == nullptr)
            return nullptr;
    }
    return key;
}

// The root has no parent to remove it from and is refused; Clear empties it instead. For a path of
// one level the remaining path is empty, and Find returns the root as parent.
bool RegistryTree::Delete(const QString& path)
{
    QStringList levels = SplitPath(path);
    if (levels.isEmpty())
        return false;
    const QString last = levels.takeLast();
    RegKey* parent = Find(levels.join(QLatin1Char('\\')));
    return parent != nullptr && parent->RemoveSubKey(last);
}

// Earlier pointers to keys of this tree are invalid after this.
void RegistryTree::Clear()
{
    m_root = std::make_unique<RegKey>();
}

QByteArray RegistryTree::Serialize() const
{
    QByteArray out = QByteArray(kHeader) + "\n";
    const QString root = QString::fromLatin1(kRootName);
    // The root is handled apart from SerializeKey, which would give an empty root a section of its
    // own. An empty tree is the header line alone.
    if (!m_root->Values().empty()) {
        out += "\n[" + root.toUtf8() + "]\n";
        for (const RegValue& value : m_root->Values())
            out += SerializeValue(value) + "\n";
    }
    QByteArray path = root.toUtf8();
    const qsizetype rootLength = path.size();
    for (const QString& name : m_root->SubKeyNames()) {
        path += '\\';
        path += name.toUtf8();
        SerializeKey(*m_root->FindSubKey(name), path, out);
        path.truncate(rootLength);
    }
    return out;
}

// Replaces the whole tree and returns how many entries it could not take. A bad line does not stop
// the reading; a count above zero makes the hive keep a copy of the file before it saves.
int RegistryTree::Parse(const QByteArray& text)
{
    Clear();
    int skipped = 0;
    // The key that value lines go to; null before the first section and after a refused one.
    RegKey* current = nullptr;
    const QString rootPrefix = FoldName(QString::fromLatin1(kRootName));

    const QList<QByteArray> rawLines = text.split('\n');
    QString pending;
    for (qsizetype i = 0; i < rawLines.size(); ++i) {
        QString line = QString::fromUtf8(rawLines[i]);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A hex list may go on over several lines, each but the last ending with a backslash.
        if (!pending.isEmpty()) {
            pending += line.trimmed();
            line.clear();
            line.swap(pending);
        }
        if (line.endsWith(QLatin1Char('\\')) && line.contains(QLatin1String("=hex"))) {
            line.chop(1);
            pending.swap(line);
            continue;
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))
            || trimmed == QLatin1String(kHeader))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            const QString path = trimmed.mid(1, trimmed.size() - 2);
            QStringList levels = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            // Sections of another root are refused, and so are deletion sections, whose first
            // level starts with a minus sign.
            if (levels.isEmpty() || FoldName(levels.first()) != rootPrefix) {
                current = nullptr;
                ++skipped;
                continue;
            }
            levels.removeFirst();
            // Create returns a key that exists already, so repeated sections merge. A section
            // naming just the root leaves an empty path and yields the root itself.
            current = Create(levels.join(QLatin1Char('\\')));
            if (current == nullptr)
                ++skipped;
            continue;
        }
        // Values under a refused section are counted one by one, not added to the section before
        // it.
        if (current == nullptr) {
            ++skipped;
            continue;
        }
        qsizetype pos = 0;
        std::optional<QString> name;
        if (trimmed.startsWith(QLatin1Char('@'))) {
            name = QString();
            pos = 1;
        } else {
            name = ReadQuoted(trimmed, pos);
        }
        // The equals sign must follow the name directly; a space between them makes the line count
        // as skipped.
        if (!name || pos >= trimmed.size() || trimmed[pos] != QLatin1Char('=')) {
            ++skipped;
            continue;
        }
        auto value = ParseValueData(trimmed.mid(pos + 1).trimmed());
        if (!value) {
            ++skipped;
            continue;
        }
        value->name = *name;
        // When a name occurs twice in a key, the later data wins.
        if (!current->SetValue(*value))
            ++skipped;
    }
    // The file ended in the middle of a continued hex list.
    if (!pending.isEmpty())
        ++skipped;
    return skipped;
}

// ---------------------------------------------------------------------------------------------
// RegistryHive

RegistryHive::RegistryHive(QString filePath)
    : m_filePath(std::move(filePath))
{
}

RegistryHive::~RegistryHive() = default;

// If stat fails, the stamp stays as it was constructed. Inode and change time are kept besides
// size and modification time, so a file replaced by one of equal size, or with its modification
// time set back, still compares as different.
RegistryHive::FileStamp RegistryHive::StampOf(const QString& path)
{
    FileStamp stamp;
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.inode = st.st_ino;
    return stamp;
}

// Callers hold m_mutex. Parsing rebuilds the tree, so key pointers from before are no longer
// valid.
void RegistryHive::RefreshFromDisk()
{
    // Taken before the file is read: if it changes in between, the next stamp differs and the file
    // is read again.
    const FileStamp stamp = StampOf(m_filePath);
    if (m_loaded && stamp == m_stamp)
        return;
    m_loaded = true;
    m_stamp = stamp;
    // No file means an empty hive with nothing to preserve.
    if (!stamp.exists) {
        m_tree.Clear();
        m_skippedLines = 0;
        m_keepBadCopy = false;
        return;
    }
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable: keep what we had; a later save would not know what it replaces, so the
        // lock-and-save path refuses to save over it (see Save).
        m_skippedLines = -1;
        return;
    }
    m_skippedLines = m_tree.Parse(file.readAll());
    // Saving writes only what the tree holds, so the skipped lines would be lost; this makes Save
    // copy the file first.
    m_keepBadCopy = m_skippedLines > 0;
}

// The lock file lies beside the hive, so the folder must exist first. On false no lock object is
// left behind.
bool RegistryHive::TakeLock()
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!EnsurePrivateFolder(folder))
        return false;
    m_lock = std::make_unique<QLockFile>(m_filePath + QStringLiteral(".lock"));
    // Only a dead owner makes the lock stale; a live one is waited for.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(kLockWaitMs)) {
        m_lock.reset();
        return false;
    }
    return true;
}

void RegistryHive::ReleaseLock()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

// The caller holds the lock and has refreshed the tree under it; otherwise another process's
// changes would be overwritten.
bool RegistryHive::Save()
{
    if (m_skippedLines < 0)
        return false;
    // The copy comes before the overwrite, and if it fails the save is given up with the original
    // still in place.
    if (m_keepBadCopy) {
        QFile original(m_filePath);
        if (!original.open(QIODevice::ReadOnly)
            || !SaveFile(m_filePath + QStringLiteral(".bad"), original.readAll(), 0600).IsOk())
            return false;
        m_keepBadCopy = false;
    }
    if (!SaveFile(m_filePath, m_tree.Serialize(), 0600).IsOk())
        return false;
    // Takes the stamp of the file just written, so the next read does not parse our own save.
    m_stamp = StampOf(m_filePath);
    m_skippedLines = 0;
    return true;
}

void RegistryHive::Inspect(const std::function<void(const RegistryTree&)>& read)
{
    std::lock_guard guard(m_mutex);
    // In a locked batch the tree may hold unsaved changes, which a new parse would throw away. The
    // reference given to the callback is meant for the length of the call, while the mutex is
    // held.
    if (m_batchDepth == 0 || !m_batchLocked)
        RefreshFromDisk();
    read(m_tree);
}

// The callback must return true whenever it altered the tree: after false nothing is saved, and
// the tree in memory is kept as it is.
bool RegistryHive::Modify(const std::function<bool(RegistryTree&)>& change)
{
    std::lock_guard guard(m_mutex);
    // Inside a locked batch true means accepted, not saved; EndBatch writes the file. A batch that
    // failed to get the lock falls through, and each change tries for a lock of its own.
    if (m_batchDepth > 0 && m_batchLocked) {
        if (change(m_tree))
            m_batchDirty = true;
        return true;
    }
    if (!TakeLock())
        return false;
    m_loaded = false; // another process may have saved within the stamp's resolution
    RefreshFromDisk();
    bool ok = true;
    if (change(m_tree))
        ok = Save();
    if (!ok)
        m_loaded = false; // forget the unsaved change: the next read takes the file again
    ReleaseLock();
    return ok;
}

// Levels are counted, and the outermost one takes the lock. The count rises even when locking
// fails, so each call needs its EndBatch.
bool RegistryHive::BeginBatch()
{
    std::lock_guard guard(m_mutex);
    if (m_batchDepth++ > 0)
        return m_batchLocked;
    m_batchDirty = false;
    m_batchLocked = TakeLock();
    if (m_batchLocked) {
        // Forces a fresh read under the lock, for the same reason as in Modify.
        m_loaded = false;
        RefreshFromDisk();
    }
    return m_batchLocked;
}

// Inner levels return true without saving; the result of the save comes from the outermost call.
bool RegistryHive::EndBatch()
{
    std::lock_guard guard(m_mutex);
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return true;
    bool ok = true;
    if (m_batchLocked) {
        if (m_batchDirty)
            ok = Save();
        // A failed save drops the changes of the whole batch: the next access reads the file
        // again.
        if (!ok)
            m_loaded = false;
        ReleaseLock();
    }
    m_batchLocked = false;
    m_batchDirty = false;
    return ok;
}

// Ties a batch to a scope. The hive must outlive this object, and m_locked tells whether the lock
// was obtained.
RegistryBatch::RegistryBatch(RegistryHive& hive)
    : m_hive(hive)
{
    m_locked = m_hive.BeginBatch();
}

// Runs on each way out of the scope, exceptions included, so the levels stay balanced.
RegistryBatch::~RegistryBatch()
{
    m_hive.EndBatch();
}

QString DefaultHivePath()
{
    // The parts are joined without a separator, so UserConfigFolder has to end with a slash.
    return UserConfigFolder() + QStringLiteral("Corvella/registry.reg");
}

// Made on the first call and shared by the whole process, so its threads meet at one mutex and one
// batch state.
RegistryHive& CurrentUserHive()
{
    static RegistryHive hive(DefaultHivePath());
    return hive;
}

// ---------------------------------------------------------------------------------------------
// Logon start through XDG autostart

bool IsLogonStartKey(RegRoot root, const QString& path)
{
    // Splitting and joining again evens out stray backslashes, and folding evens out case, so
    // different spellings of the key match.
    return root == RegRoot::CurrentUser
        && FoldName(RegistryTree::SplitPath(path).join(QLatin1Char('\\')))
        == QLatin1String("software\\microsoft\\windows\\currentversion\\run");
}

QString AutostartFolder()
{
    return UserConfigFolder() + QStringLiteral("autostart/");
}

// Quotes one argument in two layers. For a$b the first gives "a\$b", and the second doubles the
// backslash: "a\\$b". DesktopExecUnquote undoes the layers in the opposite order.
QString DesktopExecQuote(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument) {
        if (reserved.contains(c))
            needsQuotes = true;
    }
    QString quoted;
    if (!needsQuotes) {
        quoted = argument;
    } else {
        quoted = QStringLiteral("\"");
        for (QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    }
    // Field codes: a literal percent sign is doubled.
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    // The value itself is a desktop-entry string, whose backslashes are escaped once more.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    // Comes after the doubling of backslashes, or the backslash added here would be doubled too.
    quoted.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return quoted;
}

// Returns the first argument alone. For "a\\$b" the string escapes go first, leaving "a\$b", and
// then the quoting, leaving a$b.
QString DesktopExecUnquote(const QString& execValue)
{
    // Undo the string escapes first.
    QString value;
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        const QChar c = execValue[i];
        if (c == QLatin1Char('\\') && i + 1 < execValue.size()) {
            const QChar n = execValue[++i];
            if (n == QLatin1Char('n'))
                value += QLatin1Char('\n');
            else if (n == QLatin1Char('t'))
                value += QLatin1Char('\t');
            else if (n == QLatin1Char('r'))
                value += QLatin1Char('\r');
            else if (n == QLatin1Char('s'))
                value += QLatin1Char(' ');
            else
                value += n;
        } else {
            value += c;
        }
    }
    value.replace(QLatin1String("%%"), QLatin1String("%"));
    // Without quotes the argument ends at the first space, so prog %U gives prog.
    if (!value.startsWith(QLatin1Char('"')))
        return value.section(QLatin1Char(' '), 0, 0);
    QString argument;
    for (qsizetype i = 1; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\') && i + 1 < value.size())
            argument += value[++i];
        else if (c == QLatin1Char('"'))
            break;
        else
            argument += c;
    }
    return argument;
}

QString ReadAutostart(const QString& name)
{
    // A slash is refused so that the name cannot lead out of the autostart folder.
    if (!RegistryTree::IsAcceptableName(name) || name.contains(QLatin1Char('/')))
        return {};
    QFile file(AutostartFolder() + name + QStringLiteral(".desktop"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Desktop files may hold further groups, such as actions, with Exec lines of their own; those
    // are passed over. The first match in the main group is taken.
    bool inEntry = false;
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec=")))
            return DesktopExecUnquote(line.mid(5));
    }
    return {};
}

// An empty command removes the entry, and a file that was not there counts as removed. Control
// characters in the name are refused, so it cannot add lines to the file.
bool WriteAutostart(const QString& name, const QString& command)
{
    // A leading dot would make a hidden file, which AutostartNames does not list.
    if (!RegistryTree::IsAcceptableName(name) || name.contains(QLatin1Char('/'))
        || name.startsWith(QLatin1Char('.')))
        return false;
    const QString path = AutostartFolder() + name + QStringLiteral(".desktop");
    if (command.isEmpty()) {
        const ShellResult removed = DeleteFile(path);
        return removed.IsOk() || removed.Error() == ENOENT;
    }
    if (!MakeFolderLevels(AutostartFolder()))
        return false;
    QByteArray text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + name.toUtf8() + "\n";
    text += "Exec=" + DesktopExecQuote(command).toUtf8() + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return SaveFile(path, text).IsOk();
}

QStringList AutostartNames()
{
    QStringList names;
    const QStringList files
        = QDir(AutostartFolder())
              .entryList({ QStringLiteral("*.desktop") }, QDir::Files, QDir::Name);
    // Cuts off the 8 characters of .desktop, leaving the name that ReadAutostart and
    // WriteAutostart take.
    for (const QString& file : files)
        names.append(file.chopped(8));
    return names;
}

} // namespace Platform
