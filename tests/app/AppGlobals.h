#pragma once

// What a test of the main window and its windows needs around it: the program's global settings
// and objects, made before the test and freed after it (windows it deleted later go first), and a
// folder of small pictures to browse.

#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QStringList>

class AppGlobalsScope
{
public:
    AppGlobalsScope()
    {
        CV_GlobalVars_Initialization();
        CV_GlobalObjects_Initialization();
    }
    ~AppGlobalsScope()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CV_GlobalObjects_Finalization();
        CV_GlobalVars_Finalization();
    }
    AppGlobalsScope(const AppGlobalsScope&) = delete;
    AppGlobalsScope& operator=(const AppGlobalsScope&) = delete;
};

// Makes `folder` and writes one 64 x 48 JPEG of `color` for each name; false when any fails.
inline bool WriteTestPictures(const QString& folder, const QStringList& names, QColor color)
{
    if (!QDir().mkpath(folder))
        return false;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    for (const QString& name : names) {
        if (!image.save(folder + "/" + name, "JPEG"))
            return false;
    }
    return true;
}
