// Bringing a thumb into view for the sorting, filtering and selection code.

#include "KVRComps_ThumbsBrowser.h"

void TThumbsBrowser::ScrollThumbIntoView(int Idx)
{
    GotoThumbPosition(Idx, false);
}
