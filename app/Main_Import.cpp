// The import road of the main window: the checks and the selection of what to import, the
// confirmation, the copies (or device moves) into the destination tree, the orientation and the
// rotation marks of the imported copies, the clean-up of the sources, and the closing part that
// runs however the import ends.

#include "Main.h"

#include "CVProgress.h"
#include "CV_ConfirmDLG.h"
#include "CV_FoldersManager.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "MainThread.h"
#include "Numeric.h"
#include "Paths.h"
#include "Prompts.h"
#include "Shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

using Platform::PromptButton;
using Platform::PromptIcon;

namespace {

QString DeviceGoneText()
{
    return QStringLiteral("The camera or device is no longer connected");
}

// Delphi-style search: the 1-based position of `sub` in `text` from the 1-based position
// `from` (0 and 1 search from the start); 0 when not found or `sub` is empty.
int PosFrom(const QString& sub, const QString& text, int from)
{
    if (sub.isEmpty())
        return 0;
    const int start = std::max(from, 1) - 1;
    if (start > text.size())
        return 0;
    const int found = int(text.indexOf(sub, start));
    return found < 0 ? 0 : found + 1;
}

// Esc while an import runs aborts it, whichever widget has the focus.
class ImportEscFilter : public QObject
{
public:
    explicit ImportEscFilter(TCV_MainForm* form)
        : QObject(form)
        , m_form(form)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_form->fCV_Importing
            && !m_form->fCV_ImportAborted) {
            m_form->AbortImport();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TCV_MainForm* m_form;
};

// The thumbs of a list that are in view: a thumb kept in the navigation memory, or hidden by the
// filter, is not offered to the import.
std::vector<TThumbEx*> InView(const std::vector<TThumbEx*>& thumbs)
{
    std::vector<TThumbEx*> shown;
    for (TThumbEx* t : thumbs) {
        if (t && t->Visible())
            shown.push_back(t);
    }
    return shown;
}

} // namespace

QStringList ImportNodeLevels(const TTB_Shell_Tree_Folder_Node& node, bool indent,
                             int maxIndentLevel)
{
    QStringList levels;
    const QStringList& subs = node.node_name_SubStrings;
    if (!indent || subs.isEmpty()) {
        if (!node.node_name.isEmpty())
            levels << node.node_name;
        return levels;
    }
    const QString name = node.node_name.left(255);
    const int m = std::max(maxIndentLevel, 0);
    const int last = std::min(m, int(subs.size()) - 1);
    int p = 0; // 1-based search position in the name
    for (int j = 0; j <= last; ++j) {
        const QString sub = subs[j].left(255);
        if (j < m) {
            if (!sub.isEmpty())
                levels << sub;
            p = PosFrom(sub, name, p) + int(sub.size());
        } else {
            const int f = PosFrom(sub, name, p);
            if (f > 0)
                levels << name.mid(f - 1);
        }
    }
    return levels;
}

// The folder the levels make below the destination, with its trailing separator.
static QString ImportLevelsPath(const QString& destPath, const QStringList& levels)
{
    QString dest = TB_IncludeBackslash(destPath);
    for (const QString& level : levels)
        dest += TB_IncludeBackslash(level);
    return dest;
}

QString ImportNodeDestPath(const QString& destPath, const TTB_Shell_Tree_Folder_Node& node,
                           bool indent, int maxIndentLevel)
{
    return ImportLevelsPath(destPath, ImportNodeLevels(node, indent, maxIndentLevel));
}

int RemoveEmptiedSourceFolders(const QStringList& srcFiles,
                               const QList<Platform::DriveInfo>& drives)
{
    QStringList folders;
    for (const QString& file : srcFiles) {
        const QString folder = TB_ParentFolder(file);
        if (!folder.isEmpty() && !folders.contains(folder))
            folders.append(folder);
    }
    // A sub-folder sorts after its parent: descending order takes it first.
    TB_SortStrings(folders, true);
    int removed = 0;
    for (const QString& folder : std::as_const(folders)) {
        const QString bare = Platform::ExcludeTrailingSlash(folder);
        const QFileInfo info(bare);
        if (!info.isDir() || info.isSymLink() || !TB_IsFolderEmpty(folder)
            || TB_FolderDepth(folder) <= 0 || TB_IsDriveRoot(folder))
            continue;
        const std::optional<Platform::DriveInfo> drive = Platform::DriveOfPath(drives, bare);
        if (!drive || Platform::SamePath(drive->mountPoint, bare))
            continue;
        const bool fixed = drive->kind == Platform::DriveKind::Fixed && !drive->removable
            && !drive->usb && !TB_IsSpecialFolder(folder);
        const bool network = drive->kind == Platform::DriveKind::Network;
        if (!fixed && !network)
            continue; // removable media keep their folders
        if (Platform::RemoveFolder(bare).IsOk())
            ++removed;
    }
    return removed;
}

namespace {

// One line per reason, in the order they first came, each with the number of its files.
QStringList GroupedReasons(const std::vector<TCV_ImportFileNote>& notes)
{
    QStringList reasons;
    QList<int> counts;
    for (const TCV_ImportFileNote& note : notes) {
        const qsizetype at = reasons.indexOf(note.reason);
        if (at < 0) {
            reasons << note.reason;
            counts << 1;
        } else {
            ++counts[at];
        }
    }
    QStringList lines;
    for (qsizetype i = 0; i < reasons.size(); ++i)
        lines << QStringLiteral("  %1 (%2)").arg(reasons[i]).arg(counts[i]);
    return lines;
}

// How many files of a closing message are named one by one.
constexpr int kListedFilesMax = 10;

// The first files of a closing message by name, each with its reason, then how many more.
QStringList NamedFiles(const std::vector<TCV_ImportFileNote>& notes)
{
    QStringList lines;
    const int listed = std::min(int(notes.size()), kListedFilesMax);
    for (int i = 0; i < listed; ++i) {
        const TCV_ImportFileNote& note = notes[size_t(i)];
        lines << (note.reason.isEmpty()
                      ? QStringLiteral("  %1").arg(QDir::toNativeSeparators(note.file))
                      : QStringLiteral("  %1: %2")
                            .arg(QDir::toNativeSeparators(note.file), note.reason));
    }
    if (int(notes.size()) > listed)
        lines << QStringLiteral("  and %1 more.").arg(int(notes.size()) - listed);
    return lines;
}

} // namespace

QString ImportProblemsText(const TCV_ImportOutcome& outcome)
{
    QStringList lines;
    if (outcome.deviceGone)
        lines << QStringLiteral("The camera or device was disconnected: the import ended there. "
                                "The files imported before stay imported.");
    if (outcome.diskFull > 0)
        lines << QStringLiteral("The destination disk is full.");
    if (outcome.skipped > 0) {
        lines << (outcome.skipped == 1
                      ? QStringLiteral("1 file could not be imported.")
                      : QStringLiteral("%1 files could not be imported.").arg(outcome.skipped));
        lines << NamedFiles(outcome.notImported);
    }
    if (outcome.notDeleted > 0)
        lines << (outcome.notDeleted == 1
                      ? QStringLiteral("1 source file was kept and not deleted.")
                      : QStringLiteral("%1 source files were kept and not deleted.")
                            .arg(outcome.notDeleted));
    if (!outcome.keptTag.empty()) {
        const int kept = int(outcome.keptTag.size());
        lines << (kept == 1 ? QStringLiteral("1 picture kept its orientation tag instead of being "
                                             "turned upright:")
                            : QStringLiteral("%1 pictures kept their orientation tag instead of "
                                             "being turned upright:")
                                  .arg(kept));
        lines << NamedFiles(outcome.keptTag);
    }
    if (!outcome.notTurned.empty()) {
        const int kept = int(outcome.notTurned.size());
        lines << (kept == 1 ? QStringLiteral("1 picture was not turned as marked:")
                            : QStringLiteral("%1 pictures were not turned as marked:").arg(kept));
        lines << NamedFiles(outcome.notTurned);
    }
    if (outcome.sourceChanged > 0)
        lines << (outcome.sourceChanged == 1
                      ? QStringLiteral("1 source file was kept because it was replaced or changed "
                                       "after it was copied.")
                      : QStringLiteral("%1 source files were kept because they were replaced or "
                                       "changed after they were copied.")
                            .arg(outcome.sourceChanged));
    if (!outcome.notRead.empty()) {
        const int left = int(outcome.notRead.size());
        lines << (left == 1 ? QStringLiteral("1 file in the imported folders was not taken because "
                                             "its type is not read; it stays where it is:")
                            : QStringLiteral("%1 files in the imported folders were not taken "
                                             "because their type is not read; they stay where "
                                             "they are:")
                                  .arg(left));
        lines << NamedFiles(outcome.notRead);
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- Queries of the import --------------------------------------------------------------------

TTB_Browser_PickCondition TCV_MainForm::GetPickCondition() const
{
    return TCV_Folders_Manager::PickConditionFor(gObserver.get());
}

bool TCV_MainForm::HasFilesToImport() const
{
    if (gObserver && gObserver->Options_TB_ShowCheckBoxes())
        return !InView(ThumbsBrowser1->CheckedThumbs()).empty();
    return ThumbsBrowser1->ThumbsCount() > 0;
}

TCV_ImportSettings TCV_MainForm::TakeImportSettings() const
{
    TCV_ImportSettings s;
    const TCV_Observer* o = gObserver.get();
    if (!o)
        return s;
    s.browseMode = o->BrowseMode();
    s.importMode = o->ImportMode();
    s.destPath = o->DestPath().isEmpty() ? QString() : TB_IncludeBackslash(o->DestPath());
    s.condition = GetPickCondition();
    s.folderRule = o->Params_Folder_RenameFormat();
    s.fileRule = o->Params_Files_RenameFormat();
    s.indent = o->Params_Folder_Indent();
    s.maxIndentLevel = o->Params_Folder_MaxIndentLevel();
    return s;
}

TCV_ImportTarget TCV_MainForm::ImportNodeFolder(TTB_Shell_Tree_Folder_Node& node,
                                                const TCV_ImportSettings& settings) const
{
    return ImportNodeTarget(*ThumbsBrowserShellProcessor1, node, settings);
}

TCV_ImportTarget ImportNodeTarget(const TThumbsBrowserShellProcessor& processor,
                                  TTB_Shell_Tree_Folder_Node& node,
                                  const TCV_ImportSettings& settings)
{
    TCV_ImportTarget target;
    const TTB_Shell_FolderRenameFormat rule
        = TThumbsBrowserShellProcessor::ResolveSeparators(settings.folderRule);
    QString nameProblem;
    QString levelProblem;
    processor.SH_OP_ReturnRenamedFolder_Node(node, false, QString(), rule, &nameProblem,
                                             &levelProblem);
    if (rule.RenameOptions == rfd_Subject) {
        // The subject below the destination; the destination itself without a subject.
        target.levels = ImportNodeLevels(node, false, settings.maxIndentLevel);
        target.problem = nameProblem;
    } else {
        target.levels = ImportNodeLevels(node, settings.indent, settings.maxIndentLevel);
        // Indented folders are made of the pieces: one left out would put the files elsewhere.
        target.problem = settings.indent && levelProblem.size() > 0 ? levelProblem : nameProblem;
    }
    target.folder = ImportLevelsPath(settings.destPath, target.levels);
    return target;
}

std::vector<TCV_ImportFileNote>
TCV_MainForm::UnnamableImportFiles(const TCV_ImportSettings& settings) const
{
    std::vector<TCV_ImportFileNote> notes;
    TCV_Folders_Manager manager;
    manager.AttachedThumbsBrowser = ThumbsBrowser1;
    manager.AttachedThumbsShellProcessor = ThumbsBrowserShellProcessor1;
    TTB_Shell_Tree_Folders_NodeArray nodes;
    manager.CreateFoldersTree(nodes, settings.folderRule, settings.condition);
    const TTB_Shell_FileRenameFormat fileRule
        = TThumbsBrowserShellProcessor::ResolveSeparators(settings.fileRule);
    for (TTB_Shell_Tree_Folder_Node& node : nodes) {
        if (node.FilesCount < 1)
            continue;
        const TCV_ImportTarget target = ImportNodeFolder(node, settings);
        for (int k = 0; k < node.FilesCount; ++k) {
            const TThumbEx* t = ThumbsBrowser1->Thumbat(int(node.Files[size_t(k)].idx));
            if (!t)
                continue;
            QString problem = target.problem;
            if (problem.isEmpty())
                ThumbsBrowserShellProcessor1->SH_OP_ReturnRenamedFile(false, t, target.folder, k,
                                                                      fileRule, false, &problem);
            if (!problem.isEmpty())
                notes.push_back({ t->SourceFileName(), problem });
        }
    }
    return notes;
}

void TCV_MainForm::NotImported(const QString& file, const QString& reason)
{
    ++m_lastImport.skipped;
    m_lastImport.notImported.push_back({ file, reason });
}

int TCV_MainForm::RunModal(QDialog& dialog)
{
    return ExecModal ? ExecModal(dialog) : dialog.exec();
}

QString TCV_MainForm::GetImportPlanText()
{
    TCV_ImportPlan plan;
    const TCV_Observer* o = gObserver.get();
    CountImportTargets(plan.filesToImport, plan.thumbsInAll, plan.folders);
    if (o) {
        const TTB_Shell_FolderRenameFormat folderRule = o->Params_Folder_RenameFormat();
        const TTB_Shell_FileRenameFormat fileRule = o->Params_Files_RenameFormat();
        plan.mode = o->ImportMode();
        plan.destPath = o->DestPath();
        plan.folderRule = folderRule.RenameOptions;
        // The grouping the import uses is the one the folder rule implies.
        plan.pickMode = TB_FolderFormatPickMode(folderRule, folderRule.UseExifDate);
        plan.fileRule = fileRule.RenameOptions;
        plan.folderSample = ThumbsBrowserShellProcessor1->SH_OP_ReturnRenamedFolder_SampleString(
            false, folderRule);
        plan.fileSample
            = ThumbsBrowserShellProcessor1->SH_OP_ReturnRenamedFile_SampleString(false, fileRule);
        const std::vector<TCV_ImportFileNote> unnamable
            = UnnamableImportFiles(TakeImportSettings());
        plan.filesNotNamed = int(unnamable.size());
        plan.namingProblems = GroupedReasons(unnamable);
    }
    return ::GetImportPlanText(plan);
}

bool TCV_MainForm::ConfirmImport()
{
    TCV_ConfirmDLG_form dialog(this);
    dialog.Memo1->setPlainText(GetImportPlanText());
    dialog.Edit1->setText(gObserver ? gObserver->Params_Folder_Subject() : QString());
    if (RunModal(dialog) != QDialog::Accepted)
        return false;
    if (gObserver)
        gObserver->SetParams_Folder_Subject(dialog.Edit1->text());
    return true;
}

void TCV_MainForm::AbortImport()
{
    ThumbsBrowserShellProcessor1->AbortProcess();
    fCV_ImportAborted = true;
    UpdateImportButton();
    Platform::CurrentPrompts().Message(QString(), QStringLiteral("aborted"),
                                       PromptIcon::Information);
}

// ---- The import action ------------------------------------------------------------------------

void TCV_MainForm::Act_DoImportExecute()
{
    // 1. The import button is the abort button while an import runs.
    if (fCV_Importing) {
        AbortImport();
        return;
    }
    if (!gObserver || m_busy.IsBusy())
        return;
    Platform::Prompts& prompts = Platform::CurrentPrompts();

    // 2. The file list may still be growing.
    if (ThumbsBrowser1->BrowsingRecursively() || ThumbsBrowser1->FileScannerRunning()) {
        if (prompts.Ask(QString(),
                        QStringLiteral("The list of the files is not yet complete (loading is "
                                       "still in progress). Do you want to Proceed Anyway?"),
                        PromptIcon::Question, Platform::PromptButtonSet::YesNoCancel)
            != PromptButton::Yes)
            return;
    }

    // 3. Something to import.
    const bool checkBoxes = gObserver->Options_TB_ShowCheckBoxes();
    if (!HasFilesToImport()) {
        if (checkBoxes && !InView(ThumbsBrowser1->SelectedThumbs()).empty()) {
            if (prompts.Ask(QString(),
                            QStringLiteral("There are no Files marked with CheckBoxes for "
                                           "Import. Do you want to Import the Selected Files "
                                           "instead?"),
                            PromptIcon::Question, Platform::PromptButtonSet::OkCancel)
                == PromptButton::Ok) {
                const std::vector<TThumbEx*> selected = InView(ThumbsBrowser1->SelectedThumbs());
                {
                    TThumbsBrowser::UpdateLockGuard lock(ThumbsBrowser1);
                    for (TThumbEx* t : selected)
                        ThumbsBrowser1->CheckThumb(t, true);
                }
                gObserver->GenerateMainEvent(true);
            }
        } else {
            prompts.Message(QString(), QStringLiteral("You did not choose any file to import"),
                            PromptIcon::Information);
        }
        if (!HasFilesToImport())
            return;
    }

    // 4. The selection shows what goes.
    ThumbsBrowser1->DeselectAllThumbs();
    if (checkBoxes) {
        {
            TThumbsBrowser::UpdateLockGuard lock(ThumbsBrowser1);
            const std::vector<TThumbEx*> checked = InView(ThumbsBrowser1->CheckedThumbs());
            for (TThumbEx* t : checked)
                ThumbsBrowser1->SelectThumb(t, true);
        }
        const int first = std::max(ThumbsBrowser1->FirstDisplayedIdx(), 0);
        const int nearest = ThumbsBrowser1->FindNearest(first, IfSelected);
        if (nearest >= 0)
            ThumbsBrowser1->GotoThumbPosition(nearest, false);
    } else {
        ThumbsBrowser1->SelectAllThumbs();
    }

    // 5. The user confirms the plan and the subject.
    if (!ConfirmImport()) {
        ThumbsBrowser1->DeselectAllThumbs();
        return;
    }

    // 6. From here on the import uses only the settings it takes now.
    m_import = TakeImportSettings();
    const QString dest = m_import.destPath;
    const QString destName = QDir::toNativeSeparators(Platform::ExcludeTrailingSlash(dest));
    QString refusal;
    if (dest.isEmpty())
        refusal = QStringLiteral("No destination folder is chosen. Please choose an existing "
                                 "destination folder.");
    else if (!QDir::isAbsolutePath(dest)
             || !QFileInfo(Platform::ExcludeTrailingSlash(dest)).isDir())
        // A destination on a disk that is not mounted must not be made anew elsewhere.
        refusal = QStringLiteral("The destination folder %1 does not exist. Please choose an "
                                 "existing destination folder.")
                      .arg(destName);
    else if (!Platform::CheckFolderWritable(Platform::ExcludeTrailingSlash(dest)).IsOk())
        refusal = QStringLiteral("The destination folder %1 cannot be written. Please choose a "
                                 "destination folder you can write to.")
                      .arg(destName);
    if (!refusal.isEmpty()) {
        m_lastImport = TCV_ImportOutcome {};
        m_lastImport.refused = true;
        prompts.Message(QString(), refusal, PromptIcon::Error);
        ThumbsBrowser1->DeselectAllThumbs();
        return;
    }
    RunImport();
}

void TCV_MainForm::RunImport()
{
    auto busy = std::make_unique<BusyGate::Scope>(m_busy);
    ThumbsBrowser1->StopBrowsing();
    fCV_Importing = true;
    fCV_ImportAborted = false;
    m_lastImport = TCV_ImportOutcome {};
    UpdateImportButton();
    // The import's own file operations are no change for the view: reports are dropped until
    // the closing part, on every way out.
    auto monitorLock = std::make_unique<TThumbsBrowser::FolderMonitorLockGuard>(ThumbsBrowser1);
    auto* escFilter = new ImportEscFilter(this);
    QCoreApplication::instance()->installEventFilter(escFilter);

    // The processor names by the rules taken for this import.
    ThumbsBrowserShellProcessor1->SetDefaultFormat_RenameFile(m_import.fileRule);
    ThumbsBrowserShellProcessor1->SetDefaultFormat_RenameFolder(m_import.folderRule);
    ThumbsBrowserShellProcessor1->SetAborted(false);
    ThumbsBrowserShellProcessor1->OnCreatedFolder = [this](QObject*, const QString& folder) {
        if (fCV_Importing)
            fCV_UndoContainer.AddCreatedFolder(folder);
    };
    // A batch of copies being written shows its progress and lets Esc through between files.
    ThumbsBrowserShellProcessor1->OnWriteProgress
        = [this](QObject* sender, int percent, const QString& caption) {
              Handle_ProcessProgress(sender, percent, caption);
          };

    // One progress window for all the steps below: the 100 that ends a step (or one folder's
    // copies) leaves it open for the next; it goes before the closing messages.
    m_progressKeptOpen = true;
    bool failed = false;
    QString failure;
    bool thumbsRemoved = false; // the moved thumbs left the view
    try {
        // 7.
        ClearUndoContainer();
        EnsureExifInfos();
        if (!fCV_ImportAborted) {
            // 8. Destination folders and files.
            // The tree the plan promised, for the rule and condition taken now.
            const TTB_Shell_FolderRenameFormat& rule = m_import.folderRule;
            const bool subjectOnly = rule.RenameOptions == rfd_Subject;
            TCV_Folders_Manager manager;
            manager.AttachedThumbsBrowser = ThumbsBrowser1;
            manager.AttachedThumbsShellProcessor = ThumbsBrowserShellProcessor1;
            TTB_Shell_Tree_Folders_NodeArray nodes;
            manager.CreateFoldersTree(nodes, rule, m_import.condition);
            // Each node's own thumbs, taken before any copy re-points a thumb.
            std::vector<std::vector<QUuid>> nodeThumbs(nodes.size());
            for (size_t i = 0; i < nodes.size(); ++i) {
                for (int k = 0; k < nodes[i].FilesCount; ++k) {
                    if (const TThumbEx* t = ThumbsBrowser1->Thumbat(int(nodes[i].Files[k].idx)))
                        nodeThumbs[i].push_back(t->UniqueID());
                }
            }
            const int n = int(nodes.size());
            // Each node's folder, checked when its first copy is about to be written: a folder
            // the rules cannot make is never replaced by another one, and a destination whose
            // disk went away meanwhile is not made anew elsewhere.
            const auto folderProblem = [&](const TCV_ImportTarget& target) {
                const QString& folder = target.folder;
                const bool inside = Platform::SamePath(folder, m_import.destPath)
                    || TThumbsBrowserShellProcessor::SH_IsTargetInsideFolder(folder,
                                                                             m_import.destPath);
                QString problem = target.problem;
                if (problem.isEmpty() && !inside)
                    problem = QStringLiteral("The folder %1 lies outside the destination folder")
                                  .arg(QDir::toNativeSeparators(folder));
                if (problem.isEmpty()
                    && !QFileInfo(Platform::ExcludeTrailingSlash(m_import.destPath)).isDir())
                    problem = QStringLiteral("The destination folder is no longer there");
                return problem;
            };
            const bool fromDevice = m_import.importMode == imMOVE
                && (m_import.browseMode == bmWIA || m_import.browseMode == bmWPD);
            if (fromDevice) {
                for (int i = 0; i < n; ++i) {
                    if (fCV_ImportAborted) {
                        Handle_ProcessProgress(this, 100, QString());
                        break;
                    }
                    TTB_Shell_Tree_Folder_Node& node = nodes[size_t(i)];
                    if (node.FilesCount < 1)
                        continue;
                    const TCV_ImportTarget target = ImportNodeFolder(node, m_import);
                    if (!subjectOnly)
                        ThumbsBrowserShellProcessor1->Compare_Date = node.node_info.Date_Used;
                    const QString problem
                        = m_lastImport.deviceGone ? DeviceGoneText() : folderProblem(target);
                    if (problem.isEmpty()) {
                        if (!ImportMoveFromDevice(target.folder))
                            m_lastImport.deviceGone = true;
                    } else {
                        for (const QUuid& id : nodeThumbs[size_t(i)]) {
                            const TThumbEx* t = ThumbsBrowserShellProcessor1->ThumbByUniqueID(id);
                            NotImported(t ? t->SourceFileName() : QString(), problem);
                        }
                    }
                    if (!subjectOnly)
                        Handle_ProcessProgress(this, TB_Round((i + 1) * 100.0 / n),
                                               QStringLiteral("Copying Files.."));
                }
            } else {
                // All nodes' copies in one run: its durable batches span the folders, and each
                // node is told in order as a run of its own would be.
                struct NodeCopy
                {
                    QStringList files; // the sources as they were before any copy
                    QString problem;
                    int why = 0; // errno of a folder that could not be made
                };
                // Counts one node's copies into the outcome; with a problem none was written.
                const auto countNode
                    = [this](const NodeCopy& state,
                             const TThumbsBrowserShellProcessor::TTB_Shell_EntryReports& reports) {
                          if (!state.problem.isEmpty()) {
                              for (const QString& file : state.files)
                                  NotImported(file, state.problem);
                              if (state.why == ENOSPC || state.why == EDQUOT)
                                  m_lastImport.diskFull += int(state.files.size());
                              return;
                          }
                          for (size_t k = 0; k < reports.size(); ++k) {
                              const auto& r = reports[k];
                              if (r.ErrorCode == TB_DeviceGoneError)
                                  m_lastImport.deviceGone = true;
                              const QString file = k < size_t(state.files.size())
                                  ? state.files[qsizetype(k)]
                                  : r.Source;
                              switch (r.Outcome) {
                              case TThumbsBrowserShellProcessor::eo_Done:
                              case TThumbsBrowserShellProcessor::eo_Copied:
                                  ++m_lastImport.imported;
                                  break;
                              case TThumbsBrowserShellProcessor::eo_Failed:
                              case TThumbsBrowserShellProcessor::eo_Skipped:
                                  NotImported(file,
                                              !r.Error.isEmpty() ? r.Error
                                                                 : QStringLiteral("Not copied"));
                                  if (r.ErrorCode == ENOSPC || r.ErrorCode == EDQUOT)
                                      ++m_lastImport.diskFull;
                                  break;
                              case TThumbsBrowserShellProcessor::eo_NotDone:
                                  break; // the import was aborted before it
                              }
                          }
                      };
                std::vector<NodeCopy> states(nodes.size());
                std::vector<TThumbsBrowserShellProcessor::TTB_Shell_CopyGroup> groups;
                for (int i = 0; i < n; ++i) {
                    TTB_Shell_Tree_Folder_Node& node = nodes[size_t(i)];
                    if (node.FilesCount < 1 || nodeThumbs[size_t(i)].empty())
                        continue;
                    TThumbsBrowserShellProcessor::TTB_Shell_CopyGroup group;
                    group.thumbs = nodeThumbs[size_t(i)];
                    const TCV_ImportTarget target = ImportNodeFolder(node, m_import);
                    group.tofolder = target.folder;
                    group.Prepare = [&, i, target](QStringList& made) {
                        if (!subjectOnly)
                            ThumbsBrowserShellProcessor1->Compare_Date
                                = nodes[size_t(i)].node_info.Date_Used;
                        NodeCopy& st = states[size_t(i)];
                        for (const QUuid& id : nodeThumbs[size_t(i)]) {
                            const TThumbEx* t = ThumbsBrowserShellProcessor1->ThumbByUniqueID(id);
                            st.files << (t ? t->SourceFileName() : QString());
                        }
                        // A device that went away ends the import: the rest stays on it.
                        st.problem
                            = m_lastImport.deviceGone ? DeviceGoneText() : folderProblem(target);
                        if (!st.problem.isEmpty())
                            return false;
                        // Every level made now is the import's own, for the undo to remove
                        // (the destination itself exists, so all of them lie below it).
                        errno = 0; // not every refusal of the folder maker sets it
                        if (Platform::MakeFolderLevels(target.folder, &made))
                            return true;
                        st.why = errno;
                        st.problem = QStringLiteral("The folder %1 could not be created")
                                         .arg(QDir::toNativeSeparators(
                                             Platform::ExcludeTrailingSlash(target.folder)));
                        return false;
                    };
                    group.Opened = [this](const QStringList& made) {
                        for (const QString& f : made)
                            fCV_UndoContainer.AddCreatedFolder(f);
                    };
                    group.Closed
                        = [&,
                           i](const TThumbsBrowserShellProcessor::TTB_Shell_EntryReports& reports) {
                              countNode(states[size_t(i)], reports);
                              if (!subjectOnly)
                                  Handle_ProcessProgress(this, TB_Round((i + 1) * 100.0 / n),
                                                         QStringLiteral("Copying Files.."));
                          };
                    groups.push_back(std::move(group));
                }
                ThumbsBrowserShellProcessor1->SH_OP_CopyRename_Groups(
                    true, m_import.fileRule, m_import.folderRule,
                    m_import.folderRule.AddFileTypeFolder, true, groups, true);
                if (fCV_ImportAborted)
                    Handle_ProcessProgress(this, 100, QString());
            }

            // Folders made for files that then failed (or were never reached) are left empty:
            // they go.
            if (m_lastImport.skipped > 0 || fCV_ImportAborted)
                RemoveCreatedFolders(fCV_UndoContainer.dstPaths);

            // 9. The imported copies upright, then turned as marked.
            if (!fCV_ImportAborted) {
                // A picture that cannot be turned without loss keeps its tag, which still shows
                // it upright; the user is told how many did and why.
                // Undoing a move gives back each picture as the camera wrote it: what a turn
                // changes is kept first.
                const bool keepOriginals
                    = m_import.browseMode == bmPC && m_import.importMode == imMOVE;
                const QStringList& copies = fCV_UndoContainer.dstnames;
                if (keepOriginals) {
                    for (qsizetype k = 0; k < copies.size(); ++k) {
                        const TThumbEx* t = ThumbsBrowser1->Thumbat(copies[k]);
                        if (t && t->SourceExif_Orientation() > 1)
                            fCV_UndoContainer.KeepUprightOriginal(k, t->SourceExif_Orientation());
                    }
                }
                const TThumbsBrowserShellProcessor::TTB_Shell_EntryReports upright
                    = ThumbsBrowserShellProcessor1->SH_OP_CorrectImageOrientation_List(copies,
                                                                                       true);
                for (size_t k = 0; k < upright.size(); ++k) {
                    const auto& r = upright[k];
                    if (r.Outcome == TThumbsBrowserShellProcessor::eo_Failed)
                        m_lastImport.keptTag.push_back({ r.Source, r.Error });
                    if (keepOriginals && r.Outcome != TThumbsBrowserShellProcessor::eo_Done)
                        fCV_UndoContainer.ForgetUprightOriginal(qsizetype(k));
                }
                std::vector<QUuid> rotated;
                std::vector<qsizetype> rotatedCopies; // the index of each in the record
                for (qsizetype k = 0; k < copies.size(); ++k) {
                    const TThumbEx* t = ThumbsBrowser1->Thumbat(copies[k]);
                    if (t && t->RotateMode() != TRmNone) {
                        rotated.push_back(t->UniqueID());
                        rotatedCopies.push_back(k);
                    }
                }
                if (!rotated.empty()) {
                    const TThumbsBrowserShellProcessor::TTB_Shell_EntryReports turns
                        = ThumbsBrowserShellProcessor1->SH_OP_Rotate_List(rotated, true, true);
                    for (size_t j = 0; j < turns.size(); ++j) {
                        const auto& r = turns[j];
                        if (r.Outcome == TThumbsBrowserShellProcessor::eo_Failed)
                            m_lastImport.notTurned.push_back({ r.Source, r.Error });
                        // Only a picture turned as marked is past turning back; one whose turn
                        // failed or was given up is still as it was turned upright.
                        if (r.Outcome == TThumbsBrowserShellProcessor::eo_Done
                            && j < rotatedCopies.size())
                            fCV_UndoContainer.LoseUprightOriginal(rotatedCopies[j]);
                    }
                }
            }
            fCV_UndoContainer.RecordFinalSizes();

            // 10. The sources.
            switch (m_import.browseMode) {
            case bmWIA:
            case bmWPD:
                if (m_import.importMode == imCOPY) {
                    if (m_import.browseMode == bmWIA)
                        RestoreThumbs_WIA();
                    else
                        RestoreThumbs_WPD();
                } else {
                    ThumbsBrowser1->Remove_Files(fCV_UndoContainer.dstnames);
                    thumbsRemoved = true;
                }
                ClearUndoContainer();
                break;
            case bmPC:
                if (m_import.importMode == imCOPY || fCV_ImportAborted) {
                    RestoreThumbs_PC();
                } else {
                    DeleteMovedSources();
                    NoteUnreadFilesLeft();
                    ThumbsBrowser1->Remove_Files(fCV_UndoContainer.dstnames);
                    thumbsRemoved = true;
                }
                break;
            }
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failed = true;
    }
    m_progressKeptOpen = false;
    if (IsProgressShown())
        ShowProgress(100, QString());
    // The closing messages are the user's to dismiss: from here on Esc closes a box, and a
    // finished import stays finished.
    QCoreApplication::instance()->removeEventFilter(escFilter);
    escFilter->deleteLater();

    // 11. Tell what went wrong, then offer the undo or show the result.
    if (failed) {
        Platform::CurrentPrompts().Message(
            QString(), failure.isEmpty() ? QStringLiteral("The import failed.") : failure,
            PromptIcon::Error);
    } else {
        const QString problems = ImportProblemsText(m_lastImport);
        if (!problems.isEmpty())
            Platform::CurrentPrompts().Message(QString(), problems, PromptIcon::Warning);
        if (fCV_ImportAborted && !fCV_UndoContainer.IsEmpty())
            ShowUndoDialog();
        else if (ShowFolder)
            ShowFolder(m_import.destPath);
    }

    // 12. Closing part.
    ThumbsBrowserShellProcessor1->OnCreatedFolder = nullptr;
    ThumbsBrowserShellProcessor1->OnWriteProgress = nullptr;
    monitorLock.reset();
    fCV_Importing = false;
    fCV_ImportAborted = false;
    if (IsProgressShown())
        ShowProgress(100, QString());
    UpdateImportButton();
    UpdateUndoButton();
    gObserver->SetLastImportDateTime(gStartDate);
    BrowseSource(false, 1, false);
    // Hand-overs and typed edits that waited run now, after the view was refreshed.
    busy.reset();
    UpdateUndoButton();
    // The moved thumbs are gone: the status line and the preview show what is left.
    if (thumbsRemoved && gObserver) {
        gObserver->GenerateMainEvent(false);
        gObserver->GenerateThumbsChangeEvent();
    }
}

namespace {

// The parameters of files read on a thread of its own, in order; the import takes each as it
// comes. The reader may outlive the import (a file whose reader hangs): it shares this state,
// and a stop asked for ends it after the file in hand.
struct ExifInfoReads
{
    QStringList files;
    std::vector<TTB_IOParams> params; // [0, done) are read
    std::mutex lock;
    std::condition_variable readOne;
    int done = 0;
    std::atomic<bool> stop { false };
};

void StartExifInfoReads(const std::shared_ptr<ExifInfoReads>& reads)
{
    std::thread([reads, ticket = Platform::ThreadRegistry::Instance().Register()]() mutable {
        for (int i = 0; i < int(reads->files.size()) && !reads->stop.load(); ++i) {
            TTB_IOParams params;
            try {
                TB_ReadIOParams(reads->files[i], params);
            } catch (...) {
                // A file that cannot be read keeps the parameters it has: none.
            }
            std::lock_guard guard(reads->lock);
            reads->params[size_t(i)] = std::move(params);
            reads->done = i + 1;
            reads->readOne.notify_all();
        }
        ticket.Release();
    }).detach();
}

} // namespace

void TCV_MainForm::EnsureExifInfos()
{
    if (m_import.browseMode != bmPC)
        return;
    std::vector<TThumbEx*> thumbs;
    {
        TThumbsBrowser::UpdateLockGuard lock(ThumbsBrowser1);
        ThumbsBrowser1->GetThumbsList(&thumbs, {}, m_import.condition, false);
    }
    const int count = int(thumbs.size());
    // The files not read by the browse yet. They are read on a thread of their own while the
    // progress serves the window: the import never waits on a reader (a thumbnail read stuck in
    // a damaged file may still hold the metadata library), and Esc aborts it meanwhile.
    auto reads = std::make_shared<ExifInfoReads>();
    std::vector<QUuid> ids;
    for (const TThumbEx* t : thumbs) {
        if (!t->SourceHasIOParams_Basic()
            && TB_IsExifFormatExt(QString(QLatin1Char('.')
                                          + TB_GetFileExtNoDot(t->SourceFileName(), false)))) {
            ids.push_back(t->UniqueID());
            reads->files << t->SourceFileName();
        }
    }
    const int toRead = int(ids.size());
    if (toRead == 0) {
        if (count > 0)
            Handle_ProcessProgress(this, 100, QStringLiteral("Ensuring Exif Infos"));
        return;
    }
    // A file whose read does not end within the time limit is given up: it keeps no parameters
    // (the import files it by its file date and turns nothing), its reader is left to end by
    // itself, and a new reader takes the files after it.
    const QStringList files = reads->files;
    const auto limit = ThumbsBrowserShellProcessor1->TurnTimeLimit;
    int first = 0; // the index in `ids` of the reader's first file
    auto progressAt = std::chrono::steady_clock::now();
    const auto startReader = [&](int from) {
        reads = std::make_shared<ExifInfoReads>();
        reads->files = files.mid(from);
        reads->params.resize(size_t(toRead - from));
        first = from;
        progressAt = std::chrono::steady_clock::now();
        StartExifInfoReads(reads);
    };
    startReader(0);
    int applied = 0;
    while (applied < toRead && !fCV_ImportAborted) {
        int done = 0;
        {
            std::unique_lock lock(reads->lock);
            reads->readOne.wait_for(lock, std::chrono::milliseconds(50),
                                    [&] { return first + reads->done > applied; });
            done = first + reads->done;
        }
        if (done > applied)
            progressAt = std::chrono::steady_clock::now();
        // Looked up again: the progress pumps events.
        for (; applied < done; ++applied) {
            if (TThumbEx* t = ThumbsBrowserShellProcessor1->ThumbByUniqueID(ids[size_t(applied)]))
                t->TakeParamsFromSourceFile(reads->params[size_t(applied - first)]);
        }
        if (applied < toRead && std::chrono::steady_clock::now() - progressAt >= limit) {
            reads->stop.store(true);
            ++applied;
            if (applied < toRead)
                startReader(applied);
        }
        Handle_ProcessProgress(this, TB_Round(applied * 100.0 / toRead),
                               QStringLiteral("Ensuring Exif Infos"));
    }
    reads->stop.store(true);
}

bool TCV_MainForm::ImportMoveFromDevice(const QString& dest)
{
    if (!Platform::MakeFolderLevels(dest)) {
        // Nothing was moved: the node's items stay on the device and are told.
        const std::vector<TThumbEx*> thumbs = ThumbsBrowserShellProcessor1->SH_OP_GetThumbList(
            TB_FolderFormatPickMode(m_import.folderRule, m_import.folderRule.UseExifDate),
            m_import.condition);
        for (const TThumbEx* t : thumbs)
            NotImported(t->SourceFileName(),
                        QStringLiteral("The folder %1 could not be created")
                            .arg(QDir::toNativeSeparators(Platform::ExcludeTrailingSlash(dest))));
        return true;
    }
    const TThumbsBrowserShellProcessor::TTB_Shell_EntryReports reports
        = ThumbsBrowserShellProcessor1->SH_OP_Rename(
            true, m_import.fileRule, m_import.folderRule, dest,
            m_import.folderRule.AddFileTypeFolder,
            TB_FolderFormatPickMode(m_import.folderRule, m_import.folderRule.UseExifDate),
            m_import.condition);
    bool deviceThere = true;
    for (const auto& r : reports) {
        if (r.Outcome == TThumbsBrowserShellProcessor::eo_Done
            || r.Outcome == TThumbsBrowserShellProcessor::eo_Copied) {
            ++m_lastImport.imported;
        } else if (r.Outcome == TThumbsBrowserShellProcessor::eo_Failed) {
            NotImported(r.Source, r.Error.isEmpty() ? QStringLiteral("Not moved") : r.Error);
            if (r.ErrorCode == ENOSPC || r.ErrorCode == EDQUOT)
                ++m_lastImport.diskFull;
            if (r.ErrorCode == TB_DeviceGoneError)
                deviceThere = false;
        }
    }
    return deviceThere;
}

void TCV_MainForm::DeleteMovedSources()
{
    // The record holds only copies the copy itself verified (the rename event comes after the
    // verified, synced copy); a source goes when that copy is still there as a file, and only
    // while the source is still the file that was copied: one replaced or changed since stays.
    // Every later change of a copy is an atomic rewrite, so a copy that exists is whole.
    const TCV_FileParamsList& src = fCV_UndoContainer.srcFiles;
    for (int k = 0; k < src.Count() && k < int(fCV_UndoContainer.dstnames.size()); ++k) {
        const QString& dst = fCV_UndoContainer.dstnames[k];
        const TCV_FileParams& source = *src.GetList()[size_t(k)];
        if (!QFileInfo(dst).isFile() || Platform::SamePath(dst, source.FileName)) {
            if (QFileInfo::exists(source.FileName))
                ++m_lastImport.notDeleted;
            continue;
        }
        const Platform::ShellResult deleted
            = Platform::DeleteFileIfUnchanged(source.FileName, source.SourceIdentity);
        if (deleted.IsOk() || deleted.Error() == ENOENT)
            continue;
        if (deleted.Step() == Platform::ShellStep::Verify)
            ++m_lastImport.sourceChanged;
        else
            ++m_lastImport.notDeleted;
    }
    QStringList recorded;
    for (int k = 0; k < src.Count(); ++k)
        recorded.append(src.GetFileName(k));
    m_lastImport.foldersRemoved
        = RemoveEmptiedSourceFolders(recorded, ListDrives ? ListDrives() : Platform::ListDrives());
}

void TCV_MainForm::NoteUnreadFilesLeft()
{
    // A card emptied by a move is formatted next: what the move left there is told by name.
    QStringList folders;
    const TCV_FileParamsList& src = fCV_UndoContainer.srcFiles;
    for (int k = 0; k < src.Count(); ++k) {
        const QString folder = TB_ParentFolder(src.GetFileName(k));
        if (!folder.isEmpty() && !folders.contains(folder))
            folders.append(folder);
    }
    for (const QString& folder : std::as_const(folders)) {
        // Hidden files are the system's own (a desktop's folder settings, resource forks).
        const QFileInfoList entries
            = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const QString file = entry.absoluteFilePath();
            // A file of a type that is read but was left (not checked, filtered out) is the
            // user's choice; one that is listed, whatever its type, was offered.
            if (ThumbsBrowser1->IsFileExtSupported_Read(Platform::ExtractFileExt(entry.fileName()))
                || ThumbsBrowser1->Thumbat(file))
                continue;
            m_lastImport.notRead.push_back({ file, QString() });
        }
    }
}

void TCV_MainForm::RestoreThumbs(const std::function<void(TThumbEx* thumb, int k)>& restore)
{
    const TCV_FileContainer& c = fCV_UndoContainer;
    if (c.srcFiles.Count() != int(c.dstnames.size()))
        return;
    TThumbsBrowser::UpdateLockGuard lock(ThumbsBrowser1);
    for (int k = 0; k < c.srcFiles.Count(); ++k) {
        if (TThumbEx* t = ThumbsBrowser1->Thumbat(c.dstnames[k]))
            restore(t, k);
    }
}

void TCV_MainForm::RestoreThumbs_PC()
{
    RestoreThumbs([this](TThumbEx* t, int k) {
        const TCV_FileParams& source = *fCV_UndoContainer.srcFiles.GetList()[size_t(k)];
        t->SetSourceFileName(source.FileName);
        t->SetSourceExif_Orientation(source.Exif_Orientation);
        t->RefreshCaptions();
    });
}

void TCV_MainForm::RestoreThumbs_WIA()
{
    RestoreThumbs([this](TThumbEx* t, int k) {
        if (t->SourceType() == st_WIA)
            return;
        t->SetSourceFileName(fCV_UndoContainer.srcFiles.GetFileName(k));
        t->SetSourceType(st_WIA);
        t->RefreshCaptions();
    });
}

void TCV_MainForm::RestoreThumbs_WPD()
{
    RestoreThumbs([this](TThumbEx* t, int k) {
        if (t->SourceType() == st_WPDFile || t->SourceType() == st_WPDFolder)
            return;
        t->SetSourceFileName(fCV_UndoContainer.srcFiles.GetFileName(k));
        t->SetSourceType(t->AttachedWPDInfo().Rcd.ObjectType == 1 ? st_WPDFolder : st_WPDFile);
        t->RefreshCaptions();
    });
}
