/*
 * Builds one lock file path from a name and a folder, then tries to take that file as a QLockFile.
 * m_lock is replaced only by a lock that is already held, so a failed attempt leaves the object as
 * it was apart from the error text.
 */
#include "SingleInstance.h"

#include "UserFolders.h"

#include <QLockFile>

namespace Platform {

SingleInstance::SingleInstance(const QString& name, const QString& folder)
    : m_folder(folder.isEmpty() ? UserRuntimeFolder() : folder)
{
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
    QString safe = name;
    // A slash would point into a subfolder, so "a/b" gives the file "a_b.lock".
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    m_path = m_folder + safe + QLatin1String(".lock");
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Result SingleInstance::TryAcquire()
{
    m_error.clear();
    // A repeated call has to stop here: a second QLockFile on the same path would meet this
    // process's own lock and give HeldByAnother.
    if (m_lock && m_lock->isLocked())
        return Acquired;
    QString folderError;
    if (!EnsurePrivateFolder(m_folder, &folderError)) {
        m_error = folderError;
        return Failed;
    }
    auto lock = std::make_unique<QLockFile>(m_path);
    // Only a dead owner makes the lock stale (Qt's default would take it from a live program
    // after 30 seconds).
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return Acquired;
    }
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        return HeldByAnother;
    case QLockFile::PermissionError:
        m_error = QStringLiteral("%1: permission denied").arg(m_path);
        return Failed;
    default:
        m_error = QStringLiteral("%1: the lock file cannot be made").arg(m_path);
        return Failed;
    }
}

bool SingleInstance::IsHeld() const
{
    return m_lock && m_lock->isLocked();
}

} // namespace Platform
