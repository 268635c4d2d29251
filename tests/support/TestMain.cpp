// Test entry point shared by every test program.
//
// Each test process runs in its own private home: HOME and the XDG folders point into a fresh
// folder made with mkdtemp, so no test reads or writes the real home folder and tests running
// in parallel never see each other's settings, caches, locks or sockets. The folder's path is
// kept short because a local socket path holds at most 107 bytes.
//
// Each test also starts and ends with its own settings hive, home, Trash and working folder: a
// listener empties the private home, config and data folders (the hive file and the Trash live
// there) and makes a fresh working folder before and after every test, so a test program passes
// run whole in one process just as it does one test per process.
//
// As the programs do at exit, the registered threads are joined before the process ends, so
// that nothing a thread left running still touches is torn down under it.

#include "MainThread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// Qt and the other Debian libraries are not built with the thread sanitizer: what they do
// themselves (Qt's own thread pool, which QImage's scaling and conversions run on, synchronises
// through futexes the sanitizer cannot see) is left out of the reports; every access made by our
// code is still checked, whoever called it. A test that starts a child process forks a process
// whose earlier tests left threads running (run whole, not one test per process); the child
// only execs, so the fork is let through.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1:second_deadlock_stack=1:die_after_fork=0";
}
#endif

namespace {

// Removes everything inside `folder`, keeping the folder itself (paths to it stay valid).
void EmptyFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

class FreshFoldersPerTest : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshFoldersPerTest(QString root)
        : fRoot(std::move(root))
    {
    }
    void OnTestStart(const ::testing::TestInfo&) override { Reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override { Reset(); }

private:
    void Reset()
    {
        // The working folder first: a test may have left it in a folder it removed.
        const QString work = fRoot + QStringLiteral("/work");
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        QDir::setCurrent(work);
        for (const char* sub : { "/home", "/config", "/data" })
            EmptyFolder(fRoot + QLatin1String(sub));
    }

    QString fRoot;
};

std::string MakePrivateRoot()
{
    char pattern[] = "/tmp/cvt-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        return {};
    const std::string root = made;
    for (const char* sub : {"/home", "/config", "/cache", "/data", "/run", "/work"}) {
        const std::string path = root + sub;
        ::mkdir(path.c_str(), 0700);
    }
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("CV_TEST_ROOT", root.c_str(), 1);
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", "Europe/Rome");
    ::tzset();

    const std::string root = MakePrivateRoot();
    if (root.empty())
        return 2;

    int result = 0;
    {
        ::testing::InitGoogleTest(&argc, argv);
        QApplication app(argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(
            new FreshFoldersPerTest(QString::fromStdString(root)));
        result = RUN_ALL_TESTS();
        if (!Platform::ThreadRegistry::Instance().JoinAll(std::chrono::seconds(30)))
            std::fprintf(stderr, "registered threads still running at exit\n");
    }
    QDir(QString::fromStdString(root)).removeRecursively();
    return result;
}
