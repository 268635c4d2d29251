// CV_slotkeeper's entry point: the tray companion that starts Corvella when a card with a DCIM
// folder is attached.

#include "SingleInstance.h"
#include "Unit1.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Marks a running companion.
const QLatin1String kInstanceName("{B469A510-3C47-1DF7-B2F5-8ECV440FF62A}");

// The write end of the pipe that carries SIGTERM and SIGINT into the event loop; the handler
// may only write to it.
int g_signalWriteFd = -1;

extern "C" void OnTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalWriteFd, &byte, 1);
    errno = saved;
}

// Routes SIGTERM and SIGINT into a pipe, from the first moment on, so that a signal that comes
// while the program is still starting is not lost. Returns the pipe's read end, or -1.
int CatchTerminationSignals()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return -1;
    g_signalWriteFd = fds[0];
    struct sigaction action
    {
    };
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0)
        return -1;
    return fds[1];
}

// Runs onSignal in the event loop when a termination signal has come.
void WatchTerminationSignals(int readFd, QObject* parent, const std::function<void()>& onSignal)
{
    auto* notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [readFd, onSignal] {
        char buffer[16];
        while (::read(readFd, buffer, sizeof buffer) > 0) { }
        onSignal();
    });
}

} // namespace

int main(int argc, char** argv)
{
    const int signalFd = CatchTerminationSignals();

    // A second copy ends at once, silently, before anything else starts.
    Platform::SingleInstance instance(kInstanceName);
    const Platform::SingleInstance::Result lock = instance.TryAcquire();
    if (lock == Platform::SingleInstance::HeldByAnother)
        return 0;
    if (lock == Platform::SingleInstance::Failed) {
        // Without the lock the watch still runs; at worst two copies start Corvella twice,
        // and Corvella hands the second start to the first.
        QTextStream(stderr) << "CV_slotkeeper: " << instance.ErrorText() << '\n';
    }

    QApplication app(argc, argv);
    // The display name only: the lock's owner is recognised by its program file.
    QApplication::setApplicationDisplayName(QStringLiteral("CV Slot Keeper"));
    QApplication::setQuitOnLastWindowClosed(false);

    TForm1 form1;
    form1.OnClose = [](TForm1*) { QCoreApplication::quit(); };
    // SIGTERM ends the program as the menu's close command does.
    if (signalFd >= 0)
        WatchTerminationSignals(signalFd, &form1, [&form1] { form1.Close(); });
    else
        QTextStream(stderr) << "CV_slotkeeper: termination signals cannot be caught\n";

    return app.exec();
}
