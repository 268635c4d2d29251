// The displayed range of the view as the sorting, filtering and selection code sees it, and
// bringing a thumb into view. Until the grid layout computes a displayed range, every visible
// thumb counts as displayed and nothing scrolls.

#include "KVRComps_ThumbsBrowser.h"

int TThumbsBrowser::FirstDisplayedIdx() const
{
    return fVisibleThumbs.Count() > 0 ? 0 : -1;
}

int TThumbsBrowser::LastDisplayedIdx() const
{
    return fVisibleThumbs.Count() - 1;
}

void TThumbsBrowser::ScrollThumbIntoView(int Idx)
{
    (void)Idx;
}
