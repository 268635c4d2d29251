#pragma once

// The folders manager: builds the destination folder tree of the next import, which the import
// preview shows. The grouping comes from the folder rule exactly as the import derives it
// (TCV_Folders_Manager::NodesPickMode), so the plan promises the folders the import makes.
//
// Main thread only.

#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include <QPointer>

class TCV_Observer;
class TThumbsBrowser;
class TThumbsBrowserShellProcessor;

class TCV_Folders_Manager
{
public:
    TCV_Folders_Manager() = default;
    TCV_Folders_Manager(const TCV_Folders_Manager&) = delete;
    TCV_Folders_Manager& operator=(const TCV_Folders_Manager&) = delete;

    // Set by the main window (guarded: they read null once the objects are gone).
    QPointer<TThumbsBrowser> AttachedThumbsBrowser;
    QPointer<TThumbsBrowserShellProcessor> AttachedThumbsShellProcessor;
    // The settings model read for the folder rule and the check-box state.
    TCV_Observer* AttachedObserver = nullptr;
    // The last tree the caller stored.
    TTB_Shell_Tree_Folders_NodeArray FoldersTree_Main;

    // IfChecked when the observer shows check boxes, else IfNo_condition.
    TTB_Browser_PickCondition GetPickCondition() const
    {
        return PickConditionFor(AttachedObserver);
    }
    static TTB_Browser_PickCondition PickConditionFor(const TCV_Observer* observer);

    // The date grouping of a folder rule (its DateFormat still holding "?"): the pick mode the
    // rule implies (TB_FolderFormatPickMode with the rule's UseExifDate) as a node grouping.
    static TTB_Shell_FolderNodes_PickMode NodesPickMode(const TTB_Shell_FolderRenameFormat& format);

    // Fills the tree: for a subject-only folder rule one node holding every visible thumb (or
    // the visible checked thumbs in checked order, when check boxes are shown) by visible index,
    // dated now; otherwise the processor's grouping of the visible thumbs by date. Empty without
    // an observer, a browser or a processor.
    void CreateFoldersTree_Main(TTB_Shell_Tree_Folders_NodeArray& theFoldersTree) const;
    // The same for a given folder rule and pick condition (the import's own snapshot); needs
    // only the browser and the processor.
    void CreateFoldersTree(TTB_Shell_Tree_Folders_NodeArray& theFoldersTree,
                           const TTB_Shell_FolderRenameFormat& format,
                           TTB_Browser_PickCondition condition) const;
};
