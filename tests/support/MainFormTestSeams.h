#pragma once

// The one way in to the main window's seams to the desktop and its clock, for tests and the
// benchmarks: each accessor gives the window's own function, to read or to replace.

#include "Main.h"

struct TCV_MainFormTestSeams
{
    static auto& OnBrowseRequested(TCV_MainForm& form) { return form.OnBrowseRequested; }
    static auto& OnEditPending(TCV_MainForm& form) { return form.OnEditPending; }
    static auto& FilterClock(TCV_MainForm& form) { return form.FilterClock; }
    static auto& ExecModal(TCV_MainForm& form) { return form.ExecModal; }
    static auto& ShowFolder(TCV_MainForm& form) { return form.ShowFolder; }
    static auto& ListDrives(TCV_MainForm& form) { return form.ListDrives; }
    static auto& PrintDialog1(TCV_MainForm& form) { return form.PrintDialog1; }
    static auto& ShellVerb(TCV_MainForm& form) { return form.ShellVerb; }

    // "/" as a fixed disk.
    static Platform::DriveInfo FixedRoot()
    {
        Platform::DriveInfo root;
        root.mountPoint = QStringLiteral("/");
        root.kind = Platform::DriveKind::Fixed;
        return root;
    }

    // The desktop a test's window meets: every dialog accepted, no folder shown, and one drive,
    // the fixed root.
    static void PlainDesktop(TCV_MainForm& form)
    {
        ExecModal(form) = [](QDialog&) { return int(QDialog::Accepted); };
        ShowFolder(form) = [](const QString&) {};
        ListDrives(form) = [] { return QList<Platform::DriveInfo> { FixedRoot() }; };
    }
};
