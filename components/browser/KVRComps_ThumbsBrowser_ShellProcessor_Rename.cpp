// The rename engine of the file-operation processor: new file names, folder node names with
// their pieces, the sample texts of a rule, and date comparison.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "Paths.h"
