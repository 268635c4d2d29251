/*
 * Builds the folder tree of an import: one single node when the rule names folders by subject
 * only, otherwise the shell processor's grouping by date. CreateFoldersTree_Main takes the rule
 * and the pick condition from the attached observer and passes them on to CreateFoldersTree. Both
 * clear the output before they test their attached objects, so an early return leaves an empty
 * tree instead of the last one.
 */
#include "CV_FoldersManager.h"

#include "CV_Observer_Types.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

TTB_Browser_PickCondition TCV_Folders_Manager::PickConditionFor(const TCV_Observer* observer)
{
    return observer && observer->Options_TB_ShowCheckBoxes() ? IfChecked : IfNo_condition;
}

TTB_Shell_FolderNodes_PickMode
TCV_Folders_Manager::NodesPickMode(const TTB_Shell_FolderRenameFormat& format)
{
    return TB_PickModeToNodesPickMode(TB_FolderFormatPickMode(format, format.UseExifDate));
}

void TCV_Folders_Manager::CreateFoldersTree_Main(
    TTB_Shell_Tree_Folders_NodeArray& theFoldersTree) const
{
    theFoldersTree.clear();
    if (!AttachedObserver)
        return;
    CreateFoldersTree(theFoldersTree, AttachedObserver->Params_Folder_RenameFormat(),
                      GetPickCondition());
}

void TCV_Folders_Manager::CreateFoldersTree(TTB_Shell_Tree_Folders_NodeArray& theFoldersTree,
                                            const TTB_Shell_FolderRenameFormat& format,
                                            TTB_Browser_PickCondition condition) const
{
    theFoldersTree.clear();
    const TThumbsBrowser* browser = AttachedThumbsBrowser.data();
    const TThumbsBrowserShellProcessor* processor = AttachedThumbsShellProcessor.data();
    if (!browser || !processor)
        return;

    if (format.RenameOptions == rfd_Subject) {
        TTB_Shell_Tree_Folder_Node node
            = TThumbsBrowserShellProcessor::SH_Node_Folder_DefineNew(QString());
        const TTBVisibleThumbsList& visible = browser->VisibleThumbs();
        const auto add = [&](int visibleIdx) {
            TTB_Shell_Tree_File_Node entry;
            entry.idx = quint32(visibleIdx);
            node.Files.push_back(entry);
        };
        if (condition == IfChecked) {
            // Entries hold positions in the visible list, so each checked thumb is looked up
            // there: thumbs checked in the order 4, 1 give the entries 4, 1.
            for (const TThumbEx* t : browser->CheckedThumbs()) {
                const int i = visible.IndexOf(t);
                if (i >= 0) // a hidden thumb is not imported
                    add(i);
            }
        } else {
            for (int i = 0; i < visible.Count(); ++i)
                add(i);
        }
        // Counted before the move below, after which the node's list can no longer be relied on.
        node.FilesCount = int(node.Files.size());
        theFoldersTree.push_back(std::move(node));
        return;
    }
    // The Exif choice goes in twice, inside the pick mode and negated on its own; both must come
    // from the same rule.
    processor->SH_OP_GetTreeNodes_byDate(theFoldersTree, NodesPickMode(format), !format.UseExifDate,
                                         condition);
}
