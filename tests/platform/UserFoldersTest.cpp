/*
 * Checks where the config, cache and runtime folders lie, and how private folders are made,
 * against the real file system. The first test needs CV_TEST_ROOT in the environment, with the
 * three locations set up beneath it before the program starts; the others work in temporary
 * folders.
 */
#include "UserFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// lstat reports on a link itself instead of its target, and the mask drops the file type bits. If
// the call fails, the zeroed struct gives 0, which can't pass for 0700.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(UserFolders, FoldersComeFromTheEnvironmentWithTrailingSlash)
{
    const QString root = qEnvironmentVariable("CV_TEST_ROOT");
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(Platform::UserConfigFolder(), root + "/config/");
    EXPECT_EQ(Platform::UserCacheFolder(), root + "/cache/");
    EXPECT_EQ(Platform::UserRuntimeFolder(), root + "/run/");
}

TEST(UserFolders, CreatesPrivateFoldersAndTightensOpenOnes)
{
    QTemporaryDir tmp;
    const QString made = tmp.path() + "/a/b/Corvella";
    QString error;
    ASSERT_TRUE(Platform::EnsurePrivateFolder(made, &error)) << error.toStdString();
    EXPECT_EQ(ModeOf(made), 0700u);

    const QString open = tmp.path() + "/open";
    // The mode mkdir gives depends on the umask, so the chmod sets 0777 explicitly and leaves
    // something to tighten.
    ASSERT_TRUE(QDir().mkdir(open));
    ::chmod(QFile::encodeName(open).constData(), 0777);
    EXPECT_TRUE(Platform::EnsurePrivateFolder(open));
    EXPECT_EQ(ModeOf(open), 0700u);
}

TEST(UserFolders, RefusesSymlinksAndFiles)
{
    QTemporaryDir tmp;
    const QString target = tmp.path() + "/real";
    ASSERT_TRUE(QDir().mkdir(target));
    const QString link = tmp.path() + "/link";
    ASSERT_TRUE(QFile::link(target, link));
    QString error;
    EXPECT_FALSE(Platform::EnsurePrivateFolder(link, &error));
    EXPECT_TRUE(error.contains("symbolic link"));

    const QString file = tmp.path() + "/file";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(Platform::EnsurePrivateFolder(file));

    // A symlinked parent is fine: only the folder itself is checked.
    EXPECT_TRUE(Platform::EnsurePrivateFolder(link + "/inner"));
}
