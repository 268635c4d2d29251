#include "Unit1.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTimer>

#include <exception>

namespace {

const QLatin1String kCorvellaFileName("Corvella");
const QLatin1String kDcimName("DCIM");

// A traced process (a debugger, strace) shows its tracer in /proc/self/status.
bool TracerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

// "DCIM" compared ignoring the case of A-Z only.
bool IsDcimName(const QString& name)
{
    if (name.size() != kDcimName.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        QChar c = name.at(i);
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
        if (c != QLatin1Char(kDcimName.at(i)))
            return false;
    }
    return true;
}

// The DCIM folder in a drive root ("root" ends with "/"), spelled as on the drive; empty when
// there is none.
QString FindDcimFolder(const QString& root)
{
    if (QFileInfo(root + kDcimName).isDir())
        return root + kDcimName;
    const QStringList names
        = QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (IsDcimName(name))
            return root + name;
    }
    return {};
}

} // namespace

int GetDriveBusType(const Platform::DriveInfo& drive)
{
    return drive.usb ? BusTypeUsb : BusTypeUnknown;
}

QString IncludeBackslash(const QString& text)
{
    if (text.endsWith(QDir::separator()))
        return text;
    return text + QDir::separator();
}

TForm1::TForm1(TEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    if (!m_env.ListDrives)
        m_env.ListDrives = [] { return Platform::ListDrives(); };
    if (!m_env.StartProgram) {
        m_env.StartProgram = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    if (m_env.ProgramFolder.isEmpty())
        m_env.ProgramFolder = QCoreApplication::applicationDirPath();
    if (!m_env.DebuggerPresent)
        m_env.DebuggerPresent = TracerAttached;

    // The components of the form.
    m_menu = std::make_unique<QMenu>();
    PopupMenu1 = m_menu.get();
    LaunchCorvella1 = PopupMenu1->addAction(QStringLiteral("Launch Corvella"));
    N2 = PopupMenu1->addSeparator();
    CloseCorvellaSlotkeeper1 = PopupMenu1->addAction(QStringLiteral("Close Slot Keeper"));
    connect(LaunchCorvella1, &QAction::triggered, this, [this] { LaunchCorvella1Click(); });
    connect(CloseCorvellaSlotkeeper1, &QAction::triggered, this,
            [this] { CloseCorvellaSlotkeeper1Click(); });

    TimerCanGo = new QTimer(this);
    TimerCheckDrives = new QTimer(this);
    connect(TimerCanGo, &QTimer::timeout, this, [this] { TimerCanGoTimer(); });
    connect(TimerCheckDrives, &QTimer::timeout, this, [this] { TimerCheckDrivesTimer(); });

    CoolTrayIcon1 = new QSystemTrayIcon(this);
    CoolTrayIcon1->setIcon(QIcon(QStringLiteral(":/slotkeeper/slotkeeper.svg")));
    CoolTrayIcon1->setToolTip(QStringLiteral("CV Slot Keeper"));
    CoolTrayIcon1->setContextMenu(PopupMenu1);
    // The menu also opens on a left click.
    connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && !m_closed)
                    PopupMenu1->popup(QCursor::pos());
            });

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
    // The icon goes before the menu it shows.
    delete CoolTrayIcon1;
    CoolTrayIcon1 = nullptr;
}

void TForm1::FormCreate()
{
    fCAN_GO = m_env.DebuggerPresent();
    MainProgramPath = IncludeBackslash(m_env.ProgramFolder) + kCorvellaFileName;

    // The drives present at start are the baseline and never start anything.
    ListUsbDrives(fDrivesList);

    TimerCanGo->setSingleShot(true);
    TimerCanGo->setInterval(m_env.CanGoInterval);
    TimerCanGo->start();
    TimerCheckDrives->setInterval(m_env.CheckDrivesInterval);
    TimerCheckDrives->start();

    VersionItem = new QAction(QStringLiteral("Cv Slot Keeper v. 2.0"), PopupMenu1);
    VersionItem->setEnabled(false);
    PopupMenu1->insertAction(LaunchCorvella1, VersionItem);

    // The tray keeps the icon while the program runs, and shows it again when a tray appears
    // later; without any tray the watch runs all the same.
    const QString platform = QGuiApplication::platformName();
    const bool noDisplay
        = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    if (m_env.ShowTrayIcon && !noDisplay && !CoolTrayIcon1->icon().isNull())
        CoolTrayIcon1->show();
}

void TForm1::FormShow() { }

void TForm1::FormDestroy()
{
    fDrivesList.clear();
}

void TForm1::TimerCanGoTimer()
{
    TimerCanGo->stop();
    fCAN_GO = true;
}

void TForm1::TimerCheckDrivesTimer()
{
    if (!fCAN_GO || m_closed)
        return;
    try {
        CheckDrives();
    } catch (const std::exception&) {
        // A failed poll is retried on the next tick; the timer runs again already.
    }
}

void TForm1::CheckDrives()
{
    // No further ticks queue up while a slow query runs; the timer starts again however the
    // poll ends.
    TimerCheckDrives->stop();
    const auto restart = qScopeGuard([this] {
        if (!m_closed)
            TimerCheckDrives->start();
    });

    QStringList fresh;
    ListUsbDrives(fresh);

    QString launch;
    if (fresh.size() > fDrivesList.size()) {
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            if (i == fDrivesList.size() || fresh.at(i) != fDrivesList.at(i)) {
                launch = fresh.at(i);
                break;
            }
        }
    }
    fDrivesList = fresh;
    if (!launch.isEmpty())
        LaunchForDrive(launch);
}

void TForm1::ListUsbDrives(QStringList& list)
{
    list.clear();
    // One root per file system: a device mounted twice, or a bind mount of one of its folders,
    // is still one drive.
    QSet<quint64> devices;
    const QList<Platform::DriveInfo> drives = m_env.ListDrives();
    for (const Platform::DriveInfo& drive : drives) {
        if (GetDriveBusType(drive) != BusTypeUsb || drive.fsRoot != QLatin1String("/"))
            continue;
        const quint64 device = (quint64(drive.major) << 32) | drive.minor;
        if (devices.contains(device) || list.contains(drive.mountPoint))
            continue;
        devices.insert(device);
        list.append(drive.mountPoint);
    }
    list.sort(Qt::CaseSensitive);
}

void TForm1::LaunchForDrive(const QString& root)
{
    const QString rootFolder = IncludeBackslash(root);
    if (!QFileInfo(rootFolder).isDir())
        return;
    const QString dcim = FindDcimFolder(rootFolder);
    if (dcim.isEmpty())
        return;
    // A missing Corvella or a failed start is ignored, as the user can start it from the menu.
    m_env.StartProgram(MainProgramPath, { IncludeBackslash(dcim) });
}

void TForm1::LaunchCorvella1Click()
{
    m_env.StartProgram(MainProgramPath, {});
}

void TForm1::CloseCorvellaSlotkeeper1Click()
{
    Close();
}

void TForm1::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    TimerCanGo->stop();
    TimerCheckDrives->stop();
    CoolTrayIcon1->hide();
    if (OnClose)
        OnClose(this);
}
