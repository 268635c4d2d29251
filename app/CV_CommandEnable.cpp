#include "CV_CommandEnable.h"

TCV_ThumbsCommandEnables ThumbsMenuEnables(const TCV_ThumbsMenuState& s)
{
    using C = TCV_ThumbsCommand;
    TCV_ThumbsCommandEnables e {};
    auto set = [&e](C c, bool on) { e[std::size_t(c)] = on; };
    const bool pc = s.Mode == bmPC;
    const bool any = s.Thumbs > 0;
    const bool selected = s.Selected > 0;

    set(C::Refresh, any);
    set(C::BrowseSource, pc);
    set(C::BrowseSourceRecursively, pc);
    set(C::CheckMenu, any);
    set(C::CheckAll, s.CheckBoxes);
    set(C::CheckNone, s.CheckBoxes);
    set(C::SelectedToChecked, s.CheckBoxes);
    set(C::SelectedToUnchecked, s.CheckBoxes);
    set(C::InvertChecking, true);
    set(C::ClearMenu, any);
    set(C::ClearChecked, s.CheckBoxes && s.Checked > 0);
    set(C::SelectMenu, any);
    set(C::RotationMenu, any);
    set(C::RotationMarks, s.RotateButtons);
    set(C::RotateFilesNow, pc && selected);
    set(C::Print, any);
    set(C::View, selected);
    set(C::Edit, pc && selected);
    set(C::Explore, pc && selected);
    set(C::RenameAnnotate, pc && selected);
    set(C::CopyToFolder, (pc || s.Mode == bmWPD) && selected);
    set(C::Convert, pc && selected);
    set(C::Delete, selected);

    // While an import or a print runs, nothing that changes the files, the view or the source
    // may start; looking at a picture or its folder still may.
    if (s.Busy) {
        for (std::size_t i = 0; i < e.size(); ++i) {
            const C c = C(i);
            if (c != C::View && c != C::Explore)
                e[i] = false;
        }
    }
    return e;
}
