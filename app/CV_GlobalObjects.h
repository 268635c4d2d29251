#pragma once

// The process-wide objects of the application, made at start-up after the global paths and freed
// at shut-down in the reverse order: the import engine and the settings model attached to it.

#include "CV_Engine.h"
#include "CV_Observer_Types.h"

#include <memory>

extern std::unique_ptr<TCV_Engine> gEngine;
extern std::unique_ptr<TCV_Observer> gObserver;

// Makes gEngine, then gObserver attached to it.
void CV_GlobalObjects_Initialization();
// Frees gObserver, then gEngine.
void CV_GlobalObjects_Finalization();
