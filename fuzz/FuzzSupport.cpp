/*
 * Gives the process a fresh folder of its own, points HOME and the XDG variables into it, and only
 * then makes the Qt application object. Init stores the folder path in one function-local state
 * that Root and WriteFile read, so Init has to run first: before it the path is empty. A failed
 * mkdtemp or a short write aborts the process.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace FuzzSupport {

namespace {

struct ProcessState
{
    QString root;
    // Never deleted: libFuzzer ends the process with exit(), after which Qt's own statics may be
    // gone before this object would be.
    QCoreApplication* app = nullptr;
};

ProcessState& State()
{
    static ProcessState state;
    return state;
}

} // namespace

void Init(int* argc, char*** argv, bool gui)
{
    ProcessState& state = State();
    // A second call ends here, so the first folder and application object stay, whatever gui asks
    // for.
    if (state.app)
        return;
    // Qt picks the platform plug-in while QGuiApplication is constructed, so this has to be set
    // before.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "Europe/Rome");
    ::tzset();
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp puts the chosen name over the XXXXXX in place, hence a writable string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvfuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (made == nullptr)
        std::abort();
    const std::string root = made;
    for (const char* sub : { "/home", "/config", "/cache", "/data", "/run", "/files" })
        ::mkdir((root + sub).c_str(), 0700);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    state.root = QString::fromStdString(root) + QLatin1Char('/');
    if (gui)
        state.app = new QGuiApplication(*argc, *argv);
    else
        state.app = new QCoreApplication(*argc, *argv);
}

QString Root()
{
    return State().root;
}

QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

QString WriteFile(const QString& name, const QByteArray& bytes)
{
    const QString path = Root() + QStringLiteral("files/") + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    return path;
}

} // namespace FuzzSupport
