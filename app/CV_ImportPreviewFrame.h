#pragma once

// The import preview ("  Preview"): a tree of the folders the next import makes under the
// destination, with the new names of the files in each. One frame serves the whole process
// (gImportPreviewFrame); the main window shows it docked in a panel or inside a window of its own
// (TCV_ImportPreviewDLG_form) and fills the tree.
//
// The tree holds identities, never pointers: a folder node carries the unique ids of the thumbs
// whose files go into it (with their positions in the import's naming), a file node the unique id
// of its thumb. The records and thumbs they came from may be gone by the time a node is expanded
// or clicked; whoever reads a node looks the thumb up again. Main thread only.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

// What a node of the preview tree stands for (stored in the node under PreviewRole_Kind).
enum TCv_PreviewNodeKind : int {
    pnk_Root = 1, // the destination
    pnk_Folder, // a folder level the import makes
    pnk_Dummy, // stands in for the file nodes of a folder until it is first expanded
    pnk_TypeFolder, // a folder by file type below a date folder
    pnk_File, // a file the import copies, under its new name
};

// The roles of a node's data.
inline constexpr int PreviewRole_Kind = Qt::UserRole + 1;
// pnk_File: the thumb's unique id.
inline constexpr int PreviewRole_Thumb = Qt::UserRole + 2;
// pnk_Folder receiving files: the thumbs' unique ids (QList<QUuid>) and, for each, its position
// among the files of its destination node (QList<int>; the import numbers and names by it).
inline constexpr int PreviewRole_Files = Qt::UserRole + 3;
inline constexpr int PreviewRole_FileIdx = Qt::UserRole + 4;
// pnk_Folder receiving files: the folder the import copies them into (QString, with a trailing
// "/"), where their names are made unique against the files there.
inline constexpr int PreviewRole_Folder = Qt::UserRole + 5;

// One folder of the preview: its levels below the destination (none: the destination itself),
// the folder they make, and the thumbs whose files go into it, each with its position among the
// files of its node (the import numbers and names by it).
struct TCv_PreviewFolder
{
    QStringList levels;
    QString folder;
    QList<QUuid> ids;
    QList<int> positions;
};

// A node of the preview tree: nodes below the root sort by their text in natural order (digits
// by their value, extensions kept).
class TCv_PreviewTreeItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

class TCv_ImportPreviewFrame : public QWidget
{
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TCv_ImportPreviewFrame* Sender)>;
    // A file node was clicked: the tree and the node's thumb.
    using TCV_ImportItemclickedEvent = std::function<void(QTreeWidget* tv, const QUuid& thumb)>;
    // A node is expanding: the tree and the node.
    using TCV_ImportItemExpandingEvent
        = std::function<void(QTreeWidget* tv, QTreeWidgetItem* node)>;

    explicit TCv_ImportPreviewFrame(QWidget* parent = nullptr);
    ~TCv_ImportPreviewFrame() override;

    bool Opened() const { return fOpened; }

    TCV_ImportItemclickedEvent onItemClicked;
    TCV_ImportItemExpandingEvent onItemExpanding;
    TNotifyEvent OnDisposeRequest;
    TNotifyEvent OnDispose;
    TNotifyEvent OnClose;
    TNotifyEvent OnOpen;

    // Life cycle. The parent is the frame's own window (TCV_ImportPreviewDLG_form), a dockable
    // panel or a plain panel.
    void OpenFrame(QWidget* theParent);
    void CloseFrame();
    void DisposeFrame();
    void TerminateFrame();
    // Takes the frame out of its container (hidden, without parent, no longer open), so that it
    // outlives it.
    void ReleaseFromParent();
    QWidget* Container() const { return fParent.data(); }
    bool IsDocked() const { return fParentKind == ParentKind::Dock; }

    // The bounds of the frame's container from the settings (bReadLimits: the docked limits too),
    // and back into them.
    void Env_Read(bool bReadLimits);
    void Env_Save();

    // Fills the tree: the root with the destination, below it a node for each level of each
    // folder (a level found again exactly is shared; no levels give a node with a single blank),
    // the deepest carrying the folder's thumbs and a stand-in for their file nodes; then every
    // level sorted in natural order, the root and the first folder opened and the first folder
    // selected. `progress` is told the percentage after each folder; when it answers false the
    // fill stops there (the tree is then incomplete and the caller fills it again). Returns
    // whether the fill went to its end.
    bool FillTree(const QString& destPath, const std::vector<TCv_PreviewFolder>& plan,
                  const std::function<bool(int percent)>& progress);
    // The folder nodes of the tree (the root, stand-ins and file nodes not counted).
    int FolderNodeCount() const;

    // The caption row's text.
    void SetCaption(const QString& caption);
    QString Caption() const;

    // The stand-in among a folder node's children (null once its files are there).
    static QTreeWidgetItem* DummyChild(const QTreeWidgetItem* node);
    static bool HasDummyChild(const QTreeWidgetItem* node);
    // A new node of the tree, of `kind`, under `parent` (none: not placed yet).
    static QTreeWidgetItem* NewNode(QTreeWidgetItem* parent, const QString& text,
                                    TCv_PreviewNodeKind kind);
    // Sorts every level below `node` in natural order.
    static void SortBelow(QTreeWidgetItem* node);
    // Asks for the file nodes of a folder node that still has its dummy (onItemExpanding).
    void FillNode(QTreeWidgetItem* node);
    // Expands a node and every level below it, file nodes included.
    void ExpandNodeFully(QTreeWidgetItem* node);
    void ExpandAll();
    void CollapseAll();
    // Draws a node as its kind asks: the root bold with the destination's picture, folders (their
    // text ends with "/") bold, files plain.
    void DecorateNode(QTreeWidgetItem* node) const;
    // The texts of a node and of each node above it, the root's first; and the node found again
    // by them (each text exactly), null when the tree has none there.
    static QStringList NodePath(const QTreeWidgetItem* node);
    QTreeWidgetItem* FindNodeByPath(const QStringList& path) const;

    // The one place where the skin's colours reach the preview: the tree's background and the
    // caption row's back and text colour. An invalid colour leaves that part as it is.
    void ApplySkinColors(const QColor& background, const QColor& captionBack,
                         const QColor& captionText);

    // ---- Controls
    QWidget* Panel_All = nullptr;
    QWidget* Panel_Caption = nullptr;
    QLabel* Label_Caption = nullptr;
    QToolButton* SpeedButton_CloseImportPreview = nullptr;
    QWidget* Panel1 = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    // The destination's picture, shown with the root node.
    QIcon img1;

    // ---- Handlers
    void TreeView1Click();
    void TreeView1Expanding(QTreeWidgetItem* node);
    void SpeedButton_CloseImportPreviewClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class ParentKind : int { None, Window, Dock, Panel };

    void ReadFormLayout();
    void SaveFormLayout();
    void ReadPanelLayout(bool bReadLimits);
    void SavePanelLayout();
    void TakeBackCaption();

    bool fOpened = false;
    QPointer<QWidget> fParent;
    ParentKind fParentKind = ParentKind::None;
    QVBoxLayout* fMainLayout = nullptr;
};

// The one preview frame of the process (made at start-up; null before and after).
extern QPointer<TCv_ImportPreviewFrame> gImportPreviewFrame;

// The window that holds the preview frame while it is not docked in the main window ("Import
// Preview"). Closing it (also with Esc) disposes the frame; the frame outlives the window.
class TCV_ImportPreviewDLG_form : public QDialog
{
    Q_OBJECT
public:
    explicit TCV_ImportPreviewDLG_form(QWidget* parent = nullptr);
    ~TCV_ImportPreviewDLG_form() override; // clears CV_ImportPreviewDLG_form

    void reject() override; // Esc closes the window like its close box

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The preview window while it exists, else null.
extern TCV_ImportPreviewDLG_form* CV_ImportPreviewDLG_form;
