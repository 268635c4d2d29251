#include "CV_FileContainer.h"

#include "KVRComps_ThumbsBrowser_utils.h"
#include "Numeric.h"
#include "Paths.h"
#include "Shell.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace {

// lstat of a name: whether something is there, and what.
bool LStat(const QString& path, struct stat& st)
{
    const QByteArray name = QFile::encodeName(path);
    return !name.isEmpty() && ::lstat(name.constData(), &st) == 0;
}

// The folder of a file name, with its trailing "/".
QString FolderOf(const QString& path)
{
    return Platform::ExtractFilePath(path);
}

} // namespace

void TCV_FileContainer::AddFile(const QString& src, const QString& dst,
                                const Platform::FileIdentity& srcIdentity)
{
    srcFiles.AddFile(src, 0, srcIdentity);
    dstnames.append(dst);
    if (!dstSizes.empty())
        dstSizes.push_back(-1);
}

void TCV_FileContainer::AddCreatedFolder(const QString& folder)
{
    const QString f = Platform::IncludeTrailingSlash(folder);
    if (!dstPaths.contains(f))
        dstPaths.append(f);
}

void TCV_FileContainer::KeepUprightOriginal(qsizetype index, int orientation)
{
    if (index < 0 || index >= dstnames.size() || index >= srcFiles.Count() || orientation < 2
        || orientation > 8)
        return;
    // The file's own tag decides, as it does for the turn.
    TCV_FileParams& entry = *srcFiles.GetList()[size_t(index)];
    int own = 0;
    if (TB_ReadUprightBlocks(dstnames[index], own, entry.UprightExifBlock, entry.UprightXmpPacket)
        && own > 1 && own <= 8)
        entry.Exif_Orientation = own;
    else
        ForgetUprightOriginal(index);
}

void TCV_FileContainer::ForgetUprightOriginal(qsizetype index)
{
    if (index < 0 || index >= srcFiles.Count())
        return;
    TCV_FileParams& entry = *srcFiles.GetList()[size_t(index)];
    entry.Exif_Orientation = 0;
    entry.UprightExifBlock.clear();
    entry.UprightXmpPacket.clear();
}

void TCV_FileContainer::LoseUprightOriginal(qsizetype index)
{
    if (index < 0 || index >= srcFiles.Count())
        return;
    TCV_FileParams& entry = *srcFiles.GetList()[size_t(index)];
    if (entry.Exif_Orientation > 1)
        entry.Exif_Orientation = -entry.Exif_Orientation;
    entry.UprightExifBlock.clear();
    entry.UprightXmpPacket.clear();
}

void TCV_FileContainer::RecordFinalSizes()
{
    dstSizes.assign(size_t(dstnames.size()), -1);
    for (qsizetype i = 0; i < dstnames.size(); ++i) {
        struct stat st
        {
        };
        if (LStat(dstnames[i], st) && S_ISREG(st.st_mode))
            dstSizes[size_t(i)] = qint64(st.st_size);
    }
}

void TCV_FileContainer::Clear()
{
    srcFiles.Clear();
    dstnames.clear();
    dstPaths.clear();
    dstSizes.clear();
}

TCV_UndoFileResult UndoImportedFileEx(const QString& dst, const QString& src, qint64 finalSize,
                                      const Platform::FileIdentity& srcIdentity,
                                      const TCV_FileParams* source)
{
    struct stat dstStat
    {
    };
    struct stat srcStat
    {
    };
    const bool haveDst = LStat(dst, dstStat);
    const bool haveSrc = LStat(src, srcStat);
    if (!haveDst)
        return haveSrc ? ufr_NothingToDo : ufr_Failed;
    if (!S_ISREG(dstStat.st_mode))
        return ufr_Failed;

    if (haveSrc) {
        // A copy, or a move whose source survived: the copy goes only when nobody changed it.
        if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino)
            return ufr_Failed; // one file under both names: removing it would lose it
        // A card formatted meanwhile numbers its pictures anew: the name may now hold another
        // picture, and the copy is then the only one left of the imported one.
        if (srcIdentity.valid && !srcIdentity.Matches(Platform::FileIdentityOf(src)))
            return ufr_SourceChanged;
        const qint64 expected = finalSize >= 0 ? finalSize : qint64(srcStat.st_size);
        if (qint64(dstStat.st_size) != expected)
            return ufr_Failed;
        return Platform::DeleteFile(dst).IsOk() ? ufr_Undone : ufr_Failed;
    }

    // A move: the file goes back, into its folder made again as deep as needed.
    const QString folder = FolderOf(src);
    if (folder.isEmpty() || !Platform::MakeFolderLevels(folder))
        return ufr_Failed;
    // A picture the import turned upright is turned back only while its copy is as the import
    // left it: what the camera wrote is given back, never over a later change.
    const bool turned = source && source->Exif_Orientation != 0;
    const bool asLeft = finalSize < 0 || qint64(dstStat.st_size) == finalSize;
    const Platform::ShellResult moved = Platform::MoveFileNoReplace(dst, src);
    if (!moved.IsOk())
        return ufr_Failed;
    if (turned
        && !(asLeft && source->Exif_Orientation > 1
             && TB_TurnBackUpright(src, source->Exif_Orientation, source->UprightExifBlock,
                                   source->UprightXmpPacket)))
        return ufr_UndoneUpright; // changed since it was taken: its times tell so
    // The file is back as it was taken, with the times it had then (the copy carried the dates
    // the import gave it). A file system that keeps no such times leaves the file as it is.
    if (srcIdentity.valid)
        (void)Platform::SetFileTimes(src, srcIdentity.atime, srcIdentity.mtime);
    return ufr_Undone;
}

bool UndoImportedFile(const QString& dst, const QString& src)
{
    return UndoImportedFileEx(dst, src, -1) == ufr_Undone;
}

void RemoveCreatedFolders(const QStringList& dstPaths)
{
    QStringList folders = dstPaths;
    // Descending text order: a folder comes before every folder that holds it.
    std::sort(folders.begin(), folders.end(),
              [](const QString& a, const QString& b) { return Platform::ComparePaths(a, b) > 0; });
    for (const QString& folder : folders) {
        struct stat st
        {
        };
        if (!LStat(Platform::ExcludeTrailingSlash(folder), st) || !S_ISDIR(st.st_mode))
            continue;
        (void)Platform::RemoveFolder(
            Platform::ExcludeTrailingSlash(folder)); // stays when not empty
    }
}

int UndoImport(const TCV_FileContainer& container, const std::function<void(int percent)>& progress,
               int* sourceChanged, QStringList* staysUpright)
{
    int failures = 0;
    int changed = 0;
    const qsizetype count = container.dstnames.size();
    const bool haveSizes = container.dstSizes.size() == size_t(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 finalSize = haveSizes ? container.dstSizes[size_t(i)] : -1;
        const TCV_FileParams* source = i < container.srcFiles.Count()
            ? container.srcFiles.GetList()[size_t(i)].get()
            : nullptr;
        const TCV_UndoFileResult result = UndoImportedFileEx(
            container.dstnames[i], source ? source->FileName : QString(), finalSize,
            source ? source->SourceIdentity : Platform::FileIdentity {}, source);
        if (result == ufr_UndoneUpright && staysUpright && source)
            staysUpright->append(source->FileName);
        if (result == ufr_Failed || result == ufr_SourceChanged)
            ++failures;
        if (result == ufr_SourceChanged)
            ++changed;
        if (progress)
            progress(int(TB_Round(double(i + 1) / double(count) * 100.0)));
    }
    RemoveCreatedFolders(container.dstPaths);
    if (sourceChanged)
        *sourceChanged = changed;
    return failures;
}

QString UndoFailuresText(int failures, int sourceChanged, const QStringList& staysUpright)
{
    QStringList lines;
    if (failures == 1)
        lines << QStringLiteral("1 file could not be undone.");
    else if (failures > 1)
        lines << QStringLiteral("%1 files could not be undone.").arg(failures);
    if (sourceChanged == 1)
        lines << QStringLiteral("1 copy was kept because its original file has been replaced by "
                                "another file of the same name.");
    else if (sourceChanged > 1)
        lines << QStringLiteral("%1 copies were kept because their original files have been "
                                "replaced by other files of the same names.")
                     .arg(sourceChanged);
    if (!staysUpright.isEmpty())
        lines << QStringLiteral("These pictures were turned upright by the import and could not be "
                                "turned back; they stay upright:")
              << staysUpright;
    return lines.join(QLatin1Char('\n'));
}
