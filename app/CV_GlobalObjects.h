#pragma once

// The process-wide objects of the application, made at start-up after the global paths and freed
// at shut-down in the reverse order: the import engine, the import settings frame
// (gImportOptionsFrame, CV_ImportOptionsFrame.h), the import preview frame (gImportPreviewFrame,
// CV_ImportPreviewFrame.h), the settings model attached to the engine, the
// scheduler of typed edits and the folders manager of the destination tree.

#include "CV_Engine.h"
#include "CV_FoldersManager.h"
#include "CV_Observer_Types.h"
#include "CV_Scheduler.h"

#include <memory>

extern std::unique_ptr<TCV_Engine> gEngine;
extern std::unique_ptr<TCV_Observer> gObserver;
extern std::unique_ptr<TCV_Observer_Scheduler> gObserverScheduler;
extern std::unique_ptr<TCV_Folders_Manager> gFoldersManager;

// Makes gEngine, gObserver attached to it, gObserverScheduler (its timer runs from here) and
// gFoldersManager.
void CV_GlobalObjects_Initialization();
// Frees gFoldersManager, gObserverScheduler, gObserver, then gEngine.
void CV_GlobalObjects_Finalization();
