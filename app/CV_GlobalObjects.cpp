#include "CV_GlobalObjects.h"

std::unique_ptr<TCV_Engine> gEngine;
std::unique_ptr<TCV_Observer> gObserver;
std::unique_ptr<TCV_Observer_Scheduler> gObserverScheduler;
std::unique_ptr<TCV_Folders_Manager> gFoldersManager;

void CV_GlobalObjects_Initialization()
{
    gEngine = std::make_unique<TCV_Engine>();
    gObserver = std::make_unique<TCV_Observer>(gEngine.get());
    gObserverScheduler = std::make_unique<TCV_Observer_Scheduler>();
    gFoldersManager = std::make_unique<TCV_Folders_Manager>();
}

void CV_GlobalObjects_Finalization()
{
    gFoldersManager.reset();
    gObserverScheduler.reset();
    gObserver.reset();
    gEngine.reset();
}
