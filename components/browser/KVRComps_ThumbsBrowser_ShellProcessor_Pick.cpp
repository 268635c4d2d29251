// Picking file lists from the thumbs of the attached browser, and grouping them into date nodes.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "KVRComps_ThumbsBrowser.h"
