// The main window's side of the import preview: where it is shown (docked in the preview panel or
// in a window of its own), the commands that open, close and toggle it, the tree of the folders
// and files the import would make (named by the same routine as the import's), the clicks
// between the view and the tree, and the commands on the thumbs under a node.

#include "Main.h"

#include "CVProgress.h"
#include "CV_FoldersManager.h"
#include "CV_GlobalObjects.h"
#include "CV_ImportOptionsFrame.h"
#include "CV_ImportPreviewFrame.h"
#include "CV_OptionsDLG.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "Paths.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <vector>

namespace {

// Every thumb id of the file nodes below `node`, in tree order.
void CollectThumbIds(const QTreeWidgetItem* node, std::vector<QUuid>& ids)
{
    for (int i = 0; i < node->childCount(); ++i) {
        const QTreeWidgetItem* child = node->child(i);
        if (child->data(0, PreviewRole_Kind).toInt() == pnk_File)
            ids.push_back(child->data(0, PreviewRole_Thumb).toUuid());
        else
            CollectThumbIds(child, ids);
    }
}

} // namespace

void TCV_MainForm::BuildPreviewActions()
{
    auto make = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    Act_OpenImportPreview = make("Act_OpenImportPreview", QStringLiteral("Open Preview"));
    connect(Act_OpenImportPreview, &QAction::triggered, this, [this] {
        OpenImportPreview();
        UpdateStatusText();
    });
    Act_CloseImportPreview = make("Act_CloseImportPreview", QStringLiteral("Close Preview"));
    connect(Act_CloseImportPreview, &QAction::triggered, this, [this] { CloseImportPreview(); });
    Act_Toggle_ImportPreview = make("Act_Toggle_ImportPreview", QStringLiteral("Show Preview"));
    connect(Act_Toggle_ImportPreview, &QAction::triggered, this, [this] {
        if (gObserver && gObserver->EnvStatus_ShowPreview())
            Act_CloseImportPreview->trigger();
        else
            Act_OpenImportPreview->trigger();
    });
    Act_OpenOptions = make("Act_OpenOptions", QStringLiteral("Show Import Settings"));
    connect(Act_OpenOptions, &QAction::triggered, this, [this] { Act_OpenOptionsExecute(); });
    connect(Button_Preview, &QToolButton::clicked, Act_Toggle_ImportPreview, &QAction::trigger);
    connect(MenuItem_ShowPreview, &QAction::triggered, Act_Toggle_ImportPreview, &QAction::trigger);
    MenuItem_ShowPreview->setEnabled(true);
    Panel_PreviewFrame->setFeatures(QDockWidget::DockWidgetMovable
                                    | QDockWidget::DockWidgetFloatable);

    PopupMenu_Preview = new QMenu(this);
    PopupMenu_Preview->setObjectName(QStringLiteral("PopupMenu_Preview"));
    MenuItem_PreviewChooseDest
        = PopupMenu_Preview->addAction(QStringLiteral("Choose Destination Folder.."));
    connect(MenuItem_PreviewChooseDest, &QAction::triggered, this,
            [this] { Act_ChooseDestPathExecute(); });
    PopupMenu_Preview->addAction(Act_OpenOptions);
    MenuItem_PreviewShowSettings = Act_OpenOptions;
    PopupMenu_Preview->addSeparator();
    MenuItem_PreviewExpandAll = PopupMenu_Preview->addAction(QStringLiteral("Expand All"));
    connect(MenuItem_PreviewExpandAll, &QAction::triggered, this, [] {
        if (gImportPreviewFrame)
            gImportPreviewFrame->ExpandAll();
    });
    MenuItem_PreviewCollapseAll = PopupMenu_Preview->addAction(QStringLiteral("Collapse All"));
    connect(MenuItem_PreviewCollapseAll, &QAction::triggered, this, [] {
        if (gImportPreviewFrame)
            gImportPreviewFrame->CollapseAll();
    });
    PopupMenu_Preview->addSeparator();
    MenuItem_PreviewUncheck
        = PopupMenu_Preview->addAction(QStringLiteral("Uncheck All Thumbnails under this node"));
    connect(MenuItem_PreviewUncheck, &QAction::triggered, this,
            [this] { PreviewNodeCommand(pno_Uncheck); });
    MenuItem_PreviewClear
        = PopupMenu_Preview->addAction(QStringLiteral("Clear All Thumbnails under this node"));
    connect(MenuItem_PreviewClear, &QAction::triggered, this,
            [this] { PreviewNodeCommand(pno_Remove); });
    MenuItem_PreviewSelect
        = PopupMenu_Preview->addAction(QStringLiteral("Select All Thumbnails under this node"));
    connect(MenuItem_PreviewSelect, &QAction::triggered, this,
            [this] { PreviewNodeCommand(pno_Select); });
    connect(PopupMenu_Preview, &QMenu::aboutToShow, this, [this] { PopupMenu_PreviewPopup(); });

    Timer_PreviewFocus = new QTimer(this);
    Timer_PreviewFocus->setObjectName(QStringLiteral("Timer_PreviewFocus"));
    Timer_PreviewFocus->setSingleShot(true);
    Timer_PreviewFocus->setInterval(501);
    connect(Timer_PreviewFocus, &QTimer::timeout, this, [this] { ThumbsBrowser1->setFocus(); });
}

// ---- Opening and closing ------------------------------------------------------------------------

void TCV_MainForm::OpenImportPreview()
{
    TCv_ImportPreviewFrame* frame = gImportPreviewFrame.data();
    TCV_Observer* o = gObserver.get();
    if (!frame || !o)
        return;
    if (o->EnvStatus_FrameContainer_Preview() == fc_Form) {
        if (frame->Opened() && frame->Container() != CV_ImportPreviewDLG_form)
            frame->DisposeFrame(); // still docked: it moves
        if (!CV_ImportPreviewDLG_form)
            new TCV_ImportPreviewDLG_form(this);
        CV_ImportPreviewDLG_form->show();
        frame->OpenFrame(CV_ImportPreviewDLG_form);
    } else if (!frame->Opened() || frame->Container() != Panel_PreviewFrame) {
        if (frame->Opened())
            frame->CloseFrame(); // still in its window: it moves
        frame->OpenFrame(Panel_PreviewFrame);
        UpdateEmbedPanelWidth();
    }
    frame->TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    frame->TreeView1->disconnect(this);
    connect(frame->TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (gImportPreviewFrame)
            PopupMenu_Preview->popup(gImportPreviewFrame->TreeView1->viewport()->mapToGlobal(at));
    });
    // While an import runs its thumbs point at their copies: the tree is built once it ends.
    m_busy.WhenOpen(QStringLiteral("import-preview"), [this] { BuildPreviewTree(); });
}

void TCV_MainForm::CloseImportPreview()
{
    if (gImportPreviewFrame)
        gImportPreviewFrame->CloseFrame();
}

void TCV_MainForm::UpdateImportPreview()
{
    if (!fCV_Active || fCV_RestoringForm || !gObserver || gMainFormClosing)
        return;
    // While an import runs its thumbs point at their copies: the preview follows once it ends.
    m_busy.WhenOpen(QStringLiteral("import-preview"), [this] {
        TCV_Observer* o = gObserver.get();
        if (!o || gMainFormClosing)
            return;
        if (o->EnvStatus_ShowImportOptions() && gImportOptionsFrame
            && !gImportOptionsFrame->Opened())
            OpenImportOptions();
        if (o->EnvStatus_ShowPreview()) {
            if (gImportPreviewFrame && gImportPreviewFrame->Opened())
                BuildPreviewTree();
            else
                OpenImportPreview();
        }
    });
}

void TCV_MainForm::Act_OpenOptionsExecute()
{
    if (CV_Options_DLG_form) {
        CV_Options_DLG_form->show();
        CV_Options_DLG_form->raise();
        return;
    }
    OpenImportPreview();
    OpenImportOptions();
}

// ---- The tree -----------------------------------------------------------------------------------

std::vector<TCv_PreviewFolder>
ImportPreviewPlan(const TThumbsBrowserShellProcessor& processor,
                  const TTB_Shell_Tree_Folders_NodeArray& nodes, const TCV_ImportSettings& settings,
                  const std::function<const TThumbEx*(int visibleIdx)>& thumbAt)
{
    std::vector<TCv_PreviewFolder> plan;
    for (const TTB_Shell_Tree_Folder_Node& node : nodes) {
        if (node.FilesCount < 1)
            continue; // a node without files makes no folder
        TTB_Shell_Tree_Folder_Node named = node;
        const TCV_ImportTarget target = ImportNodeTarget(processor, named, settings);
        if (!target.problem.isEmpty())
            continue; // the import refuses this node's files: the preview shows no place for them
        TCv_PreviewFolder folder;
        folder.levels = target.levels;
        folder.folder = target.folder;
        for (int k = 0; k < node.FilesCount && size_t(k) < node.Files.size(); ++k) {
            if (const TThumbEx* t = thumbAt(int(node.Files[size_t(k)].idx))) {
                folder.positions << int(folder.ids.size());
                folder.ids << t->UniqueID();
            }
        }
        plan.push_back(std::move(folder));
    }
    return plan;
}

void TCV_MainForm::BuildPreviewTree()
{
    if (fCV_BusyLoading || !gObserver || !gFoldersManager || !gImportPreviewFrame)
        return;
    if (m_buildingPreview) {
        // Called from the events a build lets through: the running build starts over when done.
        m_previewBuildPending = true;
        return;
    }
    m_buildingPreview = true;
    const auto done = qScopeGuard([this] { m_buildingPreview = false; });
    do {
        m_previewBuildPending = false;
        TCv_ImportPreviewFrame* frame = gImportPreviewFrame.data();
        const TCV_Observer* o = gObserver.get();
        if (!frame || !o)
            return;

        QString caption = o->Params_Files_RenameFormat().UseExifDate
            ? QStringLiteral("  Preview: |Exif Dates are enabled|")
            : QStringLiteral("  Preview: |Exif Dates are disabled|");
        if (o->SearchCompareFilter().FilterType != scFilter_None)
            caption += QStringLiteral(" |Filter Enabled|");
        frame->SetCaption(caption);

        // The plan is taken whole before any event is let through (from the tree the status
        // line's count made just now in the same change, if it did).
        if (!std::exchange(m_mainTreeFresh, false))
            gFoldersManager->CreateFoldersTree_Main(gFoldersManager->FoldersTree_Main);
        const std::vector<TCv_PreviewFolder> plan = ImportPreviewPlan(
            *ThumbsBrowserShellProcessor1, gFoldersManager->FoldersTree_Main, TakeImportSettings(),
            [this](int idx) { return ThumbsBrowser1->Thumbat(idx); });
        frame->FillTree(o->DestPath(), plan, [this](int percent) {
            Handle_PreviewProgress(percent);
            // A change meanwhile: the plan is taken again.
            return !m_previewBuildPending;
        });
    } while (m_previewBuildPending && !fCV_BusyLoading);
}

void TCV_MainForm::Handle_AddFileNodes(QTreeWidget* tv, QTreeWidgetItem* Node_Folder_End)
{
    (void)tv;
    const TCV_Observer* o = gObserver.get();
    // The file nodes come once, when the stand-in goes.
    QTreeWidgetItem* dummy = TCv_ImportPreviewFrame::DummyChild(Node_Folder_End);
    if (!dummy || !o)
        return;
    delete dummy;
    const QList<QUuid> ids = Node_Folder_End->data(0, PreviewRole_Files).value<QList<QUuid>>();
    const QList<int> positions = Node_Folder_End->data(0, PreviewRole_FileIdx).value<QList<int>>();
    const QString folder = Node_Folder_End->data(0, PreviewRole_Folder).toString();
    const TTB_Shell_FileRenameFormat fileRule
        = TThumbsBrowserShellProcessor::ResolveSeparators(o->Params_Files_RenameFormat());
    const bool typeFolders = o->Params_Folder_RenameFormat().AddFileTypeFolder;
    QHash<QString, QTreeWidgetItem*> typeNodes;
    // The names the node's earlier files take: the import's run gives each name once.
    QSet<QString> meant;
    // The thumbs of the node's ids, found in one pass over the browser's thumbs (the first thumb
    // of an id, as the browser's own lookup finds it).
    QHash<QUuid, const TThumbEx*> found;
    if (!m_previewThumbIndex) {
        found.reserve(ids.size());
        for (const QUuid& id : ids)
            found.insert(id, nullptr);
        for (const TThumbEx* t : ThumbsBrowser1->AllThumbs().List()) {
            const auto it = found.find(t->UniqueID());
            if (it != found.end() && !it.value())
                it.value() = t;
        }
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // The thumb as it is now: one gone meanwhile (cleared, browsed away) is left out.
        const TThumbEx* t = m_previewThumbIndex ? m_previewThumbIndex->value(ids[i])
                                                : found.value(ids[i]);
        if (!t)
            continue;
        const int k = i < positions.size() ? positions[i] : int(i);
        // The name the import gives, made unique as its copy makes it: against the files in the
        // folder as it stands and the names of the node's earlier files.
        const QString wanted = ThumbsBrowserShellProcessor1->SH_OP_ReturnRenamedFile(
            false, t, folder, k, fileRule, false);
        if (wanted.isEmpty() || !Platform::IsValidNameComponent(Platform::ExtractFileName(wanted))
            || (!folder.isEmpty()
                && !TThumbsBrowserShellProcessor::SH_IsTargetInsideFolder(wanted, folder)))
            continue; // a name the import refuses
        const QString type
            = typeFolders && gEngine ? gEngine->GetExtensionFolder(wanted) : QString();
        const QString target = TThumbsBrowserShellProcessor::FreeTargetName(
            t->SourceType() == st_File ? t->SourceFileName() : QString(),
            type.isEmpty() ? wanted
                           : Platform::ExtractFilePath(wanted) + type + QLatin1Char('/')
                    + Platform::ExtractFileName(wanted),
            [&meant](const QString& name) { return meant.contains(name); });
        if (target.isEmpty())
            continue; // the import writes none
        meant.insert(target);
        const QString name = Platform::ExtractFileName(target);
        QTreeWidgetItem* parent = Node_Folder_End;
        if (!type.isEmpty()) {
            QTreeWidgetItem*& typeNode = typeNodes[type];
            if (!typeNode) {
                typeNode = TCv_ImportPreviewFrame::NewNode(Node_Folder_End, type + QLatin1Char('/'),
                                                           pnk_TypeFolder);
                if (gImportPreviewFrame)
                    gImportPreviewFrame->DecorateNode(typeNode);
            }
            parent = typeNode;
        }
        QTreeWidgetItem* file = TCv_ImportPreviewFrame::NewNode(parent, name, pnk_File);
        file->setData(0, PreviewRole_Thumb, ids[i]);
        if (gImportPreviewFrame)
            gImportPreviewFrame->DecorateNode(file);
    }
    TCv_ImportPreviewFrame::SortBelow(Node_Folder_End);
}

// ---- Between the view and the tree --------------------------------------------------------------

bool TCV_MainForm::SelectPreviewNodeOfThumb(int index)
{
    TCv_ImportPreviewFrame* frame = gImportPreviewFrame.data();
    if (!frame || !frame->Opened() || !gObserver || !gObserver->EnvStatus_ShowPreview())
        return false;
    const TThumbEx* t = ThumbsBrowser1->Thumbat(index);
    if (!t)
        return false;
    const QUuid id = t->UniqueID();
    const auto findFile = [&]() -> QTreeWidgetItem* {
        for (QTreeWidgetItemIterator it(frame->TreeView1); *it; ++it) {
            if ((*it)->data(0, PreviewRole_Kind).toInt() == pnk_File
                && (*it)->data(0, PreviewRole_Thumb).toUuid() == id)
                return *it;
        }
        return nullptr;
    };
    QTreeWidgetItem* node = findFile();
    if (!node) {
        // Its folder has not been opened yet: it is filled now.
        for (QTreeWidgetItemIterator it(frame->TreeView1); *it; ++it) {
            if (TCv_ImportPreviewFrame::HasDummyChild(*it)
                && (*it)->data(0, PreviewRole_Files).value<QList<QUuid>>().contains(id)) {
                frame->FillNode(*it);
                break;
            }
        }
        node = findFile();
    }
    if (!node)
        return false;
    frame->TreeView1->setCurrentItem(node);
    frame->TreeView1->scrollToItem(node);
    frame->TreeView1->setFocus();
    // The tree shows the pick for a moment; then the view takes the focus back.
    Timer_PreviewFocus->start();
    return true;
}

void TCV_MainForm::Handle_PreviewItemClicked(QTreeWidget* tv, const QUuid& thumb)
{
    (void)tv;
    if (TThumbEx* t = ThumbsBrowser1->ThumbByUniqueID(thumb); t && t->Visible())
        ThumbsBrowser1->GotoThumb(t, true);
}

void TCV_MainForm::Handle_PreviewProgress(int percent)
{
    if (!isVisible() || !isEnabled() || ThumbsBrowser1->RecursionThreadCount() > 0
        || ThumbsBrowser1->FileScannerRunning() || percent % 20 != 0)
        return;
    const int concerned = gObserver && gObserver->Options_TB_ShowCheckBoxes()
        ? int(ThumbsBrowser1->CheckedThumbs().size())
        : ThumbsBrowser1->ThumbsCount();
    if (concerned < 500)
        return;
    ShowProgress(percent, QStringLiteral("Preview"));
    // Only what the window needs to paint: a click or key cannot reach a half-built tree.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---- Commands on the thumbs under a node --------------------------------------------------------

void TCV_MainForm::ApplyToPreviewNode(QTreeWidgetItem* node, TCV_PreviewNodeOp op)
{
    TCv_ImportPreviewFrame* frame = gImportPreviewFrame.data();
    if (!node || !frame)
        return;
    std::vector<QUuid> ids;
    {
        QHash<QUuid, TThumbEx*> index;
        for (int i = 0; i < ThumbsBrowser1->ThumbsCount(); ++i) {
            if (TThumbEx* t = ThumbsBrowser1->Thumbat(i))
                index.insert(t->UniqueID(), t);
        }
        m_previewThumbIndex = &index;
        const auto reset = qScopeGuard([this] { m_previewThumbIndex = nullptr; });
        frame->ExpandNodeFully(node);
        CollectThumbIds(node, ids);
    }
    // The ids are taken before any thumb changes: a change may rebuild the tree.
    ThumbsBrowser1->LockUpdate();
    const auto unlock = qScopeGuard([this] { ThumbsBrowser1->UnlockUpdateEx(); });
    for (const QUuid& id : ids) {
        TThumbEx* t = ThumbsBrowser1->ThumbByUniqueID(id);
        if (!t)
            continue;
        switch (op) {
        case pno_Uncheck:
            ThumbsBrowser1->CheckThumb(t, false);
            break;
        case pno_Remove:
            ThumbsBrowser1->Delete_a_Thumb(t);
            break;
        case pno_Select:
            ThumbsBrowser1->SelectThumb(t, true);
            break;
        }
    }
}

void TCV_MainForm::PreviewNodeCommand(TCV_PreviewNodeOp op)
{
    TCv_ImportPreviewFrame* frame = gImportPreviewFrame.data();
    TCV_Observer* o = gObserver.get();
    if (!frame || !o || m_busy.IsBusy())
        return;
    QTreeWidgetItem* selected = frame->TreeView1->currentItem();
    if (!selected)
        return;
    // The node that follows is found again by its place, not by its text alone: days of two
    // months share their texts.
    QStringList nextPath;
    if (QTreeWidgetItem* parent = selected->parent()) {
        const int at = parent->indexOfChild(selected);
        if (at + 1 < parent->childCount())
            nextPath = TCv_ImportPreviewFrame::NodePath(parent->child(at + 1));
    }
    {
        const bool was = o->Enabled();
        o->SetEnabled(false);
        const auto enable = qScopeGuard([o, was] { o->SetEnabled(was); });
        ApplyToPreviewNode(selected, op);
    }
    selected = nullptr; // the tree may be rebuilt from here on
    switch (op) {
    case pno_Uncheck:
        o->GenerateMainEvent(true);
        break;
    case pno_Remove:
        o->GenerateMainEvent(false);
        o->GenerateThumbsChangeEvent();
        break;
    case pno_Select:
        break;
    }
    ThumbsBrowser1->update();
    if (op != pno_Select && !nextPath.isEmpty() && gImportPreviewFrame) {
        if (QTreeWidgetItem* next = gImportPreviewFrame->FindNodeByPath(nextPath)) {
            gImportPreviewFrame->TreeView1->setCurrentItem(next);
            gImportPreviewFrame->TreeView1->scrollToItem(next);
        }
    }
}

void TCV_MainForm::PopupMenu_PreviewPopup()
{
    const TCv_ImportPreviewFrame* frame = gImportPreviewFrame.data();
    const QTreeWidgetItem* selected = frame ? frame->TreeView1->currentItem() : nullptr;
    const bool children = selected && selected->childCount() > 0;
    Act_OpenOptions->setEnabled(!gObserver || !gObserver->EnvStatus_ShowImportOptions());
    MenuItem_PreviewClear->setEnabled(children);
    MenuItem_PreviewUncheck->setEnabled(children && gObserver
                                        && gObserver->Options_TB_ShowCheckBoxes());
}
