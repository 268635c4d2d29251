#include "CV_GlobalObjects.h"

#include "CV_ImportOptionsFrame.h"
#include "CV_ImportPreviewFrame.h"

std::unique_ptr<TCV_Engine> gEngine;
std::unique_ptr<TCV_Observer> gObserver;
std::unique_ptr<TCV_Observer_Scheduler> gObserverScheduler;
std::unique_ptr<TCV_Folders_Manager> gFoldersManager;

void CV_GlobalObjects_Initialization()
{
    gEngine = std::make_unique<TCV_Engine>();
    // The settings frame, without owner: the main window puts it into a panel or a window.
    gImportOptionsFrame = new TCv_ImportOptionsFrame();
    gImportPreviewFrame = new TCv_ImportPreviewFrame();
    gObserver = std::make_unique<TCV_Observer>(gEngine.get());
    gObserverScheduler = std::make_unique<TCV_Observer_Scheduler>();
    gFoldersManager = std::make_unique<TCV_Folders_Manager>();
}

void CV_GlobalObjects_Finalization()
{
    // The frame's containers release it when they go; what is left of it goes here.
    delete gImportOptionsFrame.data();
    delete gImportPreviewFrame.data();
    gFoldersManager.reset();
    gObserverScheduler.reset();
    gObserver.reset();
    gEngine.reset();
}
