// The main window's menu bar (File, Action, View, Tools, Help) and the tray companion's autostart
// that its Tools menu switches.

#include "Main.h"

#include "CV_GlobalVars.h"
#include "CV_Splash.h"
#include "CV_UReg.h"

#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>

void TCV_MainForm::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(Act_ChooseSourcePath);
    file->addAction(Act_ChooseDestPath);
    file->addSeparator();
    file->addAction(QStringLiteral("Exit"), this, [this] { close(); });

    QMenu* action = menuBar()->addMenu(QStringLiteral("Action"));
    Act_DoCopy = action->addAction(QStringLiteral("START IMPORT (COPY FILES)"));
    connect(Act_DoCopy, &QAction::triggered, this, [this] { StartImportAs(imCOPY); });
    Act_DoMove = action->addAction(QStringLiteral("START IMPORT (MOVE FILES)"));
    connect(Act_DoMove, &QAction::triggered, this, [this] { StartImportAs(imMOVE); });
    MenuItem_UndoImport = action->addAction(QStringLiteral("Undo Last Import.."));
    connect(MenuItem_UndoImport, &QAction::triggered, this, [this] { ShowUndoDialog(); });

    // View options the settings mirror (their commands: Main_ViewBar.cpp).
    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    auto checkable = [](QMenu* menu, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        return a;
    };
    MenuItem_CheckBoxes = checkable(view, QStringLiteral("Check Boxes"));
    MenuItem_RotateButtons = checkable(view, QStringLiteral("Rotate Buttons"));
    MenuItem_Rating = checkable(view, QStringLiteral("Rating"));
    view->addSeparator();
    MenuItem_ShowPreview = checkable(view, QStringLiteral("Show Preview"));
    MenuItem_ShowSettings = checkable(view, QStringLiteral("Show Settings"));
    MenuItem_EmbedSettings = checkable(view, QStringLiteral("Embed Settings"));
    MenuItem_QuickSubject = checkable(view, QStringLiteral("Quick Subject"));
    MenuItem_QuickDescription = checkable(view, QStringLiteral("Quick Description"));
    for (QAction* a : { MenuItem_ShowPreview, MenuItem_ShowSettings, MenuItem_EmbedSettings,
                        MenuItem_QuickSubject, MenuItem_QuickDescription })
        a->setEnabled(false);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
    MenuItem_Slotkeeper = checkable(tools, QStringLiteral("Slot Keeper"));
    connect(tools, &QMenu::aboutToShow, this,
            [this] { MenuItem_Slotkeeper->setChecked(GetSlotkeeperAutostart()); });
    connect(MenuItem_Slotkeeper, &QAction::triggered, this,
            [](bool checked) { SetSlotkeeperAutostart(checked); });
    QMenu* metadata = tools->addMenu(QStringLiteral("Metadata Settings"));
    MenuItem_AutoOrientation
        = checkable(metadata, QStringLiteral("Correct Picture Orientation based on Metadata"));
    MenuItem_HiddenFoldersSource
        = checkable(tools, QStringLiteral("Hidden Folders are allowed as Source"));
    MenuItem_HiddenFoldersDest
        = checkable(tools, QStringLiteral("Hidden Folders are allowed as Destination"));
    BuildFilterFormatsCommands(tools);

    BuildSkinMenu(); // Main_Skins.cpp

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    MenuItem_About = help->addAction(QStringLiteral("About"));
    connect(MenuItem_About, &QAction::triggered, this, [this] { ShowAboutWindow(this); });
}

bool TCV_MainForm::GetSlotkeeperAutostart()
{
    return !Reg_ReadRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName)
                .isEmpty();
}

void TCV_MainForm::SetSlotkeeperAutostart(bool enabled)
{
    if (!enabled) {
        Reg_WriteRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName, QString());
        return;
    }
    if (gExePath.isEmpty())
        return;
    const QString program = gExePath + kSlotkeeperFileName;
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return;
    // A second copy of the companion ends by itself.
    QProcess::startDetached(program, {}, gExePath);
    Reg_WriteRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName, program);
}
