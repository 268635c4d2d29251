#pragma once

// Which commands of the thumbs pop-up menu can run, from the state of the view alone: the source
// kind, how many thumbs the view holds, how many are selected and checked, whether check boxes and
// rotation buttons are shown, and whether a long operation (an import, a print) runs.

#include "CV_Types.h"

#include <array>
#include <cstddef>

enum class TCV_ThumbsCommand : int {
    Refresh,
    BrowseSource,
    BrowseSourceRecursively,
    CheckMenu, // "Check ->"
    CheckAll,
    CheckNone,
    SelectedToChecked,
    SelectedToUnchecked,
    InvertChecking,
    ClearMenu, // "Clear ->"
    ClearChecked,
    SelectMenu, // "Select ->"
    RotationMenu, // "Set Rotation ->"
    RotationMarks, // the six "All ..." and "Selected ..." mark items
    RotateFilesNow,
    Print,
    View,
    Edit,
    Explore,
    RenameAnnotate,
    CopyToFolder,
    Convert, // "Duplicate and Convert to"
    Delete,
    Count_
};
inline constexpr std::size_t kThumbsCommandCount = std::size_t(TCV_ThumbsCommand::Count_);

struct TCV_ThumbsMenuState
{
    TCV_BrowseMode Mode = bmPC;
    int Thumbs = 0;
    int Selected = 0;
    int Checked = 0;
    bool CheckBoxes = false;
    bool RotateButtons = false;
    bool Busy = false;
};

using TCV_ThumbsCommandEnables = std::array<bool, kThumbsCommandCount>;

TCV_ThumbsCommandEnables ThumbsMenuEnables(const TCV_ThumbsMenuState& state);

inline bool IsEnabled(const TCV_ThumbsCommandEnables& enables, TCV_ThumbsCommand command)
{
    return enables[std::size_t(command)];
}
