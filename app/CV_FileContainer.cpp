#include "CV_FileContainer.h"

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

void TCV_FileContainer::AddFile(const QString& src, const QString& dst)
{
    srcFiles.AddFile(src, 0);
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

TCV_UndoFileResult UndoImportedFileEx(const QString& dst, const QString& src, qint64 finalSize)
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
        const qint64 expected = finalSize >= 0 ? finalSize : qint64(srcStat.st_size);
        if (qint64(dstStat.st_size) != expected)
            return ufr_Failed;
        return Platform::DeleteFile(dst).IsOk() ? ufr_Undone : ufr_Failed;
    }

    // A move: the file goes back, into its folder made again as deep as needed.
    const QString folder = FolderOf(src);
    if (folder.isEmpty() || !Platform::MakeFolderLevels(folder))
        return ufr_Failed;
    const Platform::ShellResult moved = Platform::MoveFileNoReplace(dst, src);
    return moved.IsOk() ? ufr_Undone : ufr_Failed;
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

int UndoImport(const TCV_FileContainer& container, const std::function<void(int percent)>& progress)
{
    int failures = 0;
    const qsizetype count = container.dstnames.size();
    const bool haveSizes = container.dstSizes.size() == size_t(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 finalSize = haveSizes ? container.dstSizes[size_t(i)] : -1;
        const TCV_UndoFileResult result = UndoImportedFileEx(
            container.dstnames[i], container.srcFiles.GetFileName(int(i)), finalSize);
        if (result == ufr_Failed)
            ++failures;
        if (progress)
            progress(int(TB_Round(double(i + 1) / double(count) * 100.0)));
    }
    RemoveCreatedFolders(container.dstPaths);
    return failures;
}

QString UndoFailuresText(int failures)
{
    if (failures <= 0)
        return {};
    if (failures == 1)
        return QStringLiteral("1 file could not be undone.");
    return QStringLiteral("%1 files could not be undone.").arg(failures);
}
