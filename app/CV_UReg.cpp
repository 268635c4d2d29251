/*
 * Keeps typed settings in the current user's hive under the key that Reg_ProgramKey returns. The
 * typed readers go through ReadCreating and the typed writers through Write; both put the program
 * key in front of the caller's key and pass a lambda to the hive's Inspect, to look, or Modify, to
 * change. A Modify lambda returns whether there is a change to keep, which is why several of them
 * note first whether the key existed. The Root routines take a full path instead and send the
 * logon start key to the autostart functions of Platform.
 */
#include "CV_UReg.h"

#include "Paths.h"

#include <cstring>
#include <optional>

using Platform::CurrentUserHive;
using Platform::RegDataType;
using Platform::RegistryTree;
using Platform::RegKey;
using Platform::RegRoot;
using Platform::RegValue;

namespace {

// Plain joining is enough because the program key ends in a backslash: "TCV_Observer" becomes
// "Software\Kavaro_Software\Corvella\2\TCV_Observer". A change to Reg_ProgramKey must keep that
// last backslash.
QString FullPath(const QString& key)
{
    return Reg_ProgramKey() + key;
}

// Judges by the levels SplitPath finds, not by the text being empty. Reg_MoveKey and Reg_DeleteKey
// ask this before anything else, since acting on the program key would take all settings with it.
bool IsProgramKeyItself(const QString& key)
{
    return RegistryTree::SplitPath(key).isEmpty();
}

// Opens the key (a full path) for all access: makes it (with every missing level) when absent,
// then reads the value. The file is only written when the key had to be made.
std::optional<RegValue> ReadCreatingAt(const QString& path, const QString& name)
{
    // Kept apart from `value`, because a key can exist without the value asked for. Only a missing
    // key leads to the Modify below; a missing value creates nothing.
    bool present = false;
    std::optional<RegValue> value;
    CurrentUserHive().Inspect([&](const RegistryTree& tree) {
        if (const RegKey* k = tree.Find(path)) {
            present = true;
            if (const RegValue* v = k->FindValue(name))
                value = *v;
        }
    });
    // A key made here holds no values, so `value` stays unset and the caller falls back to its
    // default. A failed Create ends the same way.
    if (!present)
        CurrentUserHive().Modify([&](RegistryTree& tree) { return tree.Create(path) != nullptr; });
    return value;
}

std::optional<RegValue> ReadCreating(const QString& key, const QString& name)
{
    return ReadCreatingAt(FullPath(key), name);
}

// Sets the name on its own copy of the value, so the typed writers fill in just the type and the
// data. Missing key levels are made on the way; when Create gives null the lambda returns false
// and nothing is stored.
void Write(const QString& key, RegValue value, const QString& name)
{
    value.name = name;
    const QString path = FullPath(key);
    CurrentUserHive().Modify([&](RegistryTree& tree) {
        RegKey* k = tree.Create(path);
        return k != nullptr && k->SetValue(value);
    });
}

bool IsLogon(RegRoot root, const QString& path)
{
    return Platform::IsLogonStartKey(root, path);
}

} // namespace

QString Reg_ProgramKey()
{
    return QStringLiteral("Software\\Kavaro_Software\\Corvella\\2\\");
}

// Any non-zero integer reads as true, so 2 is true although Reg_WriteBool stores 0 or 1. A value
// of another type gives the default, not false. As with the other readers built on ReadCreating, a
// missing key exists after the call.
bool Reg_ReadBool(const QString& key, const QString& name, bool defaultValue)
{
    const auto v = ReadCreating(key, name);
    if (!v || v->type != RegDataType::Integer)
        return defaultValue;
    return v->dword != 0;
}

int Reg_ReadInteger(const QString& key, const QString& name, int defaultValue)
{
    const auto v = ReadCreating(key, name);
    if (!v || v->type != RegDataType::Integer)
        return defaultValue;
    // The number is held unsigned; the step through qint32 brings the sign back. Reg_WriteInteger
    // stores -1 as 0xFFFFFFFF, and here it becomes -1 again.
    return int(qint32(v->dword));
}

double Reg_ReadFloat(const QString& key, const QString& name, double defaultValue)
{
    const auto v = ReadCreating(key, name);
    // The size test also protects the loop below, which indexes bytes 0 to 7 without checking.
    if (!v || v->type != RegDataType::Binary || v->bytes.size() != qsizetype(sizeof(double)))
        return defaultValue;
    quint64 bits = 0;
    // Starts at the last byte because byte 0 is the least significant one. 1.0 is stored as 00 00
    // 00 00 00 00 F0 3F and builds up to 0x3FF0000000000000. The order does not depend on the
    // machine, but it must match Reg_WriteFloat.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | quint8(v->bytes[i]);
    double result = 0;
    // Copies the bit pattern; a plain cast from `bits` would convert the integer's numeric value
    // instead.
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// Accepts both text types and returns the stored text as it stands; variables in an ExpandString
// value are not expanded here.
QString Reg_ReadString(const QString& key, const QString& name, const QString& defaultValue)
{
    const auto v = ReadCreating(key, name);
    if (!v || (v->type != RegDataType::String && v->type != RegDataType::ExpandString))
        return defaultValue;
    return v->text;
}

void Reg_WriteBool(const QString& key, const QString& name, bool value)
{
    Reg_WriteInteger(key, name, value ? 1 : 0);
}

void Reg_WriteInteger(const QString& key, const QString& name, int value)
{
    RegValue v;
    v.type = RegDataType::Integer;
    v.dword = quint32(value);
    Write(key, v, name);
}

void Reg_WriteFloat(const QString& key, const QString& name, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    RegValue v;
    v.type = RegDataType::Binary;
    // Lowest byte first, the order Reg_ReadFloat expects. Settings already stored depend on it.
    for (int i = 0; i < 8; ++i)
        v.bytes.append(char((bits >> (8 * i)) & 0xff));
    Write(key, v, name);
}

void Reg_WriteString(const QString& key, const QString& name, const QString& value)
{
    RegValue v;
    v.type = RegDataType::String;
    v.text = value;
    Write(key, v, name);
}

// Clears the list first, so a missing key gives an empty list and not the caller's old entries.
// Unlike the typed readers, this looks through Inspect alone and does not create the key.
void Reg_GetValueNames(const QString& key, QStringList& list)
{
    list.clear();
    CurrentUserHive().Inspect([&](const RegistryTree& tree) {
        if (const RegKey* k = tree.Find(FullPath(key)))
            list = k->ValueNames();
    });
}

void Reg_GetKeyNames(const QString& key, QStringList& list)
{
    list.clear();
    CurrentUserHive().Inspect([&](const RegistryTree& tree) {
        if (const RegKey* k = tree.Find(FullPath(key)))
            list = k->SubKeyNames();
    });
}

// 0 means either a key without sub-keys or no key at all; Reg_KeyExists tells the two apart.
int Reg_GetKeyCount(const QString& key)
{
    int count = 0;
    CurrentUserHive().Inspect([&](const RegistryTree& tree) {
        if (const RegKey* k = tree.Find(FullPath(key)))
            count = k->SubKeyCount();
    });
    return count;
}

// rdUnknown covers an absent value as well as one stored with the Unknown type. The lookup uses
// ReadCreating, so merely asking for a type creates a missing key.
TRegDataType Reg_GetDataType(const QString& key, const QString& name)
{
    const auto v = ReadCreating(key, name);
    if (!v)
        return rdUnknown;
    switch (v->type) {
    case RegDataType::String:
        return rdString;
    case RegDataType::ExpandString:
        return rdExpandString;
    case RegDataType::Integer:
        return rdInteger;
    case RegDataType::Binary:
        return rdBinary;
    case RegDataType::Unknown:
        break;
    }
    return rdUnknown;
}

void Reg_CreateKey(const QString& key)
{
    const QString path = FullPath(key);
    CurrentUserHive().Modify([&](RegistryTree& tree) {
        // Has to be read before Create, after which the key is there in either case. A key that
        // existed already makes the lambda return false: nothing changed.
        const bool existed = tree.Find(path) != nullptr;
        return tree.Create(path) != nullptr && !existed;
    });
}

bool Reg_KeyExists(const QString& key)
{
    bool exists = false;
    CurrentUserHive().Inspect(
        [&](const RegistryTree& tree) { exists = tree.Find(FullPath(key)) != nullptr; });
    return exists;
}

// Copies the content to a new key and then, if asked, deletes the old one; with `deleteOld` false
// it is a plain copy. A refused move is silent, so a caller that needs the outcome has to look at
// the keys afterwards, as MoveRegistryKey does.
void Reg_MoveKey(const QString& oldKey, const QString& newKey, bool deleteOld)
{
    if (IsProgramKeyItself(oldKey) || IsProgramKeyItself(newKey))
        return;
    // Splitting and joining brings both paths to one form, which the text comparison below relies
    // on. The backslash added there to both sides keeps "A\Bc" from counting as a part of "A\B",
    // while two equal paths do match and are refused.
    const QString oldPath = RegistryTree::SplitPath(FullPath(oldKey)).join(QLatin1Char('\\'));
    const QString newPath = RegistryTree::SplitPath(FullPath(newKey)).join(QLatin1Char('\\'));
    // A key cannot be moved into itself or one of its own sub-keys.
    if (Platform::AsciiStartsWithNoCase(newPath + QLatin1Char('\\'), oldPath + QLatin1Char('\\')))
        return;
    CurrentUserHive().Modify([&](RegistryTree& tree) {
        const RegKey* from = tree.Find(oldPath);
        // All refusals come before Create, so a refused move leaves no empty target behind. The
        // height of the moved branch is added to the target's depth: 5 levels and a height of 3
        // are tested as 8 against kMaxDepth.
        if (from == nullptr || tree.Find(newPath) != nullptr
            || RegistryTree::SplitPath(newPath).size() + from->Height() > RegistryTree::kMaxDepth)
            return false;
        // `from` is used again after this call, so creating a key must not move existing keys in
        // memory.
        RegKey* to = tree.Create(newPath);
        if (to == nullptr)
            return false;
        to->CopyContentFrom(*from);
        if (deleteOld)
            tree.Delete(oldPath);
        return true;
    });
}

void Reg_DeleteKey(const QString& key)
{
    if (IsProgramKeyItself(key))
        return;
    const QString path = FullPath(key);
    CurrentUserHive().Modify([&](RegistryTree& tree) { return tree.Delete(path); });
}

// Creates a missing key although it then has no value to rename; `!existed` makes the lambda
// return true in that case, so the new key is kept.
void Reg_RenameValue(const QString& key, const QString& oldName, const QString& newName)
{
    const QString path = FullPath(key);
    CurrentUserHive().Modify([&](RegistryTree& tree) {
        const bool existed = tree.Find(path) != nullptr;
        RegKey* k = tree.Create(path);
        if (k == nullptr)
            return false;
        // When both names differ only in the case of A-Z, the value found can be the very one to
        // be renamed. Removing it as the "old" value would lose its data, hence the comparison
        // before the removal.
        if (k->FindValue(newName) != nullptr) {
            // The new name wins; only a value that is really another one is dropped.
            if (Platform::AsciiEqualNoCase(oldName, newName))
                return !existed;
            return k->RemoveValue(oldName) || !existed;
        }
        return k->RenameValue(oldName, newName) || !existed;
    });
}

// Returns true from the lambda when a value was removed or when the key is new, since either one
// changes the tree.
void Reg_DeleteValue(const QString& key, const QString& name)
{
    const QString path = FullPath(key);
    CurrentUserHive().Modify([&](RegistryTree& tree) {
        const bool existed = tree.Find(path) != nullptr;
        RegKey* k = tree.Create(path);
        return k != nullptr && (k->RemoveValue(name) || !existed);
    });
}

// The logon test comes before the root test, so that key is answered from the autostart entries
// and not from the hive. Other roots than CurrentUser give an empty list.
void Reg_RootGetValueNames(RegRoot root, const QString& path, QStringList& list)
{
    list.clear();
    if (IsLogon(root, path)) {
        list = Platform::AutostartNames();
        return;
    }
    if (root != RegRoot::CurrentUser)
        return;
    CurrentUserHive().Inspect([&](const RegistryTree& tree) {
        if (const RegKey* k = tree.Find(path))
            list = k->ValueNames();
    });
}

void Reg_RootGetKeyNames(RegRoot root, const QString& path, QStringList& list)
{
    list.clear();
    if (root != RegRoot::CurrentUser || IsLogon(root, path))
        return;
    CurrentUserHive().Inspect([&](const RegistryTree& tree) {
        if (const RegKey* k = tree.Find(path))
            list = k->SubKeyNames();
    });
}

// `path` is used as given, without the program key. An empty result can mean a missing value, a
// value that is no text, or a root that is not served; the caller cannot tell which.
QString Reg_ReadRootString(RegRoot root, const QString& path, const QString& name)
{
    if (IsLogon(root, path))
        return Platform::ReadAutostart(name);
    if (root != RegRoot::CurrentUser)
        return {};
    const auto value = ReadCreatingAt(path, name);
    if (!value || (value->type != RegDataType::String && value->type != RegDataType::ExpandString))
        return {};
    return value->text;
}

// Writes to a root other than CurrentUser are dropped silently unless the path is the logon start
// key.
void Reg_WriteRootString(RegRoot root, const QString& path, const QString& name,
                         const QString& value)
{
    if (IsLogon(root, path)) {
        Platform::WriteAutostart(name, value);
        return;
    }
    if (root != RegRoot::CurrentUser)
        return;
    RegValue v;
    v.name = name;
    v.type = RegDataType::String;
    v.text = value;
    CurrentUserHive().Modify([&](RegistryTree& tree) {
        RegKey* k = tree.Create(path);
        return k != nullptr && k->SetValue(v);
    });
}
