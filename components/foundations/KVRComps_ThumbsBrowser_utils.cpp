/*
 * Runs copy, move, delete and trash operations over lists of paths with one result per path, and
 * adds clipboard calls, folder listings, list filters and small value helpers. A copy or move
 * first classifies its sources and, for copies, walks their folders so that progress has a total.
 * It then settles a free target name for each entry and transfers it without replacing anything; a
 * name that gets taken in between comes back as EEXIST and is settled again. One ListOperation per
 * run carries the abort flag, the progress count and the sticky clash answers, so a stop seen deep
 * inside a file copy also ends the outer loop. Deletions share that object but ask their single
 * question before it exists.
 */
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Clipboard.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "Paths.h"
#include "Prompts.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace Platform;

namespace {

// ---- Looking at the file system -----------------------------------------------------------------

enum class EntryKind : int {
    // Also the answer for an empty path and for any lstat failure, such as a parent folder that
    // may not be searched.
    Missing,
    File, // a regular file, or a symbolic link to one
    Folder, // a folder itself (never a link to one)
    Other, // devices, FIFOs, sockets, links to folders, dangling links
};

// Classifies with lstat, so a link is seen as a link before its target is looked at. Only links to
// regular files count as files; a link to a folder becomes Other, which keeps the tree walks from
// following links and running in circles.
EntryKind KindOf(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (path.isEmpty() || ::lstat(native.constData(), &st) != 0)
        return EntryKind::Missing;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    if (S_ISLNK(st.st_mode)) {
        struct stat target = {};
        if (::stat(native.constData(), &target) == 0 && S_ISREG(target.st_mode))
            return EntryKind::File;
    }
    return EntryKind::Other;
}

bool IsExistingFile(const QString& path)
{
    return KindOf(path) == EntryKind::File;
}

// Uses lstat so that a dangling link counts as a taken name, as it does for mkdir, which would
// fail on it with EEXIST.
bool NameExists(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Compares device and inode, not path text, so two spellings of one path match. Two hard links to
// one file match as well. If either path cannot be examined the answer is false.
bool SameEntry(const QString& a, const QString& b)
{
    struct stat sa = {};
    struct stat sb = {};
    return ::lstat(QFile::encodeName(a).constData(), &sa) == 0
        && ::lstat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// Follows links, unlike KindOf: a link to a folder is a valid destination, although it is not
// walked as a source.
bool IsFolder(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names a folder holds, "." and ".." left out, in the order the folder lists them; 0 or the
// errno value of the failure.
int ListNames(const QString& folder, QStringList& names)
{
    // The list is emptied even when opening fails. When reading breaks off midway it keeps the
    // names read so far, and callers may use them along with the error.
    names.clear();
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return errno;
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart; the value is saved before
        // closedir can change it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return error;
}

QString Quoted(const QString& path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

QString Child(const QString& folder, const QString& name)
{
    return IncludeTrailingSlash(folder) + name;
}

// Builds a failure with the system's text for the errno value after the message, so the message
// should not end in punctuation.
ShellResult Failure(int error, const QString& message)
{
    return ShellResult::Failure(error, ShellStep::None,
                                message + QStringLiteral(": ")
                                    + QString::fromLocal8Bit(std::strerror(error)));
}

// ---- Trees --------------------------------------------------------------------------------------

struct TreeItem
{
    QString rel; // path below the tree's root
    EntryKind kind = EntryKind::Other;
    // An errno value, or 0. The folder itself is still an item, and any names read before the
    // error are walked.
    int listError = 0; // a folder whose content could not be listed
};

// Everything below `root`, each folder before its content (pre-order), without following links.
std::vector<TreeItem> WalkTree(const QString& root, int* rootListError)
{
    // One open folder on the walk. `next` is the index of the name to handle next, so the walk
    // resumes there after a subfolder is finished.
    struct Level
    {
        QString rel;
        QStringList names;
        int next = 0;
    };
    std::vector<TreeItem> items;
    // An explicit stack replaces recursion, so deep trees do not use up the call stack. A root
    // with folder a (holding b) and file c yields a, a/b, c. CopyTree relies on this order:
    // forwards a parent is created before its content, backwards it is removed after it.
    std::vector<Level> stack(1);
    *rootListError = ListNames(root, stack.back().names);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.names.size()) {
            stack.pop_back();
            continue;
        }
        // Advances the index before any push, because pushing onto the vector may move its
        // elements and leave `level` and `name` dangling.
        const QString& name = level.names.at(level.next++);
        TreeItem item;
        item.rel = level.rel.isEmpty() ? name : level.rel + PathSeparator + name;
        item.kind = KindOf(Child(root, item.rel));
        if (item.kind == EntryKind::Folder) {
            Level child;
            child.rel = item.rel;
            item.listError = ListNames(Child(root, item.rel), child.names);
            items.push_back(item);
            stack.push_back(std::move(child)); // `level` is not used after this
        } else {
            items.push_back(item);
        }
    }
    return items;
}

// Returns 0 or the errno value. The mode 0777 is narrowed by the process umask. An existing name
// gives EEXIST, which RunEntry takes as a reason to look for another name.
int MakeFolder(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        return errno;
    return 0;
}

// ---- Unique names -------------------------------------------------------------------------------

// The first free name of the series "name_1.ext", "name_2.ext", ... for a file
// (TB_UniqueFileName), "name_1", "name_2", ... for a folder; empty when there is none.
QString UniqueName(const QString& folder, const QString& name, bool isFolder)
{
    if (!isFolder) {
        // The result is refused when it equals the taken name or is not a valid component, so a
        // caller never gets back the name that clashed.
        const QString unique = ExtractFileName(TB_UniqueFileName(Child(folder, name)));
        return unique != name && IsValidNameComponent(unique) ? unique : QString();
    }
    for (int i = 1; i < 100000; ++i) {
        // arg() applies to the "_%1" literal alone, so a "%1" inside the folder's own name stays
        // untouched. With "trip" and "trip_1" taken, the second round returns "trip_2".
        const QString candidate = name + QStringLiteral("_%1").arg(i);
        if (!IsValidNameComponent(candidate))
            return QString();
        if (!NameExists(Child(folder, candidate)))
            return candidate;
    }
    return QString();
}

// ---- Running an operation on a list -------------------------------------------------------------

class ListOperation
{
public:
    // Keeps a reference to the options, not a copy, so they must outlive this object.
    ListOperation(const TTB_Shell_OpOptions& options, const QString& caption)
        : fOptions(options)
        , fCaption(caption)
    {
    }

    // Once the callback has said yes the answer sticks and the callback is not asked again.
    // Without that, a stop seen inside a file copy could be lost before the outer loop checks.
    bool AbortRequested()
    {
        if (!fAborted && fOptions.AbortRequested && fOptions.AbortRequested())
            fAborted = true;
        return fAborted;
    }
    bool Aborted() const { return fAborted; }
    void SetAborted() { fAborted = true; }

    // At least 1, so that the percentage never divides by zero.
    void SetTotal(qint64 units) { fTotal = std::max<qint64>(units, 1); }
    void Advance(qint64 units) { AdvanceTo(fDone + units); }
    // Sets an absolute position, which lets Run correct the count after an entry whose items were
    // not all counted. The value is capped at the total for the percentage: 1 of 4 units reports
    // 25, 6 of 4 reports 100.
    void AdvanceTo(qint64 done)
    {
        fDone = done;
        if (fOptions.OnProgress) {
            const int percent = TB_Round(double(std::min(fDone, fTotal)) / double(fTotal) * 100.0);
            fOptions.OnProgress(percent, fCaption);
        }
    }
    // A run that completes its entries has already reported 100 through AdvanceTo; only an aborted
    // one needs this closing report, sent with an empty caption.
    void Finish()
    {
        if (fAborted && fOptions.OnProgress)
            fOptions.OnProgress(100, QString());
    }

    // The callback captures `this`, so the returned options must not outlive the operation. It
    // goes through AbortRequested, so a stop during a copy is remembered for the loops around it.
    CopyOptions ChunkOptions()
    {
        CopyOptions copy;
        copy.abortRequested = [this] { return AbortRequested(); };
        return copy;
    }

    const TTB_Shell_OpOptions& Options() const { return fOptions; }

    // The sticky answers of a name-clash question.
    bool fKeepAll = false;
    // Consulted only after fKeepAll and the unique-name mode. Both flags last for one run, as each
    // run has its own ListOperation.
    bool fSkipAll = false;

private:
    const TTB_Shell_OpOptions& fOptions;
    QString fCaption;
    qint64 fTotal = 1;
    qint64 fDone = 0;
    bool fAborted = false;
};

QString Caption(int id)
{
    return TB_GlobalResStrManager()->GetStr(id);
}

// ---- Copy and move ------------------------------------------------------------------------------

enum class TransferKind : int { Copy, Move };

// What Run learns about one source before anything is transferred. `tree` is filled here for
// copies only; a move walks its folder later, and only if it has to.
struct Entry
{
    QString source; // as given, without a trailing "/"
    QString name;
    EntryKind kind = EntryKind::Missing;
    std::vector<TreeItem> tree; // folders
    int rootListError = 0;
};

// UseName comes with a target path. Skip passes over one entry, while Cancel ends the whole run.
enum class ClashChoice : int { UseName, Skip, Cancel };

class Transfer
{
public:
    Transfer(TransferKind kind, const QString& folder, const TTB_Shell_OpOptions& options)
        : fKind(kind)
        , fFolder(ExcludeTrailingSlash(folder))
        , fOp(options, Caption(kind == TransferKind::Copy ? 3004 : 3003))
    {
    }

    TTB_Shell_OpResult Run(const QStringList& list);

private:
    ClashChoice ResolveName(const Entry& entry, QString& target);
    TTB_Shell_FileResult RunEntry(const Entry& entry);
    ShellResult TransferFile(const Entry& entry, const QString& target);
    ShellResult TransferFolder(const Entry& entry, const QString& target);
    ShellResult CopyTree(const Entry& entry, const QString& target, bool moveFiles);
    QString Title() const
    {
        return fKind == TransferKind::Copy ? TB_CopyFilesTitle(fFolder)
                                           : TB_MoveFilesTitle(fFolder);
    }
    QString Verb() const
    {
        return fKind == TransferKind::Copy ? QStringLiteral("copy") : QStringLiteral("move");
    }

    TransferKind fKind;
    QString fFolder;
    ListOperation fOp;
};

// Works in two passes: classify and count, then transfer. Results keep the order and length of the
// list, and after an abort the entries not reached keep their initial outcome.
TTB_Shell_OpResult Transfer::Run(const QStringList& list)
{
    TTB_Shell_OpResult result;
    result.Files.resize(list.size());
    std::vector<Entry> entries(list.size());
    qint64 units = 0;
    // The destination must be an absolute path to an existing folder. Otherwise nothing is
    // transferred and every entry is reported as failed.
    const bool folderOk
        = !fFolder.isEmpty() && fFolder.startsWith(PathSeparator) && IsFolder(fFolder);
    for (int i = 0; i < list.size(); ++i) {
        Entry& entry = entries[i];
        // The slash has to go before lstat: "link/" would name the folder behind a link, while
        // "link" names the link itself.
        entry.source = ExcludeTrailingSlash(list.at(i));
        entry.name = ExtractFileName(entry.source);
        entry.kind = KindOf(entry.source);
        result.Files[i].Source = list.at(i);
        if (folderOk && entry.kind == EntryKind::Folder && fKind == TransferKind::Copy)
            entry.tree = WalkTree(entry.source, &entry.rootListError);
        // One unit for the entry plus one for each item below it. Copying a folder with 3 items
        // and then one file makes 4 + 1 = 5 units; a moved folder counts as 1, as its tree is not
        // walked here.
        units += 1 + qint64(entry.tree.size());
    }
    fOp.SetTotal(units);

    qint64 unitsDone = 0;
    for (int i = 0; i < list.size(); ++i) {
        TTB_Shell_FileResult& file = result.Files[i];
        if (!folderOk) {
            file.Outcome = fo_Failed;
            // EINVAL stands for a folder that exists but was given as a relative path, ENOENT for
            // one that is not there.
            file.Result = Failure(IsFolder(fFolder) ? EINVAL : ENOENT,
                                  QStringLiteral("Cannot %1 %2 into %3")
                                      .arg(Verb(), Quoted(file.Source), Quoted(fFolder)));
            continue;
        }
        if (fOp.AbortRequested())
            break;
        const TTB_Shell_FileResult done = RunEntry(entries[i]);
        // Source is not taken over, because RunEntry holds it without the trailing slash and the
        // caller should find the path as it was passed in.
        file.Target = done.Target;
        file.Outcome = done.Outcome;
        file.Result = done.Result;
        if (fOp.Aborted())
            break;
        // Brings the count to the exact end of this entry, whatever CopyTree counted on the way.
        // In the 5-unit example the folder's items report 20, 40 and 60 percent, this step 80, and
        // the file after it 100.
        unitsDone += 1 + qint64(entries[i].tree.size());
        fOp.AdvanceTo(unitsDone);
    }
    result.Aborted = fOp.Aborted();
    fOp.Finish();
    return result;
}

// Finds a free path for the entry in the destination and sets `target` only for UseName. The order
// is: the plain name if free, then the unique-name mode or an earlier "yes to all", then an
// earlier "no to all", and only then a question.
ClashChoice Transfer::ResolveName(const Entry& entry, QString& target)
{
    QString wanted;
    // A name that cannot be joined to a path inside the destination is skipped without a question.
    if (!JoinLevelsInsideFolder(fFolder, { entry.name }, &wanted))
        return ClashChoice::Skip;
    if (!NameExists(wanted)) {
        target = wanted;
        return ClashChoice::UseName;
    }
    // Worked out before asking, since the question shows the new name. With no unique name to
    // offer there is nothing to ask, and the entry is skipped.
    const QString unique = UniqueName(fFolder, entry.name, entry.kind == EntryKind::Folder);
    if (unique.isEmpty())
        return ClashChoice::Skip;
    bool keep = fOp.Options().NameClash == ncm_UniqueName || fOp.fKeepAll;
    if (!keep) {
        if (fOp.fSkipAll)
            return ClashChoice::Skip;
        const PromptButton answer = CurrentPrompts().Ask(
            Title(), TB_NameClashText(entry.name, fFolder, unique), PromptIcon::Question,
            PromptButton::Yes | PromptButton::YesToAll | PromptButton::No | PromptButton::NoToAll
                | PromptButton::Cancel,
            PromptButton::Yes);
        switch (answer) {
        case PromptButton::YesToAll:
            fOp.fKeepAll = true;
            keep = true;
            break;
        case PromptButton::Yes:
            keep = true;
            break;
        case PromptButton::NoToAll:
            fOp.fSkipAll = true;
            return ClashChoice::Skip;
        case PromptButton::No:
            return ClashChoice::Skip;
        // Covers Cancel and any other answer, so an unexpected one stops the run and does not
        // create files.
        default:
            return ClashChoice::Cancel;
        }
    }
    target = Child(fFolder, unique);
    return ClashChoice::UseName;
}

// Checks come first, in an order that matters: unusable sources, then a folder going into itself,
// then a move onto its own place. Only after them is a name sought and the transfer tried.
TTB_Shell_FileResult Transfer::RunEntry(const Entry& entry)
{
    TTB_Shell_FileResult file;
    file.Source = entry.source;
    const QString what = QStringLiteral("Cannot %1 %2").arg(Verb(), Quoted(entry.source));
    // Relative sources are refused here too, with the same ENOENT as missing ones.
    if (entry.kind == EntryKind::Missing || entry.name.isEmpty()
        || !entry.source.startsWith(PathSeparator)) {
        file.Outcome = fo_Failed;
        file.Result = Failure(ENOENT, what);
        return file;
    }
    if (entry.kind == EntryKind::Other) {
        file.Outcome = fo_Failed;
        file.Result = ShellResult::Failure(EINVAL, ShellStep::StatSource,
                                           what + QStringLiteral(": not a file or a folder"));
        return file;
    }
    if (entry.kind == EntryKind::Folder) {
        // A folder never goes into itself or below itself (that copy would never end).
        const QString source = QFileInfo(entry.source).canonicalFilePath();
        // Canonical paths resolve links, so a destination reached through a link back into the
        // source is recognised. Putting /a into /a or /a/b is refused; copying /a into its own
        // parent is not, and ends up as a name clash.
        const QString folder = QFileInfo(fFolder).canonicalFilePath();
        if (!source.isEmpty() && !folder.isEmpty()
            && (folder == source || IsInsideFolder(folder, source))) {
            file.Outcome = fo_Failed;
            file.Result = ShellResult::Failure(
                EINVAL, ShellStep::None,
                what + QStringLiteral(" into itself (%1)").arg(Quoted(fFolder)));
            return file;
        }
    }
    // A move of an entry that is already in the folder has nothing to do.
    QString same;
    // Without this test, moving /p/a into /p would find the name taken by the entry itself and
    // rename it as a clash.
    if (fKind == TransferKind::Move && JoinLevelsInsideFolder(fFolder, { entry.name }, &same)
        && SameEntry(same, entry.source)) {
        file.Target = same;
        file.Outcome = fo_Skipped;
        file.Result = ShellResult::Failure(
            EEXIST, ShellStep::None,
            what + QStringLiteral(": it is already in %1").arg(Quoted(fFolder)));
        return file;
    }

    // A name taken between the test and the creation is resolved again, a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt resolves the name anew, so the user may be asked again if the earlier name
        // was taken meanwhile.
        QString target;
        const ClashChoice choice = ResolveName(entry, target);
        if (choice == ClashChoice::Cancel) {
            fOp.SetAborted();
            file.Outcome = fo_NotDone;
            file.Result = ShellResult::Failure(ECANCELED, ShellStep::Abort,
                                               what + QStringLiteral(": cancelled"));
            return file;
        }
        if (choice == ClashChoice::Skip) {
            file.Outcome = fo_Skipped;
            file.Result = Failure(EEXIST, what + QStringLiteral(" into %1").arg(Quoted(fFolder)));
            return file;
        }
        // Recorded before the outcome is known, so a failed result still names the last target
        // tried.
        file.Target = target;
        file.Result = entry.kind == EntryKind::Folder ? TransferFolder(entry, target)
                                                      : TransferFile(entry, target);
        if (file.Result.IsOk()) {
            file.Outcome = fo_Done;
            return file;
        }
        // Only a taken name is worth another attempt, and only while the source still exists and
        // nobody has stopped the run. Any other error is final, and the last result is the one
        // reported.
        if (file.Result.Error() != EEXIST || fOp.Aborted() || !NameExists(entry.source))
            break;
    }
    file.Outcome = fo_Failed;
    return file;
}

ShellResult Transfer::TransferFile(const Entry& entry, const QString& target)
{
    const CopyOptions options = fOp.ChunkOptions();
    if (fKind == TransferKind::Copy)
        return CopyFileNoReplace(entry.source, target, options);
    return MoveFileNoReplace(entry.source, target, options);
}

// A copy uses the tree gathered by Run. A move first tries to move the folder as a whole, and only
// EXDEV, the error for crossing file systems, leads to the item-by-item way.
ShellResult Transfer::TransferFolder(const Entry& entry, const QString& target)
{
    if (fKind == TransferKind::Copy)
        return CopyTree(entry, target, false);
    ShellResult moved = MoveFolderNoReplace(entry.source, target);
    if (moved.IsOk() || moved.Error() != EXDEV)
        return moved;
    // Another file system: file by file, each source removed only after its verified copy.
    Entry walked = entry;
    // Walked only now, as Run does not gather trees for moves. A copy of the entry is filled
    // because the original is const.
    walked.tree = WalkTree(entry.source, &walked.rootListError);
    return CopyTree(walked, target, true);
}

// Copies (or moves file by file) the tree of `entry` into the new folder `target`. Returns the
// first failure met (the rest still runs, unless aborted); the new folder stays with what made it.
ShellResult Transfer::CopyTree(const Entry& entry, const QString& target, bool moveFiles)
{
    const QString what = QStringLiteral("Cannot %1 %2").arg(Verb(), Quoted(entry.source));
    // The top folder is created before anything else; if its name is taken, EEXIST reaches
    // RunEntry with nothing copied yet.
    if (const int e = MakeFolder(target))
        return ShellResult::Failure(
            e, ShellStep::OpenTarget,
            what
                + QStringLiteral(": cannot create %1: %2")
                      .arg(Quoted(target), QString::fromLocal8Bit(std::strerror(e))));
    std::optional<ShellResult> firstFailure;
    // Keeps the first failure and drops later ones, so the report names where the trouble began.
    auto fail = [&](ShellResult r) {
        if (!firstFailure)
            firstFailure = std::move(r);
    };
    if (entry.rootListError)
        fail(Failure(entry.rootListError,
                     QStringLiteral("Cannot read the folder %1").arg(Quoted(entry.source))));

    const CopyOptions chunks = fOp.ChunkOptions();
    QStringList failedFolders; // their content is not tried
    for (const TreeItem& item : entry.tree) {
        if (fOp.AbortRequested()) {
            fail(ShellResult::Failure(ECANCELED, ShellStep::Abort,
                                      what + QStringLiteral(": aborted")));
            break;
        }
        // The separator is part of the prefix, so a failed folder "a" blocks "a/x" but not "ab/x".
        // Without the skip, each item below it would fail in turn for want of a parent.
        const bool underFailed
            = std::any_of(failedFolders.cbegin(), failedFolders.cend(),
                          [&](const QString& f) { return item.rel.startsWith(f + PathSeparator); });
        if (underFailed)
            continue;
        const QString from = Child(entry.source, item.rel);
        const QString to = Child(target, item.rel);
        switch (item.kind) {
        case EntryKind::Folder:
            if (const int e = MakeFolder(to)) {
                fail(ShellResult::Failure(
                    e, ShellStep::OpenTarget,
                    QStringLiteral("Cannot create %1: %2")
                        .arg(Quoted(to), QString::fromLocal8Bit(std::strerror(e)))));
                failedFolders.append(item.rel);
            } else if (item.listError) {
                // The folder was created and stays; the names that could be read follow as items
                // of their own.
                fail(Failure(item.listError,
                             QStringLiteral("Cannot read the folder %1").arg(Quoted(from))));
            }
            break;
        case EntryKind::File: {
            ShellResult r = moveFiles ? MoveFileNoReplace(from, to, chunks)
                                      : CopyFileNoReplace(from, to, chunks);
            if (!r.IsOk())
                fail(std::move(r));
            break;
        }
        default:
            fail(ShellResult::Failure(
                EINVAL, ShellStep::StatSource,
                QStringLiteral("Cannot %1 %2: not a file or a folder").arg(Verb(), Quoted(from))));
            break;
        }
        // An abort inside a file transfer has already been recorded as a failure through `r`, so
        // leaving the loop is enough.
        if (fOp.Aborted())
            break;
        // Moved items are not counted, because this tree was not part of the total set in Run.
        if (!moveFiles)
            fOp.Advance(1);
    }

    // After an abort no source folder is removed, so what was not moved keeps its place.
    if (moveFiles && !fOp.Aborted()) {
        // The emptied source folders go, deepest first; a folder still holding something stays.
        for (auto it = entry.tree.rbegin(); it != entry.tree.rend(); ++it) {
            if (it->kind == EntryKind::Folder) {
                // ENOTEMPTY is passed over here because a file that failed to move has its own
                // failure on record. If something appeared after the walk, removing the top folder
                // below fails and reports it.
                const ShellResult r = RemoveFolder(Child(entry.source, it->rel));
                if (!r.IsOk() && r.Error() != ENOTEMPTY)
                    fail(r);
            }
        }
        ShellResult r = RemoveFolder(entry.source);
        if (!r.IsOk())
            fail(std::move(r));
    }
    if (firstFailure)
        return *firstFailure;
    // Tells the caller that the move was done by copying and not in one step.
    return ShellResult::Success(moveFiles ? MoveMethod::Copied : MoveMethod::None);
}

// ---- Delete and trash ---------------------------------------------------------------------------

TTB_Shell_OpResult DeleteList(const QStringList& list, bool bConfirm, bool bAllowUndo,
                              const TTB_Shell_OpOptions& options)
{
    TTB_Shell_OpResult result;
    result.Files.resize(list.size());
    // Filled before the question, so that a declined run still lists every path.
    for (int i = 0; i < list.size(); ++i)
        result.Files[i].Source = list.at(i);
    // Returns before any question. The empty result counts as a success, since 0 done equals 0
    // files.
    if (list.isEmpty())
        return result;

    if (bConfirm) {
        // The default button follows the risk: Yes for the trash, which can be undone, No for
        // permanent deletion.
        const PromptButton answer = CurrentPrompts().Ask(
            bAllowUndo ? TB_RecycleFilesTitle() : TB_DeleteFilesTitle(),
            TB_DeleteConfirmText(list, bAllowUndo),
            bAllowUndo ? PromptIcon::Question : PromptIcon::Warning, PromptButtonSet::YesNo,
            bAllowUndo ? PromptButton::Yes : PromptButton::No);
        // Any answer but Yes counts as an abort, and no file has been touched.
        if (answer != PromptButton::Yes) {
            result.Aborted = true;
            return result;
        }
    }

    ListOperation op(options, Caption(bAllowUndo ? 3002 : 3001));
    op.SetTotal(list.size());
    for (int i = 0; i < list.size(); ++i) {
        // Looked at between items only; a deletion under way runs to its end. Later entries keep
        // their initial outcome.
        if (op.AbortRequested())
            break;
        TTB_Shell_FileResult& file = result.Files[i];
        const QString path = ExcludeTrailingSlash(list.at(i));
        file.Result = bAllowUndo ? MoveToTrash(path) : DeleteFile(path);
        file.Outcome = file.Result.IsOk() ? fo_Done : fo_Failed;
        op.Advance(1);
    }
    result.Aborted = op.Aborted();
    op.Finish();
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------------------

bool TTB_Shell_OpResult::Succeeded() const
{
    // Skipped entries count against success as well: every file must be fo_Done.
    return !Aborted && Count(fo_Done) == int(Files.size());
}

int TTB_Shell_OpResult::Count(TTB_Shell_FileOutcome outcome) const
{
    return int(std::count_if(Files.begin(), Files.end(), [outcome](const TTB_Shell_FileResult& f) {
        return f.Outcome == outcome;
    }));
}

QStringList TTB_Shell_OpResult::Sources(TTB_Shell_FileOutcome outcome) const
{
    QStringList list;
    for (const TTB_Shell_FileResult& f : Files) {
        if (f.Outcome == outcome)
            list.append(f.Source);
    }
    return list;
}

// Gives paths in the same order as Sources for the same outcome, so the two lists can be paired by
// index. Deletions never set a Target.
QStringList TTB_Shell_OpResult::Targets(TTB_Shell_FileOutcome outcome) const
{
    QStringList list;
    for (const TTB_Shell_FileResult& f : Files) {
        if (f.Outcome == outcome)
            list.append(f.Target);
    }
    return list;
}

// ---------------------------------------------------------------------------------------------
// Titles and questions
// ---------------------------------------------------------------------------------------------

QString TB_DeleteFilesTitle()
{
    return QStringLiteral("Delete Files");
}

QString TB_RecycleFilesTitle()
{
    return QStringLiteral("Send Files To Recycle Bin");
}

QString TB_CopyFilesTitle(const QString& folder)
{
    return QStringLiteral("Copy Files To ") + folder;
}

QString TB_MoveFilesTitle(const QString& folder)
{
    return QStringLiteral("Move Files To ") + folder;
}

// One item is named, several are only counted. A trailing slash is dropped first, because the file
// name after it would be empty.
QString TB_DeleteConfirmText(const QStringList& files, bool bAllowUndo)
{
    if (files.size() == 1) {
        const QString name = Quoted(ExtractFileName(ExcludeTrailingSlash(files.first())));
        return bAllowUndo
            ? QStringLiteral("Do you want to move %1 to the trash?").arg(name)
            : QStringLiteral("Do you want to delete %1 for good? This cannot be undone.").arg(name);
    }
    return bAllowUndo
        ? QStringLiteral("Do you want to move these %1 items to the trash?").arg(files.size())
        : QStringLiteral("Do you want to delete these %1 files for good? This cannot be undone.")
              .arg(files.size());
}

QString TB_NameClashText(const QString& name, const QString& folder, const QString& uniqueName)
{
    // All three texts go in through one arg() call. Chained calls would also replace a "%2" that
    // happens to be part of a folder or file name.
    return QStringLiteral(
               "The folder %1 already holds an item named %2.\n"
               "Do you want to keep both? Yes gives the new one the name %3; No skips it.")
        .arg(Quoted(folder), Quoted(name), Quoted(uniqueName));
}

// ---------------------------------------------------------------------------------------------
// File operations
// ---------------------------------------------------------------------------------------------

QStringList TB_MakeShellFileList(const QStringList& files)
{
    QStringList list;
    TB_FilterExistingFiles(files, list);
    return list;
}

TTB_Shell_OpResult TB_DeleteFiles(const QStringList& shellList, bool bConfirm, bool bAllowUndo,
                                  const TTB_Shell_OpOptions& options)
{
    return DeleteList(shellList, bConfirm, bAllowUndo, options);
}

// Asks no question; a caller that wants one uses TB_DeleteFiles with both flags set.
TTB_Shell_OpResult TB_RecycleFiles(const QStringList& shellList, const TTB_Shell_OpOptions& options)
{
    return DeleteList(shellList, false, true, options);
}

TTB_Shell_OpResult TB_CopyFilesTo(const QStringList& shellList, const QString& folder,
                                  const TTB_Shell_OpOptions& options)
{
    return Transfer(TransferKind::Copy, folder, options).Run(shellList);
}

TTB_Shell_OpResult TB_MoveFilesTo(const QStringList& shellList, const QString& folder,
                                  const TTB_Shell_OpOptions& options)
{
    return Transfer(TransferKind::Move, folder, options).Run(shellList);
}

// A single copy with neither an abort callback nor progress. Unlike TB_CopyFilesTo it does not
// look for another name when the target is taken.
ShellResult TB_CopyFile(const QString& source, const QString& target)
{
    return CopyFileNoReplace(source, target);
}

// ---------------------------------------------------------------------------------------------
// Clipboard
// ---------------------------------------------------------------------------------------------

bool TB_FilesToClipboard(const QStringList& files, bool bCut)
{
    // An empty list leaves the clipboard as it is.
    if (files.isEmpty())
        return false;
    return PutFilesOnClipboard(files, bCut);
}

bool TB_CopyFilesToClipboard(const QStringList& files)
{
    return TB_FilesToClipboard(files, false);
}

bool TB_CutFilesToClipboard(const QStringList& files)
{
    return TB_FilesToClipboard(files, true);
}

// Both outputs are overwritten, whatever they held before.
void TB_GetClipboardFiles(QStringList& files, bool& bIsMove)
{
    const ClipboardFiles read = ReadClipboardFiles();
    files = read.files;
    bIsMove = read.isMove;
}

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------

void TB_FilterExistingFiles(const QStringList& input, QStringList& output)
{
    // The output is cleared before the input is read, so the two must be different lists. The
    // input is walked backwards: a, b, c comes out as c, b, a.
    output.clear();
    for (qsizetype i = input.size() - 1; i >= 0; --i) {
        if (IsExistingFile(input.at(i)))
            output.append(input.at(i));
    }
}

namespace {

// The common loop of the three filters below, with the order and the separate-lists rule of
// TB_FilterExistingFiles.
template<class Test> void FilterLastFirst(const QStringList& input, QStringList& output, Test test)
{
    output.clear();
    for (qsizetype i = input.size() - 1; i >= 0; --i) {
        if (test(input.at(i)))
            output.append(input.at(i));
    }
}

} // namespace

void TB_FilterUrls(const QStringList& input, QStringList& output)
{
    FilterLastFirst(input, output, [](const QString& s) { return TB_IsUrl(s); });
}

void TB_FilterWIAPaths(const QStringList& input, QStringList& output)
{
    FilterLastFirst(input, output, [](const QString& s) { return TB_IsWIAPath(s); });
}

void TB_FilterWPDPaths(const QStringList& input, QStringList& output)
{
    FilterLastFirst(input, output, [](const QString& s) { return TB_IsWPDPath(s); });
}

// Appends to the output without clearing it, so several folders can be gathered into one list.
// Subfolders are not entered.
void TB_ListReadableFiles(QStringList& output, const QString& folder)
{
    if (folder.isEmpty())
        return;
    QStringList names;
    // Gives up only when nothing was read; a listing that broke off midway still contributes its
    // names.
    if (ListNames(folder, names) != 0 && names.isEmpty())
        return;
    const QStringList& readable = TB_ReadableExts();
    for (const QString& name : names) {
        // The extension is tested first because it needs no file system call; only matching names
        // cost an lstat.
        const QString ext = ExtractFileExt(name);
        if (ext.isEmpty() || !TB_TextInArray(ext, readable))
            continue;
        const QString path = Child(folder, name);
        if (KindOf(path) == EntryKind::File)
            output.append(path);
    }
}

// Lists all folders below the given one, each before its content, without the starting folder
// itself. Links to folders are left out, so the walk cannot loop. onEnter is asked before a folder
// is read; a no for the starting folder gives an empty list.
void TB_ListSubFolders(const QString& folder, QStringList& output,
                       const std::function<bool(const QString& folder)>& onEnter)
{
    // An empty path returns before the clearing, so the output keeps what it held.
    if (folder.isEmpty())
        return;
    output.clear();
    if (onEnter && !onEnter(ExcludeTrailingSlash(folder)))
        return;
    struct Level
    {
        QString path;
        QStringList names;
        int next = 0;
    };
    std::vector<Level> stack(1);
    stack.back().path = ExcludeTrailingSlash(folder);
    ListNames(stack.back().path, stack.back().names);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.names.size()) {
            stack.pop_back();
            continue;
        }
        const QString path = Child(level.path, level.names.at(level.next++));
        if (KindOf(path) != EntryKind::Folder)
            continue;
        output.append(path);
        if (onEnter && !onEnter(path))
            continue; // listed, not entered; the listings under way go on
        Level child;
        child.path = path;
        ListNames(path, child.names); // unreadable: listed, not entered
        stack.push_back(std::move(child)); // `level` is not used after this
    }
}

// ---------------------------------------------------------------------------------------------
// Small utilities
// ---------------------------------------------------------------------------------------------

int TB_RectWidth(const QRect& rect)
{
    return rect.right() - rect.left() + 1;
}

int TB_RectHeight(const QRect& rect)
{
    return rect.bottom() - rect.top() + 1;
}

// Moves the right and bottom edges one past the last pixel, for drawing code that excludes them. A
// rectangle from 0 to 9 becomes 0 to 10, so TB_RectWidth of the result is one too many for the
// original.
QRect TB_RectToDrawRect(const QRect& rect)
{
    QRect r = rect;
    r.setRight(rect.right() + 1);
    r.setBottom(rect.bottom() + 1);
    return r;
}

// All four edges belong to the rectangle. With right less than left no point matches.
bool TB_PtInRectIncl(const QPoint& point, const QRect& rect)
{
    return point.x() >= rect.left() && point.x() <= rect.right() && point.y() >= rect.top()
        && point.y() <= rect.bottom();
}

void TB_SortStrings(QStringList& list, bool bDescending)
{
    std::stable_sort(list.begin(), list.end(), [bDescending](const QString& a, const QString& b) {
        int c = QString::localeAwareCompare(a, b);
        // Texts the locale treats as equal are ordered by their character codes, so the result
        // does not depend on the input order.
        if (c == 0)
            c = QString::compare(a, b);
        // Equal texts give false in both directions, as std::stable_sort requires of its
        // comparison.
        return bDescending ? c > 0 : c < 0;
    });
}

bool TB_AddUniqueFolder(QStringList& list, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // Stored with a trailing slash, so "/a" and "/a/" count as one folder. The comparison is
    // case-sensitive and expects the entries already in the list to have the slash too.
    const QString entry = IncludeTrailingSlash(folder);
    if (list.contains(entry))
        return false;
    list.append(entry);
    return true;
}

int TB_PercentOf(int pos, int min, int max)
{
    if (max < min)
        return 0;
    if (max == min)
        return 100;
    // Counts pos as already done: from 0 to 3, position 0 gives 25 and position 3 gives 100.
    // Converting to double first avoids integer overflow on wide ranges. The result is not
    // clamped, so pos has to lie between min and max.
    return TB_Round((double(pos) - min + 1) / (double(max) - min + 1) * 100.0);
}

int TB_CaptionsSettingsCount(const TTB_Thumb_CaptionsSettings& settings)
{
    int count = 0;
    // Relies on the enum values running from 0 without gaps.
    for (int i = 0; i < EnumCount<TTB_Thumb_CaptionsSetting>(); ++i) {
        if (settings.Contains(static_cast<TTB_Thumb_CaptionsSetting>(i)))
            ++count;
    }
    return count;
}

// Blanks around either text are ignored, and case is ignored for ASCII letters only.
bool TB_TextInArray(const QString& text, const QStringList& items)
{
    const QString wanted = text.trimmed();
    return std::any_of(items.begin(), items.end(), [&](const QString& item) {
        return AsciiEqualNoCase(item.trimmed(), wanted);
    });
}

// Takes the day from one value and the time of day from the other. If either cannot be decoded, or
// the parts do not encode, the date comes back unchanged.
TDateTime TB_DateWithTime(TDateTime date, TDateTime time)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    if (!DecodeDate(date, year, month, day) || !DecodeTime(time, hour, minute, second, msec))
        return date;
    return EncodeDateTime(year, month, day, hour, minute, second, msec).value_or(date);
}

// Returns the first match, or -1. Unlike TB_TextInArray it does not trim, so the extension must be
// written as in the table, apart from ASCII case.
int TB_IndexOfFileFormat(const std::vector<TTB_Browser_FileFormat>& formats,
                         const QString& extension)
{
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (AsciiEqualNoCase(formats[i].Extension, extension))
            return int(i);
    }
    return -1;
}

void TB_ClearFileFormat(TTB_Browser_FileFormat& format)
{
    format.Extension.clear();
    format.Description.clear();
    format.IsMultiPicture = false;
    format.IsVideo = false;
    format.ReaderFunction = nullptr;
}

// Builds the full set from the enum's range and subtracts, so an empty set yields every source
// type.
TTB_SourceTypes TB_SourceTypesComplement(const TTB_SourceTypes& types)
{
    TTB_SourceTypes all;
    for (int i = 0; i < EnumCount<TTB_SourceType>(); ++i)
        all.Include(static_cast<TTB_SourceType>(i));
    return all - types;
}

// A null source sets the caller's pointer to null without deleting the list it pointed to, which
// stays the caller's to free. With a source but no target list nothing happens; none is created.
void TB_CopyStrings(const QStringList* source, QStringList*& target)
{
    if (!source) {
        target = nullptr;
        return;
    }
    if (target)
        *target = *source;
}

// Only system colours are resolved to an actual colour; any other value is returned bit for bit.
TColor TB_ColorToRGB(TColor color)
{
    if (!IsSystemTColor(color))
        return color;
    return TColorFromColor(ColorFromTColor(color));
}
