// Transfers of camera and portable-device items into PC files, and their deletion on the device.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor_Private.h"

#include "KVRComps_ThumbsBrowser_DeviceItems.h"

#include "Paths.h"

using namespace Platform;
using namespace ShellProcessorDetail;

ShellResult ShellProcessorDetail::TransferDeviceObject(const TTB_DeviceItem& item,
                                                       const QString& destName, bool bDelete,
                                                       bool* deleted, QDateTime* deviceModified)
{
    if (deleted)
        *deleted = false;
    if (!item.IsValid())
        return ShellResult::Failure(EINVAL, ShellStep::None,
                                    QStringLiteral("Not an item of a camera or device"));
    bool sizeChecked = false;
    const ShellResult written = TB_TransferDeviceItem(item, destName, &sizeChecked, deviceModified);
    // Without the device's size the copy cannot be checked: the item stays (a move ends as a copy).
    if (!written.IsOk() || !bDelete || !sizeChecked)
        return written;
    // The file is whole and durable under its name: only now may the item go.
    const bool gone = TB_DeleteDeviceItem(item).IsOk();
    if (deleted)
        *deleted = gone;
    return written;
}

ShellResult TThumbsBrowserShellProcessor::TransferDeviceItem(const TThumbEx* theThumb,
                                                             const QString& destName, bool bDelete,
                                                             bool* deleted) const
{
    return TransferDeviceObject(TB_DeviceItemOf(theThumb), destName, bDelete, deleted);
}

ShellResult
TThumbsBrowserShellProcessor::TransferWIAItem(const TThumbEx* theThumb, const QString& destName,
                                              TTB_Browser_WIA_Transfer_JpegQuality quality,
                                              bool bDelete, bool* deleted) const
{
    // The camera's own file is written unchanged, whatever the quality setting.
    (void)quality;
    if (!theThumb || theThumb->SourceType() != st_WIA)
        return ShellResult::Failure(EINVAL, ShellStep::None, QStringLiteral("Not a camera item"));
    return TransferDeviceItem(theThumb, destName, bDelete, deleted);
}

ShellResult TThumbsBrowserShellProcessor::CopyWPDObject(const TThumbEx* theThumb,
                                                        const QString& destName, bool bDelete,
                                                        bool* deleted) const
{
    if (!theThumb || theThumb->SourceType() != st_WPDFile)
        return ShellResult::Failure(EINVAL, ShellStep::None,
                                    QStringLiteral("Not a file of a portable device"));
    return TransferDeviceItem(theThumb, destName, bDelete, deleted);
}

ShellResult TThumbsBrowserShellProcessor::DeleteWPDObject(const TThumbEx* theThumb) const
{
    const TTB_DeviceItem item = TB_DeviceItemOf(theThumb);
    if (!item.IsValid())
        return ShellResult::Failure(EINVAL, ShellStep::None,
                                    QStringLiteral("Not an item of a camera or device"));
    return TB_DeleteDeviceItem(item);
}

ShellResult ShellProcessorDetail::TransferDeviceObjectToFreeName(const TTB_DeviceItem& item,
                                                                 const QString& wanted,
                                                                 bool bDelete, QString& taken,
                                                                 bool* deleted,
                                                                 QDateTime* deviceModified)
{
    return OnFirstFreeName(
        wanted, 0, taken, TB_UniqueFileNameCandidate, [&](const QString& candidate) {
            return TransferDeviceObject(item, candidate, bDelete, deleted, deviceModified);
        });
}

namespace {

// The item's own name in the folder, as the default file rule writes it without renaming.
ShellResult TransferIntoFolder(const Processor& p, const TThumbEx* thumb, const QString& folder,
                               bool bDelete, QString* target, bool* deleted)
{
    if (deleted)
        *deleted = false;
    TTB_Shell_FileRenameFormat rule = p.DefaultFormat_RenameFile();
    rule.RenameOptions = rf_donotrename;
    const QString wanted = p.SH_OP_ReturnRenamedFile(false, thumb, folder, 0, rule, true);
    if (wanted.isEmpty() || !Processor::SH_IsTargetInsideFolder(wanted, folder))
        return ShellResult::Failure(EINVAL, ShellStep::None,
                                    QStringLiteral("The item's name cannot be a file name here"));
    // The thumb is not touched once the first transfer has served events.
    const TTB_DeviceItem item = TB_DeviceItemOf(thumb);
    const TDateTime date = thumb->SourceFileDate();
    QString taken;
    QDateTime modified;
    const ShellResult result
        = TransferDeviceObjectToFreeName(item, wanted, bDelete, taken, deleted, &modified);
    // The copy takes the item's date, as a copy of a PC file keeps its file's: the thumb's file
    // date, which is the device's modification time. Without one from the device the file keeps
    // the time of its transfer.
    if (result.IsOk() && modified.isValid())
        (void)TB_SetFileDates(taken, date, true, true, true);
    if (target)
        *target = result.IsOk() ? taken : QString();
    return result;
}

} // namespace

ShellResult TThumbsBrowserShellProcessor::TransferWIAItemToFolder(const TThumbEx* theThumb,
                                                                  const QString& folder,
                                                                  bool bDelete, QString* target,
                                                                  bool* deleted) const
{
    if (!theThumb || theThumb->SourceType() != st_WIA)
        return ShellResult::Failure(EINVAL, ShellStep::None, QStringLiteral("Not a camera item"));
    return TransferIntoFolder(*this, theThumb, folder, bDelete, target, deleted);
}

ShellResult TThumbsBrowserShellProcessor::CopyWPDObjectToFolder(const TThumbEx* theThumb,
                                                                const QString& folder, bool bDelete,
                                                                QString* target,
                                                                bool* deleted) const
{
    if (!theThumb || theThumb->SourceType() != st_WPDFile)
        return ShellResult::Failure(EINVAL, ShellStep::None,
                                    QStringLiteral("Not a file of a portable device"));
    return TransferIntoFolder(*this, theThumb, folder, bDelete, target, deleted);
}
