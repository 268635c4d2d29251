#pragma once

// Corvella's access to its settings in the current user's hive.
//
// Every routine works under the program key "Software\Kavaro_Software\Corvella\2\" followed by
// the key name the caller passes; a key name may hold backslashes and so name a sub-key at any
// depth ("TCV_Observer\Custom File Formats"). Reads always take the caller's default, which they
// return when the key or value is absent or holds another kind of data than asked for. A key that
// cannot be opened or created makes writes do nothing and reads give the default. Nothing here
// shows a message. The program key itself (an empty key name) is never deleted or moved.

#include "Registry.h"

#include <QString>
#include <QStringList>

enum TRegDataType : int { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// The program key, relative to the current user's root.
QString Reg_ProgramKey();

bool Reg_ReadBool(const QString& key, const QString& name, bool defaultValue);
int Reg_ReadInteger(const QString& key, const QString& name, int defaultValue);
double Reg_ReadFloat(const QString& key, const QString& name, double defaultValue);
QString Reg_ReadString(const QString& key, const QString& name, const QString& defaultValue);

void Reg_WriteBool(const QString& key, const QString& name, bool value);
void Reg_WriteInteger(const QString& key, const QString& name, int value);
void Reg_WriteFloat(const QString& key, const QString& name, double value);
void Reg_WriteString(const QString& key, const QString& name, const QString& value);

void Reg_GetValueNames(const QString& key, QStringList& list);
void Reg_GetKeyNames(const QString& key, QStringList& list);
int Reg_GetKeyCount(const QString& key);
TRegDataType Reg_GetDataType(const QString& key, const QString& name);

void Reg_CreateKey(const QString& key);
bool Reg_KeyExists(const QString& key);
void Reg_MoveKey(const QString& oldKey, const QString& newKey, bool deleteOld);
void Reg_DeleteKey(const QString& key);
void Reg_RenameValue(const QString& key, const QString& oldName, const QString& newName);
void Reg_DeleteValue(const QString& key, const QString& name);

// Any root and full key path. The current user's logon start key is the XDG autostart folder.
void Reg_RootGetValueNames(Platform::RegRoot root, const QString& path, QStringList& list);
void Reg_RootGetKeyNames(Platform::RegRoot root, const QString& path, QStringList& list);
QString Reg_ReadRootString(Platform::RegRoot root, const QString& path, const QString& name);
void Reg_WriteRootString(Platform::RegRoot root, const QString& path, const QString& name,
                         const QString& value);
