#pragma once

// One running copy per user: a lock file named after a GUID in the user's runtime folder.
//
// The lock is held from a successful TryAcquire until the object goes (or the process ends,
// whatever way it ends). Only a dead owner makes the lock stale: its age never does, so a
// program that runs for days keeps it.

#include <QString>

#include <memory>

class QLockFile;

namespace Platform {

class SingleInstance
{
public:
    enum Result : int {
        Acquired, // this process is now the running instance
        HeldByAnother, // a live process holds the lock
        Failed, // the lock could not be made (no runtime folder, no permission, ...)
    };

    // `name` is the GUID (or another file-name-safe text) the lock is named after; `folder` is
    // where the lock lives, the user's runtime folder when empty.
    explicit SingleInstance(const QString& name, const QString& folder = QString());
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Tries once, without waiting. A lock left by a dead process is taken over.
    Result TryAcquire();

    bool IsHeld() const;
    QString LockFilePath() const { return m_path; }
    // Why the last TryAcquire failed, for a log; empty otherwise.
    QString ErrorText() const { return m_error; }

private:
    QString m_path;
    QString m_folder;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace Platform
