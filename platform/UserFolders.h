#pragma once

// Per-user folders: the only places the programs create files of their own.
//
// Nothing is made under a fixed name in a shared folder. Every folder we create is mode 0700 and
// is refused when it turns out to be a symlink or a folder owned by someone else (its parents may
// be symlinks, as ~/.cache often is).

#include <QString>

namespace Platform {

// The user's configuration folder (XDG_CONFIG_HOME), with a trailing "/".
QString UserConfigFolder();

// The user's cache folder (XDG_CACHE_HOME), with a trailing "/".
QString UserCacheFolder();

// The user's runtime folder ($XDG_RUNTIME_DIR, else Qt's own per-user fallback), with a trailing
// "/". Locks and local sockets live here; keep names short (a socket path holds 107 bytes).
QString UserRuntimeFolder();

// Makes `path` (and missing parents) when absent, the last level with mode 0700, and checks that
// it is a real folder (not a symlink) owned by the user; tightens its mode to 0700 when it is ours
// but open to others. Returns false with a readable reason in *error otherwise.
bool EnsurePrivateFolder(const QString& path, QString* error = nullptr);

} // namespace Platform
