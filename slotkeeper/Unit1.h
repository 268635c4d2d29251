#pragma once

// The companion's one form: a tray icon with its menu, and the watch for newly attached USB
// drives that starts Corvella on the DCIM folder of the first new one.
//
// The form is never shown; it only owns the tray icon, the menu and the two timers.

#include "Drives.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

// The storage bus type reported for drives on a USB bus (the only one the watch looks for);
// anything else, or a drive that cannot be looked at, is 0.
constexpr int BusTypeUnknown = 0;
constexpr int BusTypeUsb = 7;

// The storage bus type of one drive.
int GetDriveBusType(const Platform::DriveInfo& drive);

// The text with one trailing separator, added only when it does not already end with one.
QString IncludeBackslash(const QString& text);

// What the form reaches outside itself. Every member left empty takes the system's own.
struct TForm1Environment
{
    // The mounted drives, classified (Platform::ListDrives).
    std::function<QList<Platform::DriveInfo>()> ListDrives;
    // Starts a program detached, each argument passed as it stands (no shell).
    std::function<bool(const QString& program, const QStringList& arguments)> StartProgram;
    // The folder Corvella lies in (the companion's own folder).
    QString ProgramFolder;
    // Whether a debugger runs the process (then the watch is armed from the start).
    std::function<bool()> DebuggerPresent;
    int CanGoInterval = 30000; // ms from the start until the watch is armed
    int CheckDrivesInterval = 2000; // ms between two polls
    bool ShowTrayIcon = true;
};

class TForm1 : public QObject
{
    Q_OBJECT

public:
    using TEnvironment = TForm1Environment;

    explicit TForm1(TEnvironment environment = {}, QObject* parent = nullptr);
    ~TForm1() override;

    // Raised once when the form closes; the program ends then.
    std::function<void(TForm1* sender)> OnClose;

    bool fCAN_GO = false; // drive watching is armed
    QStringList fDrivesList; // the last snapshot of USB drive roots, sorted
    QString MainProgramPath; // Corvella's file, in the companion's own folder

    QMenu* PopupMenu1 = nullptr;
    QAction* VersionItem = nullptr; // "Cv Slot Keeper v. 2.0", disabled, at the top
    QAction* LaunchCorvella1 = nullptr;
    QAction* N2 = nullptr;
    QAction* CloseCorvellaSlotkeeper1 = nullptr;
    QTimer* TimerCanGo = nullptr;
    QTimer* TimerCheckDrives = nullptr;
    QSystemTrayIcon* CoolTrayIcon1 = nullptr;

    void FormCreate();
    void FormShow();
    void FormDestroy();
    void TimerCanGoTimer();
    void TimerCheckDrivesTimer();
    // One poll: at most one start of Corvella, for the first place where the fresh list of USB
    // drives differs from the snapshot, when there are more drives than before.
    void CheckDrives();
    // Fills `list` with the roots (mount points) of the USB drives present, sorted.
    void ListUsbDrives(QStringList& list);
    // Starts Corvella on the DCIM folder of the drive with this root, when it has one.
    void LaunchForDrive(const QString& root);
    void LaunchCorvella1Click();
    void CloseCorvellaSlotkeeper1Click();

    // Closes the form: the timers stop, the tray icon goes and OnClose is raised.
    void Close();
    bool IsClosed() const { return m_closed; }

private:
    TEnvironment m_env;
    std::unique_ptr<QMenu> m_menu;
    bool m_closed = false;
};
