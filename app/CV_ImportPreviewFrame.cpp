/*
 * Shows a planned import as a tree of folders and files, in a frame that can sit in its own
 * window, a dock or a plain panel. OpenFrame places the frame and restores its bounds, and
 * DisposeFrame saves them and hides it again, once per opening. FillTree builds only the folder
 * nodes and gives those that hold files a dummy child; the files come later, through the
 * onItemExpanding callback, when such a node is expanded. The frame outlives its window: the
 * window detaches it before being destroyed, so it can be opened elsewhere.
 */
#include "CV_ImportPreviewFrame.h"

#include "CV_GlobalObjects.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// A QPointer turns null by itself when the frame is destroyed, which lets the window test it while
// closing. The raw window pointer below has no such help and is set and cleared by the window's
// constructor and destructor.
QPointer<TCv_ImportPreviewFrame> gImportPreviewFrame;
TCV_ImportPreviewDLG_form* CV_ImportPreviewDLG_form = nullptr;

// ---- Nodes --------------------------------------------------------------------------------------

bool TCv_PreviewTreeItem::operator<(const QTreeWidgetItem& other) const
{
    // QTreeWidgetItem::sortChildren compares through this operator, so it decides the order
    // SortBelow produces. Only the text counts, not the kind of node.
    return TB_CompareNatural(text(0), other.text(0), false) < 0;
}

// ---- The frame ----------------------------------------------------------------------------------

TCv_ImportPreviewFrame::TCv_ImportPreviewFrame(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ImportPreviewFrame"));
    fMainLayout = new QVBoxLayout(this);
    fMainLayout->setContentsMargins(0, 0, 0, 0);
    fMainLayout->setSpacing(0);

    Panel_All = new QWidget(this);
    Panel_All->setObjectName(QStringLiteral("Panel_All"));
    auto* all = new QVBoxLayout(Panel_All);
    all->setContentsMargins(1, 1, 1, 1);
    all->setSpacing(0);

    // This row starts as the first one in the frame's layout but may move into a dock's title bar.
    // TakeBackCaption puts it back at the same place.
    Panel_Caption = new QWidget(this);
    Panel_Caption->setObjectName(QStringLiteral("Panel_Caption"));
    Panel_Caption->setToolTip(
        QStringLiteral("This is the Preview for the Current  Import Operation. "));
    // Without this the panel would not paint the Window colour set below.
    Panel_Caption->setAutoFillBackground(true);
    {
        QPalette p = Panel_Caption->palette();
        p.setColor(QPalette::Window, QColor(0xDB, 0xDB, 0xDB));
        p.setColor(QPalette::WindowText, QColor(0x3E, 0x3E, 0x3E));
        Panel_Caption->setPalette(p);
    }
    auto* caption = new QHBoxLayout(Panel_Caption);
    caption->setContentsMargins(2, 2, 2, 2);
    Label_Caption = new QLabel(QStringLiteral("  Preview"), Panel_Caption);
    Label_Caption->setObjectName(QStringLiteral("Label_Caption"));
    QFont bold = Label_Caption->font();
    bold.setBold(true);
    Label_Caption->setFont(bold);
    // A long caption (the destination folder) is cut rather than widening the dock and with it
    // the whole window.
    Label_Caption->setMinimumWidth(0);
    Label_Caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    SpeedButton_CloseImportPreview = new QToolButton(Panel_Caption);
    SpeedButton_CloseImportPreview->setObjectName(QStringLiteral("SpeedButton_CloseImportPreview"));
    SpeedButton_CloseImportPreview->setToolTip(QStringLiteral("Close Preview"));
    SpeedButton_CloseImportPreview->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    SpeedButton_CloseImportPreview->setAutoRaise(true);
    caption->addWidget(Label_Caption, 1);
    caption->addWidget(SpeedButton_CloseImportPreview);
    fMainLayout->addWidget(Panel_Caption);

    Panel1 = new QWidget(Panel_All);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* inner = new QVBoxLayout(Panel1);
    inner->setContentsMargins(0, 0, 0, 0);
    TreeView1 = new QTreeWidget(Panel1);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setColumnCount(1);
    TreeView1->setIndentation(24);
    TreeView1->setFrameShape(QFrame::NoFrame);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Nodes stay where they are inserted; FillTree sorts once after all folders are in.
    TreeView1->setSortingEnabled(false);
    TreeView1->setContextMenuPolicy(Qt::DefaultContextMenu);
    {
        QPalette p = TreeView1->palette();
        p.setColor(QPalette::Base, Qt::white);
        TreeView1->setPalette(p);
    }
    // Mouse events of an item view arrive at its viewport, so a filter on the tree itself would
    // miss the right press.
    TreeView1->viewport()->installEventFilter(this);
    inner->addWidget(TreeView1);
    all->addWidget(Panel1);
    fMainLayout->addWidget(Panel_All, 1);
    img1 = style()->standardIcon(QStyle::SP_DirIcon);

    connect(TreeView1, &QTreeWidget::itemClicked, this, [this] { TreeView1Click(); });
    connect(TreeView1, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* node) { TreeView1Expanding(node); });
    connect(SpeedButton_CloseImportPreview, &QToolButton::clicked, this,
            [this] { SpeedButton_CloseImportPreviewClick(); });
    // Stays hidden until OpenFrame has given it a place.
    hide();
}

// A caption row left in a panel's title bar goes with that panel.
TCv_ImportPreviewFrame::~TCv_ImportPreviewFrame() = default;

// ---- Life cycle and bounds ----------------------------------------------------------------------

void TCv_ImportPreviewFrame::OpenFrame(QWidget* theParent)
{
    // A null parent leaves the frame where it is, with its state untouched.
    if (!theParent)
        return;
    fOpened = true;
    // Has to precede the move: the caption row may still be the title bar of the previous dock,
    // and the new host may need it inside the frame.
    TakeBackCaption();
    fParent = theParent;
    if (auto* window = qobject_cast<TCV_ImportPreviewDLG_form*>(theParent)) {
        fParentKind = ParentKind::Window;
        // Opening again in the same host skips the move, so the frame is not added to the layout
        // twice.
        if (parentWidget() != window) {
            setParent(window);
            window->layout()->addWidget(this);
        }
    } else if (auto* dock = qobject_cast<QDockWidget*>(theParent)) {
        fParentKind = ParentKind::Dock;
        if (dock->widget() != this) {
            if (QWidget* old = dock->widget())
                old->hide(); // the panel's placeholder
            dock->setWidget(this);
        }
        // The caption row is the panel's title bar: pressing it moves the panel.
        dock->setTitleBarWidget(Panel_Caption);
    } else {
        fParentKind = ParentKind::Panel;
        if (parentWidget() != theParent) {
            setParent(theParent);
            // A panel without a layout just gets the frame as a child and does not manage its
            // size.
            if (theParent->layout())
                theParent->layout()->addWidget(this);
        }
    }
    show();
    // Needs fParent and fParentKind, set above, to know which bounds to read. It also shows or
    // hides the caption row to suit the host.
    Env_Read(true);
    theParent->show();
    if (fParentKind == ParentKind::Window)
        theParent->raise();
    if (OnOpen)
        OnOpen(this);
}

void TCv_ImportPreviewFrame::CloseFrame()
{
    if (OnClose)
        OnClose(this);
    // Closing the window leads to closeEvent, which calls DisposeFrame. A dock, a panel or a
    // window already hidden goes straight to the call below.
    if (fParentKind == ParentKind::Window && fParent && fParent->isVisible())
        fParent->close(); // its closing disposes the frame
    DisposeFrame(); // nothing when the window already did
}

void TCv_ImportPreviewFrame::DisposeFrame()
{
    // The flag lets both CloseFrame and the window's closeEvent call this, with the saving and
    // OnDispose happening only once per opening.
    if (!fOpened)
        return;
    // Saving comes before the hiding, because SavePanelLayout ignores a dock that is no longer
    // visible.
    Env_Save();
    hide();
    if (fParentKind == ParentKind::Dock && fParent)
        fParent->hide();
    if (OnDispose)
        OnDispose(this);
    fOpened = false;
}

void TCv_ImportPreviewFrame::TerminateFrame()
{
    // The bounds are saved while the host is still known. Clicking, opening and closing test their
    // callbacks before the call, so once cleared these are simply skipped.
    Env_Save();
    onItemClicked = nullptr;
    OnDisposeRequest = nullptr;
    OnClose = nullptr;
    OnOpen = nullptr;
}

// Detaches the frame so that it is not destroyed along with its host's children. Bounds are not
// saved and OnDispose is not called here; that is the work of DisposeFrame, which must run earlier
// if they matter.
void TCv_ImportPreviewFrame::ReleaseFromParent()
{
    // Done first, since a caption row left in a dock would belong to that dock and be destroyed
    // with it.
    TakeBackCaption();
    hide();
    setParent(nullptr);
    fParent = nullptr;
    fParentKind = ParentKind::None;
    fOpened = false; // shown nowhere now; the next open puts it somewhere again
}

void TCv_ImportPreviewFrame::TakeBackCaption()
{
    // Does nothing when the row already sits in the frame, so it can be called before every move.
    if (!Panel_Caption || Panel_Caption->parentWidget() == this)
        return;
    if (auto* dock = qobject_cast<QDockWidget*>(Panel_Caption->parentWidget())) {
        // The dock has to give up the row before it is reparented; with no title bar widget the
        // dock shows its standard title bar again.
        if (dock->titleBarWidget() == Panel_Caption)
            dock->setTitleBarWidget(nullptr);
    }
    Panel_Caption->setParent(this);
    // Position 0 puts the row back above Panel_All.
    fMainLayout->insertWidget(0, Panel_Caption);
}

void TCv_ImportPreviewFrame::Env_Read(bool bReadLimits)
{
    switch (fParentKind) {
    case ParentKind::Window:
        ReadFormLayout();
        break;
    case ParentKind::Dock:
    case ParentKind::Panel:
        ReadPanelLayout(bReadLimits);
        break;
    case ParentKind::None:
        break;
    }
}

// A plain panel has no bounds of its own to keep, so nothing is saved for it.
void TCv_ImportPreviewFrame::Env_Save()
{
    if (fParentKind == ParentKind::Window)
        SaveFormLayout();
    else if (fParentKind == ParentKind::Dock)
        SavePanelLayout();
}

void TCv_ImportPreviewFrame::ReadFormLayout()
{
    Panel_Caption->hide(); // the window has its own caption
    QWidget* window = fParent.data();
    if (!window || !gObserver)
        return;
    const TCV_FormLayout& layout = gObserver->ImportPreviewLayout();
    // Bounds that do not fit the screen or have no size are ignored, and the window keeps those it
    // has, at first the ones from its constructor.
    if (layout.BoundsFitScreen() && layout.width > 0 && layout.height > 0) {
        window->resize(layout.width, layout.height);
        window->move(layout.left, layout.top);
    }
}

void TCv_ImportPreviewFrame::SaveFormLayout()
{
    QWidget* window = fParent.data();
    if (!window || !gObserver)
        return;
    // In Qt, pos includes the window's border and title while size leaves them out. ReadFormLayout
    // applies them with move and resize, which count the same way, so the window does not creep
    // from one opening to the next.
    gObserver->ImportPreviewLayout().StoreBounds(QRect(window->pos(), window->size()));
}

void TCv_ImportPreviewFrame::ReadPanelLayout(bool bReadLimits)
{
    // The row may have been hidden by an earlier stay in a window. For a plain panel this is all
    // that happens, as the cast below gives null.
    Panel_Caption->show();
    auto* dock = qobject_cast<QDockWidget*>(fParent.data());
    if (!dock || !gObserver)
        return;
    const TCV_FormLayout& layout = gObserver->ImportPreviewLayout();
    // Limits are set before the size so that the resizing already respects them. A stored value of
    // 0 or less means no limit and leaves the dock's present one.
    if (bReadLimits) {
        if (layout.equiv_frame_MinWidth > 0)
            dock->setMinimumWidth(layout.equiv_frame_MinWidth);
        if (layout.equiv_frame_MaxWidth > 0)
            dock->setMaximumWidth(layout.equiv_frame_MaxWidth);
    }
    // resizeDocks accepts only sizes above 0, so a stored 0 becomes 1 and the dock ends up as
    // small as its minimum allows.
    const int width = std::max(layout.equiv_frame_width, 1);
    const int height = std::max(layout.equiv_frame_height, 1);
    // A docked panel gets its size from the main window's layout, so the request must go through
    // that window; a dock without one is resized directly.
    if (auto* window = qobject_cast<QMainWindow*>(dock->parentWidget())) {
        window->resizeDocks({ dock }, { width }, Qt::Horizontal);
        window->resizeDocks({ dock }, { height }, Qt::Vertical);
    } else {
        dock->resize(width, height);
    }
    if (dock->isFloating())
        dock->move(layout.equiv_frame_left, layout.equiv_frame_top);
}

void TCv_ImportPreviewFrame::SavePanelLayout()
{
    auto* dock = qobject_cast<QDockWidget*>(fParent.data());
    // A hidden dock is skipped, which keeps the size stored from when it was last seen.
    if (!dock || !gObserver || !dock->isVisible())
        return;
    TCV_FormLayout& layout = gObserver->ImportPreviewLayout();
    layout.equiv_frame_width = dock->width();
    layout.equiv_frame_height = dock->height();
    // The position is stored only while floating, so docking the panel does not overwrite its last
    // floating place.
    if (dock->isFloating()) {
        layout.equiv_frame_left = dock->x();
        layout.equiv_frame_top = dock->y();
    }
}

// ---- Tree ---------------------------------------------------------------------------------------

namespace {

// The text of a folder node: the level with a trailing "/", a single blank for the destination
// itself (a rule that names no folder).
QString FolderNodeText(const QString& level)
{
    // The level "2024" becomes "2024/". DecorateNode recognises a folder by that slash, so the
    // single blank is not shown in bold.
    return level.isEmpty() ? QStringLiteral(" ") : level + QLatin1Char('/');
}

} // namespace

bool TCv_ImportPreviewFrame::FillTree(const QString& destPath,
                                      const std::vector<TCv_PreviewFolder>& plan,
                                      const std::function<bool(int percent)>& progress)
{
    // Replaces the whole tree, so node pointers held from before become invalid. Returns false
    // when the progress callback asks to stop; the folders added until then remain, unsorted and
    // unexpanded.
    QTreeWidget* tv = TreeView1;
    tv->setSortingEnabled(false);
    tv->clear();
    // Painting is off while nodes are added; each way out from here has to turn it on again.
    tv->setUpdatesEnabled(false);
    auto* root = new TCv_PreviewTreeItem(tv, QStringList { destPath });
    root->setData(0, PreviewRole_Kind, int(pnk_Root));
    DecorateNode(root);
    // Folder nodes by their path of levels: a level is found again exactly (folders that differ
    // only in case are two folders, as the import makes them).
    QHash<QString, QTreeWidgetItem*> byPath;
    const int n = int(plan.size());
    for (int i = 0; i < n; ++i) {
        const TCv_PreviewFolder& folder = plan[size_t(i)];
        // A folder without levels is treated as one empty level, so its files hang under a blank
        // node and never directly under the root.
        const QStringList levels
            = folder.levels.isEmpty() ? QStringList { QString() } : folder.levels;
        QTreeWidgetItem* parent = root;
        QString path;
        for (const QString& level : levels) {
            // The key grows with the depth: levels "2024" and "05" give "2024/" and then
            // "2024/05/". A "05" under another year therefore gets a node of its own.
            path += FolderNodeText(level);
            // The lookup inserts a null entry for a new path, and assigning through the reference
            // fills it. The reference must not be used after another insertion into the hash.
            QTreeWidgetItem*& node = byPath[path];
            if (!node) {
                node = NewNode(parent, FolderNodeText(level), pnk_Folder);
                DecorateNode(node);
            }
            parent = node;
        }
        // Several plan entries can lead to the same node, so their files are appended to what it
        // already holds. Ids and positions are extended together to keep the two lists in step.
        QList<QUuid> ids = parent->data(0, PreviewRole_Files).value<QList<QUuid>>();
        QList<int> positions = parent->data(0, PreviewRole_FileIdx).value<QList<int>>();
        ids << folder.ids;
        positions << folder.positions;
        parent->setData(0, PreviewRole_Files, QVariant::fromValue(ids));
        parent->setData(0, PreviewRole_FileIdx, QVariant::fromValue(positions));
        parent->setData(0, PreviewRole_Folder, folder.folder);
        // The dummy makes the node expandable and marks it as not yet filled. One is enough,
        // however many plan entries share the node.
        if (!HasDummyChild(parent))
            parent->insertChild(0, NewNode(nullptr, QString(), pnk_Dummy));
        // Reports the share of plan entries done: with three entries 33, 67 and 100.
        if (progress && !progress(int(std::lround((i + 1) * 100.0 / n)))) {
            tv->setUpdatesEnabled(true);
            return false;
        }
    }
    tv->setUpdatesEnabled(true);
    // Sorting comes before the first folder is picked, so the one opened below is first in display
    // order and not in plan order.
    SortBelow(root);
    root->setExpanded(true);
    if (QTreeWidgetItem* first = root->child(0)) {
        // Filled before its first child is asked for, because filling replaces the children and
        // would leave that pointer dangling.
        FillNode(first);
        first->setExpanded(true);
        ExpandNodeFully(first->child(0));
        tv->setCurrentItem(first);
    }
    return true;
}

int TCv_ImportPreviewFrame::FolderNodeCount() const
{
    int count = 0;
    // The iterator also visits collapsed nodes, but type folders count only once filling has
    // created them.
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        const int kind = (*it)->data(0, PreviewRole_Kind).toInt();
        count += kind == pnk_Folder || kind == pnk_TypeFolder ? 1 : 0;
    }
    return count;
}

void TCv_ImportPreviewFrame::SetCaption(const QString& caption)
{
    Label_Caption->setText(caption);
    // The label may be cut short, so the tooltip carries the whole text, without the blanks used
    // as padding.
    Label_Caption->setToolTip(caption.trimmed());
}

QString TCv_ImportPreviewFrame::Caption() const
{
    return Label_Caption->text();
}

QTreeWidgetItem* TCv_ImportPreviewFrame::NewNode(QTreeWidgetItem* parent, const QString& text,
                                                 TCv_PreviewNodeKind kind)
{
    // With a null parent the node belongs to nobody until the caller inserts it, as FillTree does
    // with the dummy.
    auto* node = new TCv_PreviewTreeItem(parent, QStringList { text });
    node->setData(0, PreviewRole_Kind, int(kind));
    return node;
}

void TCv_ImportPreviewFrame::SortBelow(QTreeWidgetItem* node)
{
    node->sortChildren(0, Qt::AscendingOrder);
    for (int i = 0; i < node->childCount(); ++i) {
        if (node->child(i)->childCount() > 0)
            SortBelow(node->child(i));
    }
}

bool TCv_ImportPreviewFrame::HasDummyChild(const QTreeWidgetItem* node)
{
    return DummyChild(node) != nullptr;
}

QTreeWidgetItem* TCv_ImportPreviewFrame::DummyChild(const QTreeWidgetItem* node)
{
    // Looks at direct children only; a null node ends the loop at once and gives null.
    for (int i = 0; node && i < node->childCount(); ++i) {
        if (node->child(i)->data(0, PreviewRole_Kind).toInt() == pnk_Dummy)
            return node->child(i);
    }
    return nullptr;
}

void TCv_ImportPreviewFrame::FillNode(QTreeWidgetItem* node)
{
    // The dummy is the sign that filling is still due, so a node without one is left alone. While
    // no callback is set the dummy stays, and a later expansion tries again.
    if (node && HasDummyChild(node) && onItemExpanding)
        onItemExpanding(TreeView1, node);
}

void TCv_ImportPreviewFrame::ExpandNodeFully(QTreeWidgetItem* node)
{
    if (!node)
        return;
    // Depth first over a list of the children as they are once filled: filling a node replaces
    // its children, so none is held across it.
    FillNode(node);
    // This signals the expansion, which calls FillNode once more; if the dummy is gone by then,
    // that call does nothing.
    node->setExpanded(true);
    // The child count is read anew on each pass, after the node itself has been filled.
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        if (child->childCount() > 0)
            ExpandNodeFully(child);
    }
}

void TCv_ImportPreviewFrame::ExpandAll()
{
    // Goes through ExpandNodeFully rather than the tree's own expandAll so that each folder is
    // filled first. In a large plan this creates the nodes for all files.
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i)
        ExpandNodeFully(TreeView1->topLevelItem(i));
}

void TCv_ImportPreviewFrame::CollapseAll()
{
    // Only folds the tree; filled nodes keep their children and are not filled again.
    TreeView1->collapseAll();
}

void TCv_ImportPreviewFrame::DecorateNode(QTreeWidgetItem* node) const
{
    if (!node)
        return;
    const bool root = node->data(0, PreviewRole_Kind).toInt() == pnk_Root;
    QFont font = TreeView1->font();
    font.setBold(root || node->text(0).endsWith(QLatin1Char('/')));
    node->setFont(0, font);
    if (root)
        node->setIcon(0, img1);
}

// Lists the texts from the root down, for example the destination, "2024/" and "05/".
// FindNodeByPath takes the same form, so a node can be found again after the tree was rebuilt.
QStringList TCv_ImportPreviewFrame::NodePath(const QTreeWidgetItem* node)
{
    QStringList path;
    for (; node; node = node->parent())
        path.prepend(node->text(0));
    return path;
}

// Walks down one level per text and takes the first exact match among siblings. An empty path or a
// missing level gives null, and so does a file whose folder has not been filled yet.
QTreeWidgetItem* TCv_ImportPreviewFrame::FindNodeByPath(const QStringList& path) const
{
    QTreeWidgetItem* found = nullptr;
    for (qsizetype level = 0; level < path.size(); ++level) {
        const int count = found ? found->childCount() : TreeView1->topLevelItemCount();
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* candidate = found ? found->child(i) : TreeView1->topLevelItem(i);
            if (candidate->text(0) == path[level])
                next = candidate;
        }
        if (!next)
            return nullptr;
        found = next;
    }
    return found;
}

void TCv_ImportPreviewFrame::ApplySkinColors(const QColor& background, const QColor& captionBack,
                                             const QColor& captionText)
{
    // An invalid colour means no change, so each of the three can be left out independently.
    if (background.isValid()) {
        QPalette p = TreeView1->palette();
        p.setColor(QPalette::Base, background);
        TreeView1->setPalette(p);
    }
    QPalette p = Panel_Caption->palette();
    if (captionBack.isValid())
        p.setColor(QPalette::Window, captionBack);
    if (captionText.isValid())
        p.setColor(QPalette::WindowText, captionText);
    Panel_Caption->setPalette(p);
}

// ---- Handlers -----------------------------------------------------------------------------------

void TCv_ImportPreviewFrame::TreeView1Click()
{
    const QTreeWidgetItem* node = TreeView1->currentItem();
    // Only file nodes carry a thumb id to pass on; clicks on the root, folders and dummies end
    // here.
    if (!node || node->data(0, PreviewRole_Kind).toInt() != pnk_File || !onItemClicked)
        return;
    onItemClicked(TreeView1, node->data(0, PreviewRole_Thumb).toUuid());
}

void TCv_ImportPreviewFrame::TreeView1Expanding(QTreeWidgetItem* node)
{
    FillNode(node);
}

void TCv_ImportPreviewFrame::SpeedButton_CloseImportPreviewClick()
{
    CloseFrame();
}

bool TCv_ImportPreviewFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A right press selects the node under the mouse, so that the pop-up menu works on it.
    if (watched == TreeView1->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            // A press on empty space finds no node and leaves the selection as it was.
            if (QTreeWidgetItem* node = TreeView1->itemAt(mouse->position().toPoint()))
                TreeView1->setCurrentItem(node);
        }
    }
    // The press is only observed, not consumed, so the tree still handles it in the usual way.
    return QWidget::eventFilter(watched, event);
}

// ---- The frame's own window ---------------------------------------------------------------------

TCV_ImportPreviewDLG_form::TCV_ImportPreviewDLG_form(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("CV_ImportPreviewDLG_form"));
    setWindowTitle(QStringLiteral("Import Preview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Starting bounds, used until ReadFormLayout finds usable stored ones. Half the window's size
    // is taken off the screen's centre: a centre of 960, 540 less 159, 239 puts the corner at 801,
    // 301.
    resize(320, 480);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    CV_ImportPreviewDLG_form = this;
}

TCV_ImportPreviewDLG_form::~TCV_ImportPreviewDLG_form()
{
    // The preview frame lives on for the next window or panel.
    if (gImportPreviewFrame && isAncestorOf(gImportPreviewFrame))
        gImportPreviewFrame->ReleaseFromParent();
    // Cleared only if it still points here, so that a window created later keeps its entry.
    if (CV_ImportPreviewDLG_form == this)
        CV_ImportPreviewDLG_form = nullptr;
}

// QDialog calls this for the Escape key and would merely hide the window. Going through close
// brings closeEvent into play, which disposes the frame and saves its bounds.
void TCV_ImportPreviewDLG_form::reject()
{
    close();
}

void TCV_ImportPreviewDLG_form::closeEvent(QCloseEvent* event)
{
    // The frame may have moved to another host meanwhile; then this window's closing must not
    // dispose it.
    if (gImportPreviewFrame && isAncestorOf(gImportPreviewFrame))
        gImportPreviewFrame->DisposeFrame();
    // The base class is deliberately not called: QDialog::closeEvent calls reject, which here
    // would call close again.
    event->accept();
}
