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

// Ends the event loop (and so the program, cleanly) on SIGTERM or SIGINT.
bool InstallTerminationHandler(QObject* parent, const std::function<void()>& onSignal)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return false;
    g_signalWriteFd = fds[0];
    auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [fd = fds[1], onSignal] {
        char buffer[16];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        onSignal();
    });

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv)
{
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
    if (!InstallTerminationHandler(&form1, [&form1] { form1.Close(); }))
        QTextStream(stderr) << "CV_slotkeeper: the termination handler cannot be installed\n";

    return app.exec();
}
