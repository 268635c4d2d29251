#pragma once

// The camera connection through which the browser lists a camera's items: every item of the
// connected camera, at every depth, in one flat list (depth first, parents before their
// children), leaving out what was deleted on the camera in this session.
//
// The calls that reach the camera block until it answers (each takes the device's lock): use it
// on a worker.

#include "Devices.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

class TKVRComps_WIA
{
public:
    TKVRComps_WIA() = default;
    explicit TKVRComps_WIA(std::shared_ptr<Platform::Device> device)
        : fDevice(std::move(device))
    {
    }

    // The connected camera; null when none is.
    const std::shared_ptr<Platform::Device>& Device() const { return fDevice; }
    // Connects to the camera at this index of the current camera list, or to this camera. False
    // (and no camera connected) when there is none there or it cannot be opened; the reason is
    // in LastError.
    bool ConnectTo(int deviceIdx);
    bool ConnectTo(const Platform::DeviceInfo& info);
    void Disconnect() { fDevice.reset(); }
    QString LastError() const { return fLastError; }

    bool IsItemDeleted(const Platform::DeviceEntry& item) const;

    // Appends the camera's items to Items (which is not cleared), connecting to camera 0 first
    // when none is connected. Nothing when no camera can be connected. IncludeDescription is
    // not used. A set `cancel` ends the listing early.
    void FillList(QList<Platform::DeviceEntry>& Items, bool IncludeDescription,
                  const std::atomic<bool>* cancel = nullptr);
    // Appends each child of ItemsParent that is not deleted, each followed by its own items.
    // A missing parent adds nothing.
    static void List_AddChildsOf(TKVRComps_WIA* aWIA, QList<Platform::DeviceEntry>& Items,
                                 bool IncludeDescription, const Platform::DeviceEntry* ItemsParent,
                                 const std::atomic<bool>* cancel = nullptr);

private:
    std::shared_ptr<Platform::Device> fDevice;
    QString fLastError;
};
