// Listing a camera's items into one flat list.

#include "KVRComps_WIA.h"

#include <mutex>

bool TKVRComps_WIA::ConnectTo(int deviceIdx)
{
    // Dropping the old connection first means a failed listing or a bad index leaves no camera
    // connected.
    fDevice.reset();
    QList<Platform::DeviceInfo> cameras;
    if (!Platform::ListDevices(Platform::DeviceRole::Camera, cameras, fLastError))
        return false;
    // With two cameras 0 and 1 pass; with an empty list even 0 is refused.
    if (deviceIdx < 0 || deviceIdx >= cameras.size()) {
        fLastError = QStringLiteral("Device not available.");
        return false;
    }
    return ConnectTo(cameras.at(deviceIdx));
}

bool TKVRComps_WIA::ConnectTo(const Platform::DeviceInfo& info)
{
    fLastError.clear();
    fDevice = Platform::OpenDevice(info, fLastError);
    return fDevice != nullptr;
}

bool TKVRComps_WIA::IsItemDeleted(const Platform::DeviceEntry& item) const
{
    return fDevice && fDevice->IsDeleted(item.id);
}

void TKVRComps_WIA::FillList(QList<Platform::DeviceEntry>& Items, bool IncludeDescription,
                             const std::atomic<bool>* cancel)
{
    if (!fDevice)
        ConnectTo(0);
    // The result of ConnectTo(0) shows in fDevice; on failure Items stays untouched and the reason
    // is in fLastError.
    if (!fDevice)
        return;
    // This root is only a starting point for the recursion and is not appended itself.
    Platform::DeviceEntry root;
    root.id = QStringLiteral("/");
    root.isFolder = true;
    // One listing: no other thread's call on the camera comes in between.
    std::lock_guard lock(fDevice->Lock());
    List_AddChildsOf(this, Items, IncludeDescription, &root, cancel);
}

void TKVRComps_WIA::List_AddChildsOf(TKVRComps_WIA* aWIA, QList<Platform::DeviceEntry>& Items,
                                     bool IncludeDescription,
                                     const Platform::DeviceEntry* ItemsParent,
                                     const std::atomic<bool>* cancel)
{
    if (!aWIA || !aWIA->fDevice || !ItemsParent || !ItemsParent->isFolder)
        return;
    QList<Platform::DeviceEntry> children;
    QString error;
    // A folder that fails to list ends only its own branch: the caller's loop goes on with the
    // next sibling, and a later failure overwrites this error.
    if (!aWIA->fDevice->ListFolder(ItemsParent->id, children, error)) {
        aWIA->fLastError = error;
        return;
    }
    for (const Platform::DeviceEntry& child : std::as_const(children)) {
        // Items appended before the cancel stay in the list; each outer level stops at its own
        // next check.
        if (cancel && cancel->load())
            return;
        // Skipping a deleted folder leaves out everything below it too.
        if (aWIA->IsItemDeleted(child))
            continue;
        Items.append(child);
        if (child.isFolder)
            List_AddChildsOf(aWIA, Items, IncludeDescription, &child, cancel);
    }
}
