// Test entry point shared by every test program.
//
// Each test process runs in its own private home: HOME and the XDG folders point into a fresh
// folder made with mkdtemp, so no test reads or writes the real home folder and tests running
// in parallel never see each other's settings, caches, locks or sockets. The folder's path is
// kept short because a local socket path holds at most 107 bytes.
//
// As the programs do at exit, the registered threads are joined before the process ends, so
// that nothing a thread left running still touches is torn down under it.

#include "MainThread.h"

#include <QApplication>
#include <QDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// Qt and the other Debian libraries are not built with the thread sanitizer: what they do
// themselves (Qt's own thread pool, which QImage's scaling and conversions run on, synchronises
// through futexes the sanitizer cannot see) is left out of the reports; every access made by our
// code is still checked, whoever called it.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1:second_deadlock_stack=1";
}
#endif

namespace {

std::string MakePrivateRoot()
{
    char pattern[] = "/tmp/cvt-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        return {};
    const std::string root = made;
    for (const char* sub : {"/home", "/config", "/cache", "/data", "/run"}) {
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
        result = RUN_ALL_TESTS();
        if (!Platform::ThreadRegistry::Instance().JoinAll(std::chrono::seconds(30)))
            std::fprintf(stderr, "registered threads still running at exit\n");
    }
    QDir(QString::fromStdString(root)).removeRecursively();
    return result;
}
