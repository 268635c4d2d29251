#pragma once

// Brings settings written by older versions up to date; runs at every start, after every other
// module of the program has prepared itself.

#include <QString>

// Both steps in order.
void UpgradeRegistry();
// Renames the observer's values of the oldest layout (skipped once "Rev_0" is at least 191).
void UpgradeRegistry_Rev0();
// Moves the old window-layout key to its current name (skipped once "Rev_1" is at least 192).
void UpgradeRegistry_Rev1();
// Moves `oldKey` to `newKey`; when `newKey` exists already it wins and the old key is deleted.
// Without an old key, `create` makes the new one.
void MoveRegistryKey(const QString& oldKey, const QString& newKey, bool create);
// Marks an upgrade step as done.
void SetRegistryRevision(const QString& revisionName);
