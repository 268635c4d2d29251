// Test entry point shared by every test program.
//
// Each test process runs in its own private home: HOME and the XDG folders point into a fresh
// folder made with mkdtemp, so no test reads or writes the real home folder and tests running
// in parallel never see each other's settings, caches, locks or sockets. The folder's path is
// kept short because a local socket path holds at most 107 bytes.

#include <QApplication>
#include <QDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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
    }
    QDir(QString::fromStdString(root)).removeRecursively();
    return result;
}
