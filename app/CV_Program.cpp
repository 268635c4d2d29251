/*
 * Runs the application from start to end around one main window. RunCorvella brings up the
 * modules, then either takes the single-instance lock and enters the event loop, or passes its
 * command line to the instance that holds the lock. InstanceAlreadyRunning has to come before
 * SendParamsToRunningInstance, since it leaves its finding about the other window in
 * gRunningWindowFound. Both ways end in the same module shut-down.
 */
#include "CV_Program.h"

#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_PrintPrev_DLG.h"
#include "CV_UReg.h"
#include "CV_Upgrade.h"
#include "Devices.h"
#include "HandOver.h"
#include "KVRComps_StyleEngine.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_DragDrop.h"
#include "KVRComps_ThumbsBrowser_FolderMonitor.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_Types.h"
#include "Main.h"
#include "MainThread.h"
#include "Metadata.h"
#include "Prompts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

std::unique_ptr<Platform::SingleInstance> gMutexHandle;
QStringList gForwardedParams;

namespace {

const QString kApplicationKey = QStringLiteral("Application");
const QString kLastProcessId = QStringLiteral("Last Process ID");
// Default for a missing value, so that a stored number, 0 included, counts as present.
const int kAbsentProcessId = -1234;

// Whether the running instance's window answered the single-instance test.
bool gRunningWindowFound = false;

} // namespace

void ModulesStartUp()
{
    KVRComps_Types_Initialization();
    KVRComps_ThumbsBrowser_RES_Initialization();
    // The metadata library prepares itself once, on the main thread, before any worker reads.
    Platform::InitMetadataLibrary();
    ThumbsBrowserConstStartUp();
    ThumbsBrowserShellUtilsStartUp();
    KVRComps_StyleEngine_Initialization();
    KVRComps_ThumbsBrowser_DB_Initialization();
    KVRComps_ThumbsBrowser_DragDrop_Initialization();
    KVRComps_ThumbsBrowser_FolderMonitor_Initialization();
    CV_GlobalVars_Initialization();
    CV_GlobalObjects_Initialization();
    CV_PrintPrev_DLG_Initialization();
    UpgradeRegistry();
}

// Mirrors ModulesStartUp; a module added there with a finalization takes the mirrored place here.
// The metadata library, the print window and the registry upgrade have no counterpart.
void ModulesShutDown()
{
    CV_GlobalObjects_Finalization();
    CV_GlobalVars_Finalization();
    KVRComps_ThumbsBrowser_FolderMonitor_Finalization();
    KVRComps_ThumbsBrowser_DragDrop_Finalization();
    KVRComps_ThumbsBrowser_DB_Finalization();
    Reg_WriteInteger(kApplicationKey, kLastProcessId, 0);
    KVRComps_StyleEngine_Finalization();
    ThumbsBrowserShellUtilsShutDown();
    ThumbsBrowserConstShutDown();
    KVRComps_ThumbsBrowser_RES_Finalization();
    KVRComps_Types_Finalization();
}

bool InstanceAlreadyRunning()
{
    auto lock = std::make_unique<Platform::SingleInstance>(kCorvellaMutexName);
    switch (lock->TryAcquire()) {
    case Platform::SingleInstance::Acquired:
        // Only the global keeps the lock past this function; RunCorvella resets it after the main
        // window is gone.
        gMutexHandle = std::move(lock);
        Reg_WriteInteger(kApplicationKey, kLastProcessId, int(::getpid()));
        return false;
    case Platform::SingleInstance::Failed:
        // No lock can be made here (no runtime folder): run without the single-instance guard.
        return false;
    case Platform::SingleInstance::HeldByAnother:
        break;
    }
    gRunningWindowFound
        = Platform::HandOverServerAnswers(kMainFormClassName, kInstanceAnswerTimeoutMs);
    if (!gRunningWindowFound
        && Reg_ReadInteger(kApplicationKey, kLastProcessId, kAbsentProcessId) != kAbsentProcessId)
        Platform::CurrentPrompts().Message(QStringLiteral("Corvella"), kStaleInstanceMessage,
                                           Platform::PromptIcon::Warning);
    return true;
}

void SendParamsToRunningInstance(const QStringList& arguments)
{
    QStringList absolute;
    // Paths are resolved here because the running instance may have another working folder: a.jpg
    // given in /photos is sent as /photos/a.jpg.
    for (const QString& argument : arguments)
        absolute.append(argument.isEmpty() ? argument : QFileInfo(argument).absoluteFilePath());
    const QString text = BuildHandOverText(absolute);
    if (text.isEmpty() || !gRunningWindowFound)
        return;
    // The running instance raises itself when the text arrives; the result is not looked at.
    Platform::SendHandOver(kMainFormClassName, text, kInstanceAnswerTimeoutMs);
}

int RunCorvella(int& argc, char** argv)
{
    // QApplication keeps a reference to argc, so argc and argv must outlive it; hence the
    // reference parameter.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvella"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvella"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    ModulesStartUp();
    // Development and tests: stand-in cameras named by the environment (none when unset).
    Platform::RegisterStandInDevices();
    int result = 0;
    if (InstanceAlreadyRunning()) {
        SendParamsToRunningInstance(arguments);
    } else {
        gForwardedParams.clear();
        {
            // The inner block destroys the form before the lock is released, so a new start cannot
            // take the lock while this window still exists.
            TCV_MainForm form;
            form.show();
            result = QApplication::exec();
        }
        gForwardedParams.clear();
        gMutexHandle.reset();
    }
    // Reached by a second start too, as ModulesStartUp ran before the instance test; its result
    // stays 0.
    ModulesShutDown();
    Platform::ThreadRegistry::Instance().JoinAll(std::chrono::seconds(10));
    Platform::ShutDownMainQueue();
    return result;
}
