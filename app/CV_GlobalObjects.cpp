#include "CV_GlobalObjects.h"

std::unique_ptr<TCV_Engine> gEngine;
std::unique_ptr<TCV_Observer> gObserver;

void CV_GlobalObjects_Initialization()
{
    gEngine = std::make_unique<TCV_Engine>();
    gObserver = std::make_unique<TCV_Observer>(gEngine.get());
}

void CV_GlobalObjects_Finalization()
{
    gObserver.reset();
    gEngine.reset();
}
