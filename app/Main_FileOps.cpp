// The main window's file commands on the selected thumbs: copy to a folder and send to the trash.

#include "Main.h"

#include "CVProgress.h"
#include "CV_GlobalObjects.h"
#include "CV_Observer_Types.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "Prompts.h"

#include <QAction>
#include <QMenu>

namespace {

using Processor = TThumbsBrowserShellProcessor;

// What a file command could not do, told to the user: every entry it did not carry out (failed,
// skipped, among them camera and device items, or not reached after an abort), the first few by
// name, each with its reason; empty when there are none.
QString FileOpsProblemsText(const Processor::TTB_Shell_EntryReports& reports, const QString& verb)
{
    constexpr int kNamed = 5;
    QStringList lines;
    int failed = 0;
    // Only eo_Done counts as carried out; an entry with any other outcome is counted and gets a
    // reason.
    for (const Processor::TTB_Shell_EntryReport& r : reports) {
        if (r.Outcome == Processor::eo_Done)
            continue;
        // The entry's own error text wins. Without one the outcome supplies the reason, so no line
        // ends in an empty one.
        QString why = r.Error;
        if (why.isEmpty())
            why = r.Outcome == Processor::eo_NotDone ? QStringLiteral("not reached: stopped before it")
                                                      : QStringLiteral("skipped");
        // The count runs on past kNamed because both totals below need it. The two-argument arg()
        // fills both places at once, so a "%1" inside a file name stays as it is.
        if (++failed <= kNamed)
            lines << QStringLiteral("%1: %2").arg(r.Source, why);
    }
    if (failed == 0)
        return QString();
    if (failed > kNamed)
        lines << QStringLiteral("... and %1 more").arg(failed - kNamed);
    // With 8 of 20 entries not done, the text starts "8 of 20 files could not be ...", names five
    // and ends with "... and 3 more". The lines are joined on after the arg() calls, so percent
    // signs in names are not taken for places.
    return QStringLiteral("%1 of %2 files could not be %3:\n")
               .arg(failed)
               .arg(reports.size())
               .arg(verb)
        + lines.join(QLatin1Char('\n'));
}

} // namespace

// PopupMenu_Thumbs must exist before this runs, as both actions are added to it.
void TCV_MainForm::BuildFileOpsMenuItems()
{
    MenuItem_CopyToFolder = PopupMenu_Thumbs->addAction(QStringLiteral("Copy To Folder.."));
    MenuItem_CopyToFolder->setObjectName(QStringLiteral("MenuItem_CopyToFolder"));
    connect(MenuItem_CopyToFolder, &QAction::triggered, this,
            [this] { MenuItem_CopyToFolderClick(); });
    MenuItem_RecycleToBin
        = PopupMenu_Thumbs->addAction(QStringLiteral("Delete (Recycle to Bin).."));
    MenuItem_RecycleToBin->setObjectName(QStringLiteral("MenuItem_RecycleToBin"));
    connect(MenuItem_RecycleToBin, &QAction::triggered, this,
            [this] { MenuItem_RecycleToBinClick(); });
}

// Copying depends on the selection and the browse mode, recycling on the selection alone. The
// click handlers test the selection again themselves.
void TCV_MainForm::UpdateFileOpsMenuItems()
{
    const bool selected = ThumbsBrowser1->SelectedCount() > 0;
    // Without an observer the mode counts as bmPC, so copying stays possible.
    const TCV_BrowseMode mode = gObserver ? gObserver->BrowseMode() : bmPC;
    MenuItem_CopyToFolder->setEnabled(selected && (mode == bmPC || mode == bmWPD));
    MenuItem_RecycleToBin->setEnabled(selected);
}

void TCV_MainForm::MenuItem_CopyToFolderClick()
{
    if (m_busy.IsBusy() || ThumbsBrowser1->SelectedCount() == 0)
        return;
    QString folder;
    // The dialog is given the import destination as its path; when it returns false, nothing is
    // copied.
    if (!BrowseForFolder(QStringLiteral("Choose Destination Folder"),
                         gObserver ? gObserver->DestPath() : QString(), true, folder))
        return;
    // Declared outside the block so the reports outlive the busy scope, which ends before the
    // messages and events below.
    Processor::TTB_Shell_EntryReports reports;
    {
        BusyGate::Scope busy(m_busy);
        reports = ThumbsBrowserShellProcessor1->SH_OP_CopytoFolder_Selected(folder);
    }
    // A progress window still open is finished here, before a message box can come up.
    if (IsProgressShown())
        ShowProgress(100, QString());
    const QString problems = FileOpsProblemsText(reports, QStringLiteral("copied"));
    if (!problems.isEmpty())
        Platform::CurrentPrompts().Message(QString(), problems, Platform::PromptIcon::Warning);
    // ShowFolder may be unset. When set, it runs even if some files could not be copied.
    if (ShowFolder)
        ShowFolder(folder);
    if (gObserver)
        gObserver->GenerateMainEvent(true);
}

void TCV_MainForm::MenuItem_RecycleToBinClick()
{
    // Taken before the question so the user is told how many files are meant.
    const int count = ThumbsBrowser1->SelectedCount();
    if (m_busy.IsBusy() || count == 0)
        return;
    // Any answer but Yes leaves the files where they are.
    if (Platform::CurrentPrompts().Ask(QString(),
                                       QStringLiteral("Send %1 files to Recycle Bin?").arg(count),
                                       Platform::PromptIcon::Question,
                                       Platform::PromptButtonSet::YesNo, Platform::PromptButton::No)
        != Platform::PromptButton::Yes)
        return;
    Processor::TTB_Shell_EntryReports reports;
    {
        BusyGate::Scope busy(m_busy);
        reports = ThumbsBrowserShellProcessor1->SH_OP_RecycletoBin_Selected();
    }
    if (IsProgressShown())
        ShowProgress(100, QString());
    const QString problems = FileOpsProblemsText(reports, QStringLiteral("moved to the trash"));
    if (!problems.isEmpty())
        Platform::CurrentPrompts().Message(QString(), problems, Platform::PromptIcon::Warning);
    // Recycling can take away selected thumbs, so the thumbs change event follows the main event;
    // copying raises the main event alone.
    if (gObserver) {
        gObserver->GenerateMainEvent(true);
        gObserver->GenerateThumbsChangeEvent();
    }
}
