// The main window's menu bar (File, View, Action, Tools, Skin, Help) and the tray companion's
// autostart that its Tools menu switches.

#include "Main.h"

#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "CV_Splash.h"
#include "CV_UReg.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>

// Fills the menu bar from left to right and keeps the entries in the window's fields, so that
// other build methods can connect or refresh them. The two Act_Choose actions must exist before it
// runs, and BuildPreviewActions must run after it, because that connects to MenuItem_ShowPreview.
// The Slot Keeper and import quality ticks are read afresh whenever Tools opens, and a click
// writes straight back: the quality to gObserver, the autostart through the two functions at the
// end, which keep its state in the registry alone.
void TCV_MainForm::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(Act_ChooseSourcePath);
    file->addAction(Act_ChooseDestPath);
    file->addSeparator();
    // close() sends the window its close event, just as the title bar button does, so both ways
    // out run the same closing code.
    file->addAction(QStringLiteral("Exit"), this, [this] { close(); });

    // View options the settings mirror (their commands: Main_ViewBar.cpp).
    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    auto checkable = [](QMenu* menu, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        return a;
    };
    MenuItem_ShowSettings = checkable(view, QStringLiteral("Show Settings"));
    MenuItem_ShowPreview = checkable(view, QStringLiteral("Show Preview"));
    MenuItem_EmbedSettings = checkable(view, QStringLiteral("Embed Settings"));
    MenuItem_QuickSubject = checkable(view, QStringLiteral("Quick Subject"));
    MenuItem_QuickDescription = checkable(view, QStringLiteral("Quick Description"));
    // These entries stay grey until the code that handles them is connected; BuildPreviewActions
    // enables Show Preview that way.
    for (QAction* a : { MenuItem_ShowPreview, MenuItem_ShowSettings, MenuItem_EmbedSettings,
                        MenuItem_QuickSubject, MenuItem_QuickDescription })
        a->setEnabled(false);
    QMenu* thumbsOptions = view->addMenu(QStringLiteral("Thumbnails Options"));
    MenuItem_CheckBoxes = checkable(thumbsOptions, QStringLiteral("Check Boxes"));
    MenuItem_RotateButtons = checkable(thumbsOptions, QStringLiteral("Rotate Buttons"));
    MenuItem_Rating = checkable(thumbsOptions, QStringLiteral("Rating"));

    QMenu* action = menuBar()->addMenu(QStringLiteral("Action"));
    MenuItem_BrowseSource = action->addAction(QStringLiteral("Browse Source"));
    connect(MenuItem_BrowseSource, &QAction::triggered, this, [this] {
        if (!m_busy.IsBusy())
            BrowseSource(false, 3, true);
    });
    Act_DoCopy = action->addAction(QStringLiteral("START IMPORT (COPY FILES)"));
    connect(Act_DoCopy, &QAction::triggered, this, [this] { StartImportAs(imCOPY); });
    Act_DoMove = action->addAction(QStringLiteral("START IMPORT (MOVE FILES)"));
    connect(Act_DoMove, &QAction::triggered, this, [this] { StartImportAs(imMOVE); });
    MenuItem_UndoImport = action->addAction(QStringLiteral("Undo Last Import.."));
    connect(MenuItem_UndoImport, &QAction::triggered, this, [this] { ShowUndoDialog(); });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
    MenuItem_Slotkeeper = checkable(tools, QStringLiteral("Slot Keeper"));
    // The tick is set from the registry at each opening, so it also corrects itself after a
    // switch-on that SetSlotkeeperAutostart turned down. setChecked does not emit triggered, so
    // this refresh writes nothing back.
    connect(tools, &QMenu::aboutToShow, this,
            [this] { MenuItem_Slotkeeper->setChecked(GetSlotkeeperAutostart()); });
    // Qt flips the tick before it emits triggered, so checked is the new state: clicking an
    // unticked entry passes true.
    connect(MenuItem_Slotkeeper, &QAction::triggered, this,
            [](bool checked) { SetSlotkeeperAutostart(checked); });
    MenuItem_DatabaseMaintenance
        = tools->addAction(QStringLiteral("Perform Database Maintenance.."));
    connect(MenuItem_DatabaseMaintenance, &QAction::triggered, this,
            [this] { DatabaseMaintenanceClick(); });
    QMenu* fileSettings = tools->addMenu(QStringLiteral("File Settings"));
    MenuItem_HiddenFoldersSource
        = checkable(fileSettings, QStringLiteral("Hidden Folders are allowed as Source"));
    MenuItem_HiddenFoldersDest
        = checkable(fileSettings, QStringLiteral("Hidden Folders are allowed as Destination"));
    QMenu* quality = fileSettings->addMenu(QStringLiteral("WIA Mode: Jpeg files Import Quality"));
    // An action group is exclusive by default, so picking one quality unticks the other two.
    auto* qualities = new QActionGroup(quality);
    // The values and the texts are paired by position and must keep the same order: index 1 joins
    // wtq_Jpeg96 to "Jpeg High Quality".
    const TTB_Browser_WIA_Transfer_JpegQuality kQualities[] = { wtq_Png, wtq_Jpeg96, wtq_Jpeg90 };
    const char* kQualityTexts[]
        = { "Import as Lossless Png", "Jpeg High Quality", "Jpeg Normal Quality" };
    for (int i = 0; i < 3; ++i) {
        MenuItem_WIAQuality[i] = checkable(quality, QString::fromLatin1(kQualityTexts[i]));
        qualities->addAction(MenuItem_WIAQuality[i]);
        // Each handler gets its own copy, since the loop index and the local array are gone by the
        // time an entry is clicked.
        const TTB_Browser_WIA_Transfer_JpegQuality value = kQualities[i];
        connect(MenuItem_WIAQuality[i], &QAction::triggered, this, [value] {
            if (gObserver)
                gObserver->SetOptions_Files_WIAImportJpegQuality(value);
        });
    }
    // The settings' values shown each time the menu opens.
    connect(tools, &QMenu::aboutToShow, this, [this, kQualities] {
        if (!gObserver)
            return;
        // With wtq_Jpeg90 set, the three passes give false, false, true.
        for (int i = 0; i < 3; ++i)
            MenuItem_WIAQuality[i]->setChecked(gObserver->Options_Files_WIAImportJpegQuality()
                                               == kQualities[i]);
        MenuItem_DatabaseMaintenance->setEnabled(!m_busy.IsBusy());
    });
    QMenu* metadata = tools->addMenu(QStringLiteral("Metadata Settings"));
    MenuItem_AutoOrientation
        = checkable(metadata, QStringLiteral("Correct Picture Orientation based on Metadata"));
    BuildFilterFormatsCommands(tools);

    // Menus are appended in call order, so this call has to stay between Tools and Help to keep
    // Skin there.
    BuildSkinMenu(); // Main_Skins.cpp

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    MenuItem_Manual = help->addAction(QStringLiteral("Contents (Manual)"));
    connect(MenuItem_Manual, &QAction::triggered, this, [this] { OpenManualClick(); });
    MenuItem_About = help->addAction(QStringLiteral("About"));
    connect(MenuItem_About, &QAction::triggered, this, [this] { ShowAboutWindow(this); });
    MenuItem_WebSite = help->addAction(QStringLiteral("Go to Web Site"));
    connect(MenuItem_WebSite, &QAction::triggered, this, [this] { OpenWebSiteClick(); });
}

// Any non-empty text counts as on, whatever program it names; the empty string that
// SetSlotkeeperAutostart writes counts as off.
bool TCV_MainForm::GetSlotkeeperAutostart()
{
    return !Reg_ReadRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName)
                .isEmpty();
}

// Switching off only blanks the registry value and leaves a running companion alone. Switching on
// starts the companion at once and registers it for later; if the program cannot be found or run,
// it returns before doing either.
void TCV_MainForm::SetSlotkeeperAutostart(bool enabled)
{
    if (!enabled) {
        Reg_WriteRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName, QString());
        return;
    }
    if (gExePath.isEmpty())
        return;
    // The parts are joined as they are, so the separator must already be in one of them.
    const QString program = gExePath + kSlotkeeperFileName;
    // A folder can carry the executable flag too, hence the separate test for a file.
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return;
    // A second copy of the companion ends by itself. It outlives this program and keeps none of
    // its output channels open: whoever reads them (a terminal, a pipe) is not held by it.
    QProcess companion;
    companion.setProgram(program);
    companion.setWorkingDirectory(gExePath);
    companion.setStandardInputFile(QProcess::nullDevice());
    companion.setStandardOutputFile(QProcess::nullDevice());
    companion.setStandardErrorFile(QProcess::nullDevice());
    // A detached process is not tied to the local QProcess, whose destructor would kill a child
    // begun with start().
    companion.startDetached();
    Reg_WriteRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName, program);
}
